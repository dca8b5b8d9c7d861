/*
 * Turns the command line, the environment and the agent's INI file into one Invocation.
 * build_parser declares the tool's own options; what it leaves over becomes the command name and
 * that command's raw arguments. The parsed keycloakEnabled flag then picks one of two ways to fill
 * the Connection: a server with a bearer token, or client credentials merged from three sources.
 * The command name is checked before any connection setting is looked at.
 */
#include "assets_cli/cli_options.hpp"

#include <fmt/format.h>

#include "assets_cli/commands.hpp"
#include "common/http/url.hpp"
#include "common/logging.hpp"
#include "common/version_info.hpp"
#include "settings/argumentParser.hpp"
#include "settings/zunConstants.hpp"

namespace orx::assets_cli {
namespace {

using agent::ArgumentParser;
using Kind = ArgumentParser::Kind;
using Value = ArgumentParser::Value;

// The identity-server settings the tool needs, with the agent's environment variables.
constexpr agent::KeycloakKey CLIENT_KEYS[] = {
    {"host_url", "ORX_HOST_URL"},
    {"token_url", "ORX_TOKEN_URL"},
    {"agent_client_id", "ORX_AGENT_CLIENT_ID"},
    {"agent_client_secret", "ORX_AGENT_CLIENT_SECRET"},
};

// A variable that is set but empty still wins over the fallback here. text_of later treats that
// empty text as not given, so an empty VEXDRIVE_SUITE_ROOT ends up as "." through
// parse_invocation.
Value env_or(const agent::EnvLookup& env, const char* name, Value fallback) {
    if (auto value = env(name))
        return *value;
    return fallback;
}

// The environment variables of the server, the token endpoint and the execution environment are
// read where they are merged with the INI file, not as option defaults, so that an option given
// and a variable set are told apart.
ArgumentParser build_parser(const agent::EnvLookup& env) {
    ArgumentParser parser("orx-assets",
                          "Creates, changes, publishes and downloads the asset folders of the ORX "
                          "asset service, with the connection settings of the ORX agent.");
    auto add = [&](std::vector<std::string> flags, std::string dest, Kind kind, std::string help,
                   Value default_value) {
        parser.add_option(
            {std::move(flags), std::move(dest), kind, std::move(help), std::move(default_value)});
    };
    add({"-s", "--server", "--host-url"}, "server", Kind::Text,
        "The ORX server: its URL (e.g. \"https://orx.example.com\"), or host[:port] in "
        "compatibility mode.\nENV_VAR: ORX_HOST_URL",
        {});
    // This switch and --no-ssl fill the same dest, so both must carry the same default. The value
    // is read in compatibility mode alone; otherwise the URL's scheme decides.
    add({"--ssl"}, "ssl", Kind::StoreTrue,
        "Use a TLS connection to the server (Default). Compatibility mode only", true);
    add({"--no-ssl"}, "ssl", Kind::StoreFalse,
        "Do not use a TLS connection to the server. Compatibility mode only", true);
    add({"--token"}, "token", Kind::Text,
        "The bearer token to authenticate with. Compatibility mode only.", {});
    add({"--token-file"}, "token_file", Kind::Text,
        "A file that holds the bearer token, readable by its owner only. Compatibility mode "
        "only; --token wins over it, and it over ORX_TOKEN.\nENV_VAR: ORX_TOKEN (the token "
        "itself)",
        {});
    // The switch is stored inverted: giving it makes keycloakEnabled false. The default compares
    // the variable with exactly "1", so ORX_COMPATIBILITY_MODE=1 gives false and selects
    // compatibility mode, while an unset variable or a value such as "true" gives true and keeps
    // the identity server.
    add({"--compatibility-mode"}, "keycloakEnabled", Kind::StoreFalse,
        "Authenticate with --token instead of the identity server's client credentials.\n"
        "ENV_VAR: ORX_COMPATIBILITY_MODE=1",
        env("ORX_COMPATIBILITY_MODE") != std::optional<std::string>("1"));
    add({"-f", "--file"}, "config_file", Kind::Text,
        fmt::format("The agent's .ini file with the identity-server settings (host_url, "
                    "token_url, agent_client_id, agent_client_secret). \nENV_VAR: "
                    "ORX_AGENT_CONFIG_FILE. Defaults to {}",
                    agent::DEFAULT_INI_PATH().string()),
        env_or(env, "ORX_AGENT_CONFIG_FILE", {}));
    add({"--env-id"}, "env_id", Kind::Text,
        "With the server URL, picks the section of the .ini file when it has several.\nENV_VAR: "
        "ORX_EXEC_ENV_ID",
        {});
    add({"--token-url"}, "token_url", Kind::Text,
        "Token endpoint of the identity server (/protocol/openid-connect/token).\nENV_VAR: "
        "ORX_TOKEN_URL",
        {});
    add({"--suite-root-folder"}, "assets_dir", Kind::Text,
        "The folder that holds one folder per asset. Defaults to the current folder.\nENV_VAR: "
        "VEXDRIVE_SUITE_ROOT",
        env_or(env, "VEXDRIVE_SUITE_ROOT", std::string(".")));
    add({"--json"}, "json", Kind::StoreTrue, "Print results as JSON", false);
    add({"--debug"}, "debug", Kind::StoreTrue, "Log what the tool does on stderr", false);
    // Before the command only: after it, --version is the download command's own option.
    add({"--version"}, "version", Kind::Version, "show program's version number and exit", {});
    parser.set_version(version_info::version_text("orx-assets"));
    parser.add_positional_usage("COMMAND");
    parser.add_positional_usage("[ARGUMENT ...]");
    // Built from the command table itself, so a command added there shows up in the help without a
    // change here.
    parser.set_epilog("commands:\n" + commands_help());
    return parser;
}

// Gives the option's text, or nothing when it holds no text or an empty one, so that `--server ""`
// falls through to the next source. A dest that build_parser did not declare makes at() throw
// std::out_of_range.
std::optional<std::string> text_of(const ArgumentParser::Result& result, const std::string& dest) {
    if (const auto* text = std::get_if<std::string>(&result.values.at(dest));
        text && !text->empty())
        return *text;
    return std::nullopt;
}

// For switches alone: std::get throws std::bad_variant_access when the dest holds no bool.
bool flag_of(const ArgumentParser::Result& result, const std::string& dest) {
    return std::get<bool>(result.values.at(dest));
}

Connection compatibility_connection(const ArgumentParser::Result& result,
                                    const agent::EnvLookup& env) {
    Connection connection;
    connection.compatibility_mode = true;
    // The option wins over the variable, and the text is taken as it stands: no URL is split here,
    // unlike in identity_connection.
    connection.server = text_of(result, "server").value_or(env("ORX_HOST_URL").value_or(""));
    connection.ssl = flag_of(result, "ssl");
    if (connection.server.empty())
        throw ConnectionSettingsError("No server given (--server or ORX_HOST_URL)");
    // The token, the token file and the environment are handed over together; their order of
    // precedence is settled in this one call.
    connection.token =
        agent::compatibility_token(text_of(result, "token"), text_of(result, "token_file"), env);
    if (!connection.token)
        throw ConnectionSettingsError("Missing auth token (--token, --token-file or ORX_TOKEN)");
    return connection;
}

// Client credentials from the command line, the environment and the agent's INI file, with the
// agent's precedence. The INI file is read when named, or when the default one exists.
Connection identity_connection(const ArgumentParser::Result& result, const agent::EnvLookup& env) {
    agent::AgentSettings settings;
    settings.host_url = text_of(result, "server");
    settings.token_url = text_of(result, "token_url");
    settings.env_id = text_of(result, "env_id");
    // Kept apart from settings.config_file, which is filled either way: a file named by --file or
    // by ORX_AGENT_CONFIG_FILE is read even if it does not exist, so that the failure gets logged,
    // while an absent default file is passed over silently.
    const std::optional<std::string> named_file = text_of(result, "config_file");
    settings.config_file = named_file.value_or(agent::DEFAULT_INI_PATH().string());

    std::map<std::string, std::string> ini;
    // With an error code, a location that cannot be examined counts as absent instead of throwing.
    std::error_code ec;
    if (named_file ||
        std::filesystem::exists(agent::config_file_location(settings.config_file, env), ec)) {
        try {
            ini = agent::read_ini_section(settings, env);
        } catch (const std::exception& e) {
            // Not fatal: `ini` stays empty, and the command line and the environment may still
            // supply the settings.
            LOG_WARNING(logging::root(), "Error loading .ini config file. {}", e.what());
        }
    }
    // Unset variables are entered too, as empty optionals, so the map has an entry for each of the
    // client keys.
    std::map<std::string, std::optional<std::string>> from_env;
    for (const agent::KeycloakKey& key : CLIENT_KEYS)
        from_env[key.key] = env(key.env_var);
    // The client id and secret have no option of their own; they come from the environment or the
    // INI file.
    const std::map<std::string, std::optional<std::string>> from_cli = {
        {"host_url", settings.host_url},
        {"token_url", settings.token_url},
    };
    const auto merged = agent::merge_settings(CLIENT_KEYS, ini, from_env, from_cli);

    const auto host_url = url::Url::try_parse(merged.at("host_url"));
    if (!host_url || (host_url->scheme() != "https" && host_url->scheme() != "http") ||
        host_url->netloc().empty()) {
        throw ConnectionSettingsError(
            fmt::format("The server must be a URL such as \"https://orx.example.com\", not \"{}\"",
                        merged.at("host_url")));
    }
    Connection connection;
    connection.server = host_url->netloc();
    connection.ssl = host_url->scheme() == "https";
    connection.token_url = merged.at("token_url");
    connection.client_id = merged.at("agent_client_id");
    connection.client_secret = merged.at("agent_client_secret");
    return connection;
}

}  // namespace

// The environment matters even for the help, because some option defaults are read from it.
std::string help_text(const agent::EnvLookup& env, int text_width) {
    return build_parser(env).format_help(text_width);
}

Invocation parse_invocation(const std::vector<std::string>& args, const agent::EnvLookup& env,
                            int text_width) {
    const ArgumentParser parser = build_parser(env);
    // Help, version and syntax errors leave from here as ArgumentParserExit, before a command is
    // required.
    ArgumentParser::Result result = parser.parse_known_args(args, text_width);

    Invocation invocation;
    invocation.json = flag_of(result, "json");
    invocation.debug = flag_of(result, "debug");
    invocation.assets_dir = text_of(result, "assets_dir").value_or(".");

    auto& extras = result.extras;
    if (extras.empty())
        throw UsageError("no command given");
    // The first leftover is taken as the command whatever it looks like, so an unknown option
    // ahead of the command is reported as an unknown command.
    invocation.command = extras.front();
    if (!is_command(invocation.command))
        throw UsageError(fmt::format("unknown command \"{}\"", invocation.command));
    // Kept unparsed, since their meaning depends on the command; run_command parses them later.
    invocation.arguments.assign(extras.begin() + 1, extras.end());

    // Comes last, so that a mistyped command is reported as such even when no server or token is
    // configured, and without reading the INI file.
    invocation.connection = flag_of(result, "keycloakEnabled")
                                ? identity_connection(result, env)
                                : compatibility_connection(result, env);
    return invocation;
}

}  // namespace orx::assets_cli
