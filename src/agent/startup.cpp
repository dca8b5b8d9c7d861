#include "agent/startup.hpp"

#include "agent/assets/asset_controller.hpp"
#include "asset_manager/client/create_asset_manager.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "agent/token_check/token_verifier.hpp"
#include "agent/top.hpp"
#include "common/logging.hpp"
#include "common/platform/certificate_store.hpp"
#include "common/platform/platform.hpp"
#include "common/platform/signals.hpp"
#include "common/text/python_text.hpp"
#include "settings/argumentParser.hpp"
#include "settings/limits.hpp"
#include "settings/settings.hpp"
#include "settings/zunConstants.hpp"

namespace orx::agent {
namespace {

struct MissingAgentCredentialsException : std::runtime_error {
    using std::runtime_error::runtime_error;
};

int report_failure(const std::exception& e) {
    std::cerr << logging::exception_short_kind(e) << ": " << e.what() << std::endl;
    return 1;
}

void check_auth_present(const AgentSettings& s) {
    auto missing = [](const std::optional<std::string>& v) { return !v || v->empty(); };
    if (!s.keycloakEnabled) {
        if (missing(s.token))
            throw MissingAgentCredentialsException("Missing auth token");
        return;
    }
    if (missing(s.agent_client_id))
        throw MissingAgentCredentialsException("Missing agent client_id");
    if (missing(s.agent_client_secret)) {
        throw MissingAgentCredentialsException("Missing agent client_secret");
    }
    if (missing(s.qrt_client_id))
        throw MissingAgentCredentialsException("Missing QRT client_id");
    if (missing(s.qrt_client_secret)) {
        throw MissingAgentCredentialsException("Missing QRT client_secret");
    }
}

std::string env_or(const char* name, std::string fallback) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::move(fallback);
}

// 1. The settings record and the link's limits; an exit status when start-up ends here.
std::optional<int> read_settings(int argc, char** argv, AgentSettings& settings,
                                 LinkLimits& link_limits) {
    try {
        Arguments arguments(std::vector<std::string>(argv + 1, argv + argc));
        settings = arguments.parse_args();
        if (settings.keycloakEnabled)
            settings = arguments.parse_keycloak_args(settings);
        link_limits = link_limits_from_environment();
    } catch (const ArgumentParserExit& e) {
        (e.status == 0 ? std::cout : std::cerr) << e.text << std::flush;
        return e.status;
    } catch (const std::exception& e) {
        return report_failure(e);
    }
    return std::nullopt;
}

// 2, 3. The log, within its bounds; log files past their days in the per-user log folder go.
std::optional<int> start_logging(const AgentSettings& settings) {
    const std::string level = settings.debug ? "DEBUG" : env_or("AGENT_LOG_LEVEL", "INFO");
    LogLimits log_limits;
    std::filesystem::path log_file;
    try {
        log_limits = log_limits_from_environment(process_environment());
        const char* named = std::getenv("AGENT_LOG_FILE");
        log_file = named ? std::filesystem::path(named)
                         : logging::default_log_file(std::chrono::system_clock::now());
        logging::setup_logging(level, log_file, log_limits.file);
    } catch (const std::exception& e) {
        return report_failure(e);
    }
    if (log_limits.retention_days > 0) {
        const auto removed = logging::remove_expired_logs(
            platform::user_log_dir(), std::chrono::hours(24) * log_limits.retention_days,
            std::filesystem::file_time_type::clock::now(), log_file);
        if (!removed.empty()) {
            LOG_INFO(logging::root(), "Removed {} log files older than {} days from {}",
                     removed.size(), log_limits.retention_days, platform::user_log_dir().string());
        }
    }
    return std::nullopt;
}

// 4, 5. What is running, with which settings (no token, no secret).
void log_start(const logging::Logger& log, const AgentSettings& settings) {
    LOG_INFO(log, "Running Vexlo ORX agent version {}, build {}", versionOrBuild(), BUILD_NUMBER);
    LOG_INFO(log,
             "Arguments server={} name={} port={}, ssl={} qrtgui={} driveExec={} startQRT={} "
             "designMode={} suiteRootFolder={} retryAuth={} extra qrt args={} "
             "compatibilityMode={} tokenUrl={} execution environment ID={}",
             python_text::str(settings.server), settings.env_name, settings.port,
             python_text::str(settings.ssl), python_text::str(settings.qrtgui), settings.driveExec,
             python_text::str(settings.startqrt), python_text::str(settings.designMode),
             settings.suiteRootFolder, python_text::str(settings.retryAuth),
             python_text::list_repr(settings.extraQrtArgs),
             python_text::str(!settings.keycloakEnabled), python_text::str(settings.token_url),
             python_text::str(settings.env_id));
}

// 6. Certificates. The CA bundles must be there: without them every TLS handshake would fail.
std::optional<int> check_certificates(const logging::Logger& log) {
    try {
        certificate_store::load_certificates_from_store();
    } catch (const std::exception& e) {
        return report_failure(e);
    }
    for (const std::string& bundle :
         {platform::ca_bundle_path(), platform::link_ca_bundle_path()}) {
        // Only a regular file is opened: a FIFO there would block start-up for good.
        std::error_code ec_bundle;
        const auto status = std::filesystem::status(bundle, ec_bundle);
        if (!std::filesystem::exists(status)) {
            LOG_ERROR(log, "The CA bundle was not found at \"{0}\"", bundle);
            return 1;
        }
        if (!std::filesystem::is_regular_file(status)) {
            LOG_ERROR(log, "The CA bundle at \"{0}\" is not a regular file", bundle);
            return 1;
        }
    }
    return std::nullopt;
}

// 9. The token must be accepted by the server, and may run the agent in this mode.
std::optional<int> check_token(const AgentSettings& settings, TokenCheckOutcome& outcome) {
    auto sleeper = std::make_shared<InterruptibleSleeper>();
    signals::on_first_signal([sleeper] { sleeper->interrupt(); });
    try {
        outcome = check_token_at_startup(token_check_inputs(settings), sleeper);
    } catch (const std::exception& e) {
        return report_failure(e);
    }
    if (outcome.exit_status)
        return *outcome.exit_status;
    // A signal during a check that needed no wait: the agent goes no further.
    if (signals::received())
        return 0;
    return std::nullopt;
}

// 11, 12. The agent core, until it is closed; the process ends once the engine's output has been
// read to its end.
int run_core(const AgentSettings& settings, const LinkLimits& link_limits,
             std::shared_ptr<AssetController> asset_controller) {
    std::unique_ptr<Top> top;
    try {
        TopSeams seams;
        seams.link_limits = link_limits;
        top =
            std::make_unique<Top>(settings, std::move(asset_controller), nullptr, std::move(seams));
    } catch (const std::exception& e) {
        return report_failure(e);
    }
    // The actions point at the core: they go before it does.
    struct ForgetCore {
        ~ForgetCore() {
            signals::on_first_signal({});
            signals::on_second_signal({});
        }
    } forget_core;
    signals::on_second_signal([core = top.get()] { core->kill_engine(); });
    signals::on_first_signal([core = top.get()] { core->request_close(); });
    // A signal that came while the core was built found the sleeper's action, not the core's.
    if (signals::received())
        return 0;
    top->run();
    signals::on_first_signal({});  // closed already: a signal now ends the process at once
    top->finish();
    return 0;
}

}  // namespace

int run_agent(int argc, char** argv) {
    logging::set_thread_name("MainThread");
    signals::start_watching();

    AgentSettings settings;
    LinkLimits link_limits;
    if (auto status = read_settings(argc, argv, settings, link_limits))
        return *status;
    if (auto status = start_logging(settings))
        return *status;
    auto log = logging::root();
    log_start(log, settings);
    if (auto status = check_certificates(log))
        return *status;

    // 7. The engine executable, also when the agent does not start the engine itself.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(settings.driveExec, ec)) {
        LOG_ERROR(log, "The Vexlo Functional drive executable was not found at \"{0}\"",
                  settings.driveExec);
        return 1;
    }

    // 8. Credentials.
    try {
        check_auth_present(settings);
    } catch (const MissingAgentCredentialsException& e) {
        return report_failure(e);
    }

    TokenCheckOutcome outcome;
    if (auto status = check_token(settings, outcome))
        return *status;

    // 10. The asset client and its download controller.
    std::shared_ptr<AssetController> asset_controller;
    try {
        asset_controller = std::make_shared<AssetController>(asset_manager::create_asset_manager(
            settings.server.value_or(""), settings.ssl, std::nullopt, outcome.authenticator));
    } catch (const std::exception& e) {
        return report_failure(e);
    }
    return run_core(settings, link_limits, std::move(asset_controller));
}

}  // namespace orx::agent
