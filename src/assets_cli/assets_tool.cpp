#include "assets_cli/assets_tool.hpp"

#include <spdlog/sinks/ostream_sink.h>

#include "asset_manager/client/create_asset_manager.hpp"
#include "asset_manager/client/rest/exceptions.hpp"
#include "assets_cli/cli_options.hpp"
#include "assets_cli/commands.hpp"
#include "common/logging.hpp"
#include "common/platform/terminal_width.hpp"
#include "settings/argumentParser.hpp"
#include "utils/auth/authenticator.hpp"

namespace orx::assets_cli {
namespace {

constexpr const char* kProgram = "orx-assets";

std::shared_ptr<asset_manager::AssetManager> connect(const Connection& connection) {
    if (connection.compatibility_mode)
        return asset_manager::create_asset_manager(connection.server, connection.ssl,
                                                   connection.token);
    utils::AuthConfig config({{"KEYCLOAK_ENABLED", true},
                              {"KEYCLOAK_TOKEN_URL", connection.token_url},
                              {"KEYCLOAK_CLIENT_ID", connection.client_id},
                              {"KEYCLOAK_CLIENT_SECRET", connection.client_secret}});
    auto authenticator = std::make_shared<utils::Authenticator>(std::move(config));
    return asset_manager::create_asset_manager(connection.server, connection.ssl, std::nullopt,
                                               std::move(authenticator));
}

int text_width(const agent::EnvLookup& env) {
    if (auto columns = env("COLUMNS")) {
        try {
            const int value = std::stoi(*columns);
            if (value > 0)
                return value - 2;
        } catch (const std::exception&) {
        }
    }
    return platform::stdout_terminal_columns().value_or(80) - 2;
}

// A service refusal or local failure: its kind and message on one line. The asset client's
// own kinds carry the whole message (what() ends at a NUL).
int report(std::ostream& err, const std::exception& e) {
    const auto* asset_error = dynamic_cast<const asset_manager::AssetManagerException*>(&e);
    const std::string message = asset_error ? asset_error->message() : std::string(e.what());
    // The details come from the service or from names in a folder: shown escaped, on one line.
    err << kProgram << ": " << logging::exception_short_kind(e) << ": "
        << logging::escape_controls(message) << std::endl;
    return 1;
}

}  // namespace

int run_assets_tool(const std::vector<std::string>& args, const agent::EnvLookup& env,
                    std::ostream& out, std::ostream& err, bool err_is_terminal) {
    const int width = text_width(env);
    Invocation invocation;
    try {
        invocation = parse_invocation(args, env, width);
    } catch (const agent::ArgumentParserExit& e) {
        (e.status == 0 ? out : err) << e.text << std::flush;
        return e.status;
    } catch (const UsageError& e) {
        err << kProgram << ": error: " << e.what() << "\n"
            << "Run \"" << kProgram << " --help\" for the commands and options.\n";
        return 2;
    } catch (const std::exception& e) {
        return report(err, e);
    }

    // Log lines go to the error stream: all of them in the agent's format with --debug,
    // otherwise the warnings in the short form ("WARNING:jirvane:..."). The state before is
    // restored when the command ends.
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(err, true);
    if (invocation.debug) {
        logging::redirect_to_sink(sink, spdlog::level::debug);
    } else {
        logging::redirect_to_sink(sink, spdlog::level::warn);
        sink->set_formatter(logging::make_short_formatter());
    }
    struct RestoreLogging {
        ~RestoreLogging() { logging::reset(); }
    } restore_logging;
    try {
        auto assets = connect(invocation.connection);
        run_command(invocation, *assets, out, err, err_is_terminal);
    } catch (const agent::ArgumentParserExit& e) {
        (e.status == 0 ? out : err) << e.text << std::flush;
        return e.status;
    } catch (const UsageError& e) {
        err << kProgram << ": error: " << e.what() << "\n";
        return 2;
    } catch (const std::exception& e) {
        return report(err, e);
    }
    return 0;
}

}  // namespace orx::assets_cli
