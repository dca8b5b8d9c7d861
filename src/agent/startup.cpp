#include "agent/startup.hpp"

#include "agent/assets/asset_controller.hpp"
#include "agent/assets/create_asset_manager.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "agent/settings/argumentParser.hpp"
#include "agent/settings/limits.hpp"
#include "agent/settings/settings.hpp"
#include "agent/settings/zunConstants.hpp"
#include "agent/token_check/token_verifier.hpp"
#include "agent/top.hpp"
#include "common/logging.hpp"
#include "common/platform/certificate_store.hpp"
#include "common/platform/platform.hpp"
#include "common/platform/signals.hpp"
#include "common/text/python_text.hpp"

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

}  // namespace

int run_agent(int argc, char** argv) {
    logging::set_thread_name("MainThread");
    signals::start_watching();

    // 1. Settings.
    AgentSettings settings;
    LinkLimits link_limits;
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

    // 2, 3. The log.
    const std::string level = settings.debug ? "DEBUG" : env_or("AGENT_LOG_LEVEL", "INFO");
    try {
        const char* log_file = std::getenv("AGENT_LOG_FILE");
        logging::setup_logging(
            level, log_file ? std::filesystem::path(log_file)
                            : logging::default_log_file(std::chrono::system_clock::now()));
    } catch (const std::exception& e) {
        return report_failure(e);
    }
    auto log = logging::root();

    // 4, 5. What is running, with which settings (no token, no secret).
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

    // 6. Certificates. The CA bundles must be there: without them every TLS handshake would fail.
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

    // 9. The token must be accepted by the server, and may run the agent in this mode.
    auto sleeper = std::make_shared<InterruptibleSleeper>();
    signals::on_first_signal([sleeper] { sleeper->interrupt(); });
    TokenCheckInputs check;
    check.keycloak_enabled = settings.keycloakEnabled;
    check.token_url = settings.token_url.value_or("");
    check.agent_client_id = settings.agent_client_id.value_or("");
    check.agent_client_secret = settings.agent_client_secret.value_or("");
    check.token = settings.token.value_or("");
    check.server = settings.server.value_or("");
    check.ssl = settings.ssl;
    check.retry_auth = settings.retryAuth;
    check.design_mode = settings.designMode;
    TokenCheckOutcome outcome;
    try {
        outcome = check_token_at_startup(check, sleeper);
    } catch (const std::exception& e) {
        return report_failure(e);
    }
    if (outcome.exit_status)
        return *outcome.exit_status;
    // A signal during a check that needed no wait: the agent goes no further.
    if (signals::received())
        return 0;

    // 10. The asset client and its download controller.
    std::shared_ptr<AssetController> asset_controller;
    try {
        asset_controller = std::make_shared<AssetController>(create_asset_manager(
            settings.server.value_or(""), settings.ssl, std::nullopt, outcome.authenticator));
    } catch (const std::exception& e) {
        return report_failure(e);
    }

    // 11. The agent core, until it is closed.
    std::unique_ptr<Top> top;
    try {
        TopSeams seams;
        seams.link_limits = link_limits;
        top = std::make_unique<Top>(settings, asset_controller, nullptr, std::move(seams));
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
    // 12. The process ends once the engine's output has been read to its end.
    top->finish();
    return 0;
}

}  // namespace orx::agent
