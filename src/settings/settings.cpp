/*
 * Builds the agent's settings from the command line, environment variables and an INI file. The
 * option parser is built with environment values as defaults; parse_args reads its result and then
 * picks the token. Unless compatibility mode is on, parse_keycloak_args takes those settings, adds
 * the matching INI section, lets merge_settings decide which source wins for a key, and writes the
 * outcome back through with_keycloak_settings. The environment is reached through an EnvLookup, so
 * the variables can also come from a map.
 */
#include "settings/settings.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <span>

#include <fmt/format.h>

#include "common/http/url.hpp"
#include "common/logging.hpp"
#include "common/platform/private_file.hpp"
#include "common/platform/terminal_width.hpp"
#include "common/platform/user_home.hpp"
#include "common/text/python_text.hpp"
#include "common/version_info.hpp"
#include "settings/iniConfigParser.hpp"
#include "settings/zunConstants.hpp"

namespace orx::agent {
namespace {

using Kind = ArgumentParser::Kind;
using Value = ArgumentParser::Value;

// A variable that is set wins even when it is empty. It comes back as text even for an integer
// option such as the port, which parse_args reads with std::get<int>, so the conversion is left to
// the parser.
Value env_or(const EnvLookup& env, const char* name, Value fallback) {
    if (auto value = env(name))
        return *value;
    return fallback;
}

// The options of the server, the engine and the suites.
void add_run_options(ArgumentParser& parser, const EnvLookup& env) {
    const std::string exec = default_vexdrive_executable();
    auto add = [&](std::vector<std::string> flags, std::string dest, Kind kind, std::string help,
                   Value default_value) {
        parser.add_option(
            {std::move(flags), std::move(dest), kind, std::move(help), std::move(default_value)});
    };
    add({"-s", "--server", "--host-url"}, "server", Kind::Text,
        "The Vexlo ORX server e.g. \"https://orx.example.com\". \nENV_VAR: ORX_HOST_URL",
        env_or(env, "ORX_HOST_URL", {}));
    add({"-p", "--port"}, "port", Kind::Integer,
        fmt::format("The port to run Vexlo Functional drive on default={0}",
                    DEFAULT_VEXDRIVE_PORT) +
            "\nENV_VAR: VEXDRIVE_PORT ",
        env_or(env, "VEXDRIVE_PORT", DEFAULT_VEXDRIVE_PORT));
    add({"-e", "--driveExec"}, "driveExec", Kind::Text,
        fmt::format("The location of the Vexlo Functional drive Executable default location={0}",
                    exec) +
            "\nENV_VAR: VEXDRIVE_EXEC",
        env_or(env, "VEXDRIVE_EXEC", exec));
    // The fallback is an empty string rather than no value, because parse_args dereferences the
    // text of env_name without a test. The same holds for --suite-root-folder.
    add({"-n", "--name", "--env_name"}, "env_name", Kind::Text,
        "A name for the agent connection to be used in Vexlo AI settings. If unspecified an IP "
        "address will be used.\nENV_VAR: ORX_EXEC_ENV_NAME",
        env_or(env, "ORX_EXEC_ENV_NAME", std::string()));
    // Both flags write to ssl and carry the same default. When a host URL is merged later,
    // with_keycloak_settings replaces the value by what the URL's scheme says.
    add({"--ssl"}, "ssl", Kind::StoreTrue,
        "Use ssl connection to server (Default). Compatibility mode only", true);
    add({"--no-ssl"}, "ssl", Kind::StoreFalse,
        "Do not use ssl connection to server. Compatibility mode only", true);
    add({"--qrtgui"}, "qrtgui", Kind::StoreTrue, "Start the Vexlo Functional GUI", true);
    add({"--no-qrtgui"}, "qrtgui", Kind::StoreFalse,
        "do not start the Vexlo Functional GUI (Default)", true);
    add({"--debug"}, "debug", Kind::StoreTrue, "run the agent in debug mode (more messaging)",
        false);
    add({"--no-start-qrt"}, "startqrt", Kind::StoreFalse,
        "Do not start Vexlo Functional, expect it to already be running on specified port", true);
    add({"--design-mode"}, "designMode", Kind::StoreTrue,
        "connect to the server as a Design execution environment", false);
    add({"--suite-root-folder"}, "suiteRootFolder", Kind::Text,
        "The full path to a folder. Vexlo Functional suites will be uploaded and downloaded as "
        "sub-folders of the specified root folder. \nENV_VAR: VEXDRIVE_SUITE_ROOT",
        env_or(env, "VEXDRIVE_SUITE_ROOT", std::string()));
}

// The options of the authentication: compatibility mode with its token, or the identity server
// with the INI file.
void add_auth_options(ArgumentParser& parser, const EnvLookup& env) {
    auto add = [&](std::vector<std::string> flags, std::string dest, Kind kind, std::string help,
                   Value default_value) {
        parser.add_option(
            {std::move(flags), std::move(dest), kind, std::move(help), std::move(default_value)});
    };
    // No default from ORX_TOKEN here: it would look like a token given on the command line and so
    // win over --token-file. compatibility_token reads the variable last instead.
    add({"--token"}, "token", Kind::Text,
        "The token to use to authenticate against the server. Compatibility Mode ORX "
        "authentication only.",
        {});
    add({"--token-file"}, "token_file", Kind::Text,
        "A file that holds the token, readable by its owner only. Compatibility Mode ORX "
        "authentication only; --token wins over it, and it over the token in ORX_TOKEN.\nENV_VAR: "
        "ORX_TOKEN (the token itself)",
        {});
    add({"--retry-auth"}, "retryAuth", Kind::StoreTrue, "Retry authentication indefinitely", false);
    // The flag switches keycloakEnabled off, so the default is true unless the variable is exactly
    // "1"; unset, empty or "true" leaves it on.
    add({"--compatibility-mode"}, "keycloakEnabled", Kind::StoreFalse,
        "Enable Compatibility Mode for connections to ORX 5.3 and below.",
        env("ORX_COMPATIBILITY_MODE") != std::optional<std::string>("1"));
    add({"-f", "--file"}, "config_file", Kind::Text,
        fmt::format("Specify location of local .ini file that contains ALL config settings. To be "
                    "used in conjunction with --env-id. \nENV_VAR: ORX_AGENT_CONFIG_FILEDefaults "
                    "to {}",
                    DEFAULT_INI_PATH().string()),
        env_or(env, "ORX_AGENT_CONFIG_FILE", DEFAULT_INI_PATH().string()));
    add({"--env-id"}, "env_id", Kind::Text,
        "Specify ID of Execution Environment. To be used in conjunction with server URL to "
        "uniquely identify section to be used from .ini file when there are multiple "
        "sections.\nENV_VAR: ORX_EXEC_ENV_ID",
        env_or(env, "ORX_EXEC_ENV_ID", {}));
    add({"--token-url"}, "token_url", Kind::Text,
        "Tokend endpoint for authentication /protocol/openid-connect/token.\nENV_VAR: "
        "ORX_TOKEN_URL",
        env_or(env, "ORX_TOKEN_URL", {}));
}

}  // namespace

std::string agent_version_text() {
    return version_info::version_text("orx-agent") +
           fmt::format("Vexlo ORX agent version {}, build {}\n", versionOrBuild(), BUILD_NUMBER);
}

namespace {

ArgumentParser build_parser(const EnvLookup& env) {
    ArgumentParser parser("orx-agent", "Vexlo ORX Agent");
    add_run_options(parser, env);
    add_auth_options(parser, env);
    parser.add_option(
        {{"--version"}, "version", Kind::Version, "show program's version number and exit", {}});
    parser.set_version(agent_version_text());
    return parser;
}

// Gives nothing when the option holds no text. A dest that is not among the values throws
// std::out_of_range, so the names used in parse_args must match those given to add_option.
std::optional<std::string> text_of(const std::map<std::string, Value>& values,
                                   const std::string& dest) {
    if (const auto* text = std::get_if<std::string>(&values.at(dest)))
        return *text;
    return std::nullopt;
}

bool flag_of(const std::map<std::string, Value>& values, const std::string& dest) {
    return std::get<bool>(values.at(dest));
}

bool has_text(const std::optional<std::string>& value) {
    return value && !value->empty();
}

// A path that starts with '~' is expanded and returned as it is. Another is made absolute and its
// existing part resolved through symbolic links; if that fails, "." and ".." are removed by text
// alone, and if no absolute path can be formed the input comes back unchanged.
std::filesystem::path config_file_path(const std::string& config_file, const EnvLookup& env) {
    if (config_file.starts_with('~'))
        return platform::expand_user(config_file, env);
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(config_file, ec);
    if (ec)
        return config_file;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal() : resolved;
}

}  // namespace

EnvLookup process_environment() {
    return [](const std::string& name) -> std::optional<std::string> {
        if (const char* value = std::getenv(name.c_str()))
            return std::string(value);
        return std::nullopt;
    };
}

EnvLookup environment_from(std::map<std::string, std::string> variables) {
    return
        [variables = std::move(variables)](const std::string& name) -> std::optional<std::string> {
            if (auto it = variables.find(name); it != variables.end())
                return it->second;
            return std::nullopt;
        };
}

// parser_ is built from the env_ member, as the parameter has been moved from; env_ must therefore
// be declared before parser_ in the class, which sets the order of initialisation.
Arguments::Arguments(std::vector<std::string> args, EnvLookup env)
    : args_(std::move(args)), env_(std::move(env)), parser_(build_parser(env_)) {}

int Arguments::text_width() const {
    // Help text fills the terminal but for a two-column margin; COLUMNS overrides the terminal.
    int columns = 0;
    if (auto text = env_("COLUMNS")) {
        try {
            size_t used = 0;
            // used tells how much was read: "100" gives a width of 98, but "100x" stops after 3 of
            // 4 characters and falls back to the terminal. Text that is no number or does not fit
            // an int throws and does the same.
            columns = std::stoi(*text, &used);
            if (used != text->size())
                columns = 0;
        } catch (const std::exception&) {
            columns = 0;
        }
    }
    // Zero and negative values also count as unknown; without a terminal width 80 applies and the
    // result is 78.
    if (columns <= 0)
        columns = platform::stdout_terminal_columns().value_or(80);
    return columns - 2;
}

AgentSettings Arguments::parse_args() {
    ArgumentParser::Result result = parser_.parse_known_args(args_, text_width());
    const auto& values = result.values;

    AgentSettings settings;
    settings.server = text_of(values, "server");
    settings.port = std::get<int>(values.at("port"));
    settings.driveExec = *text_of(values, "driveExec");
    settings.env_name = *text_of(values, "env_name");
    settings.ssl = flag_of(values, "ssl");
    settings.qrtgui = flag_of(values, "qrtgui");
    settings.debug = flag_of(values, "debug");
    settings.startqrt = flag_of(values, "startqrt");
    settings.designMode = flag_of(values, "designMode");
    settings.suiteRootFolder = *text_of(values, "suiteRootFolder");
    settings.retryAuth = flag_of(values, "retryAuth");
    settings.keycloakEnabled = flag_of(values, "keycloakEnabled");
    settings.config_file = *text_of(values, "config_file");
    settings.env_id = text_of(values, "env_id");
    settings.token_url = text_of(values, "token_url");

    const auto& extras = result.extras;
    // Leftover arguments are accepted only behind "--": "-- --x" puts "--x" in extraQrtArgs, while
    // "--foo -- --x" is refused with just "--foo" in the message.
    if (!extras.empty()) {
        if (extras.front() != "--") {
            auto end = std::find(extras.begin(), extras.end(), "--");
            throw InvalidArgumentsError("Invalid argument(s): " +
                                        python_text::list_repr({extras.begin(), end}));
        }
        settings.extraQrtArgs.assign(extras.begin() + 1, extras.end());
    }
    // Done after the leftovers are checked, so a bad command line is reported before a token file
    // is opened. It runs whatever keycloakEnabled says.
    settings.token =
        compatibility_token(text_of(values, "token"), text_of(values, "token_file"), env_);
    return settings;
}

// Tries the option, the file and then ORX_TOKEN, taking an empty option or file name as not given.
// A file that is named must yield a token: a failure throws and does not fall through to the
// variable.
std::optional<std::string> compatibility_token(const std::optional<std::string>& token,
                                               const std::optional<std::string>& token_file,
                                               const EnvLookup& env) {
    if (token && !token->empty())
        return token;
    if (token_file && !token_file->empty()) {
        std::string text;
        try {
            text = platform::read_private_file(*token_file, kMaxTokenFileBytes);
        } catch (const platform::PrivateFileError& e) {
            throw TokenFileError(std::string("The token file cannot be used: ") + e.what());
        }
        // The line end an editor adds, and blanks around the token, are not part of it.
        const auto first = text.find_first_not_of(" \t\r\n");
        if (first == std::string::npos)
            throw TokenFileError("The token file " + *token_file + " is empty");
        // For " ab\n" first is 1 and the last kept position is 2, so the length is 2 - 1 + 1 = 2.
        // The test for blank text above ensures that a last position exists.
        return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    }
    if (auto from_env = env("ORX_TOKEN"); from_env && !from_env->empty())
        return from_env;
    return token;
}

std::map<std::string, std::optional<std::string>> Arguments::parse_keycloak_env_vars() {
    std::map<std::string, std::optional<std::string>> values;
    for (const KeycloakKey& k : KEYCLOAK_KEYS)
        values[k.key] = env_(k.env_var);
    return values;
}

// For a key the command line wins over the environment, and the environment over the INI file. The
// first key without a non-empty value in any source throws, so a returned map holds a non-empty
// value for each of keys.
std::map<std::string, std::string> merge_settings(
    std::span<const KeycloakKey> keys, const std::map<std::string, std::string>& ini,
    const std::map<std::string, std::optional<std::string>>& env,
    const std::map<std::string, std::optional<std::string>>& cli) {
    // The INI map holds plain strings and the other two optional ones, hence the two branches;
    // either way a missing key and an empty value both become nothing.
    auto non_empty = [](const auto& map, const std::string& key) -> std::optional<std::string> {
        auto it = map.find(key);
        if (it == map.end())
            return std::nullopt;
        if constexpr (std::is_same_v<std::decay_t<decltype(it->second)>, std::string>) {
            return it->second.empty() ? std::nullopt : std::optional(it->second);
        } else {
            return has_text(it->second) ? it->second : std::nullopt;
        }
    };

    std::map<std::string, std::string> merged;
    for (const KeycloakKey& k : keys) {
        const std::string key = k.key;
        auto from_cli = non_empty(cli, key);
        auto from_env = non_empty(env, key);
        auto from_ini = non_empty(ini, key);
        if (from_cli && from_env) {
            // The messages name the key but not its value, which may be a secret.
            LOG_WARNING(logging::root(),
                        "Setting [{0}] was passed from both CLI args and env vars. Using  [{0}] "
                        "setting from command line arguments. ",
                        key);
            merged[key] = *from_cli;
        } else if (from_ini && from_env) {
            LOG_WARNING(logging::root(),
                        "Setting [{0}] was passed from both config file and env vars. Using [{0}] "
                        "setting from env vars. ",
                        key);
            merged[key] = *from_env;
        } else if (auto value = from_cli ? from_cli : from_ini ? from_ini : from_env) {
            merged[key] = *value;
        } else {
            throw MissingAgentSettingException(
                fmt::format("[{}] not found in CLI args, env vars, or config file.", key));
        }
    }
    return merged;
}

std::map<std::string, std::string> Arguments::merge_settings_and_env_vars(
    const std::map<std::string, std::string>& ini,
    const std::map<std::string, std::optional<std::string>>& env, const AgentSettings& settings) {
    // Only these four keys can come from the command line; any other needs the environment or the
    // INI file. Option defaults count as command line values here too.
    const std::map<std::string, std::optional<std::string>> cli = {
        {"host_url", settings.host_url},
        {"token_url", settings.token_url},
        {"env_id", settings.env_id},
        {"env_name", settings.env_name},
    };
    return merge_settings(KEYCLOAK_KEYS, ini, env, cli);
}

std::map<std::string, std::string> Arguments::_parse_section_from_ini_file(
    AgentSettings& settings) {
    return read_ini_section(settings, env_);
}

std::filesystem::path config_file_location(const std::string& config_file, const EnvLookup& env) {
    return config_file_path(config_file, env);
}

std::map<std::string, std::string> read_ini_section(AgentSettings& settings, const EnvLookup& env) {
    const std::filesystem::path path = config_file_path(settings.config_file, env);
    std::error_code ec;
    // read_ini_file passes over a missing file in silence, so this test must come first to make it
    // an error.
    if (!std::filesystem::is_regular_file(path, ec)) {
        throw ConfigFileNotFoundException(
            fmt::format("Specified --file not found at {}.", path.string()));
    }
    IniConfigParser ini;
    ini.read_ini_file(path);

    auto as_map = [](const IniConfigParser::Items& items) {
        return std::map<std::string, std::string>(items.begin(), items.end());
    };
    const std::vector<std::string> sections = ini.sections();
    // A single section is used whatever its host_url and env_id are; DEFAULT does not count, as
    // sections() leaves it out.
    if (sections.size() == 1)
        return as_map(ini.get_config_items_by_section(sections.front()));

    // The variable fills a gap but does not override a given value. It is written to the caller's
    // settings, so it takes part in the later merge even when no section is found.
    if (auto host_url = env("ORX_HOST_URL"); host_url && !has_text(settings.host_url)) {
        settings.host_url = host_url;
    }
    if (auto env_id = env("ORX_EXEC_ENV_ID"); env_id && !has_text(settings.env_id)) {
        settings.env_id = env_id;
    }
    if (has_text(settings.host_url) && has_text(settings.env_id)) {
        for (const std::string& section : sections) {
            // Both texts must match exactly, and the first section that does is taken. get throws
            // when neither the section nor DEFAULT has the key, which ends the search; env_id is
            // looked up only once host_url matches.
            if (ini.get(section, "host_url") == *settings.host_url &&
                ini.get(section, "env_id") == *settings.env_id) {
                return as_map(ini.get_config_items_by_section(section));
            }
        }
        throw MissingAgentSettingException(
            fmt::format("Failed finding section with the host_url: [{}] and execution env_id: "
                        "[{}] specified.",
                        *settings.host_url, *settings.env_id));
    }
    throw MissingAgentSettingException(
        fmt::format("--host-url: [{}] or --env-id: [{}] not specified",
                    python_text::str(settings.host_url), python_text::str(settings.env_id)));
}

AgentSettings Arguments::parse_keycloak_args(const AgentSettings& settings) {
    if (!settings.keycloakEnabled)
        return settings;
    AgentSettings result = settings;
    // The --server value serves as the host URL to match and merge; with_keycloak_settings later
    // reduces server to the URL's network location.
    result.host_url = result.server;

    std::map<std::string, std::string> ini;
    // A failed INI read is logged and leaves ini empty, since the other sources may supply every
    // key. The merge stands outside the try, so a key missing everywhere still reaches the caller
    // as an exception.
    try {
        ini = _parse_section_from_ini_file(result);
    } catch (const std::exception& e) {
        LOG_WARNING(logging::root(), "Error loading .ini config file. {}", e.what());
    }
    return with_keycloak_settings(
        result, merge_settings_and_env_vars(ini, parse_keycloak_env_vars(), result));
}

AgentSettings with_keycloak_settings(AgentSettings settings,
                                     const std::map<std::string, std::string>& merged) {
    auto take = [&merged](const char* key, std::optional<std::string>& field) {
        if (auto it = merged.find(key); it != merged.end())
            field = it->second;
    };
    take("host_url", settings.host_url);
    take("token_url", settings.token_url);
    take("agent_client_id", settings.agent_client_id);
    take("agent_client_secret", settings.agent_client_secret);
    take("qrt_client_id", settings.qrt_client_id);
    take("qrt_client_secret", settings.qrt_client_secret);
    take("env_id", settings.env_id);
    // env_name is a plain string, so take, which fills optional fields, cannot be used.
    if (auto it = merged.find("env_name"); it != merged.end())
        settings.env_name = it->second;
    if (merged.contains("host_url")) {
        // A host URL that does not parse leaves no scheme and no host, as an empty one does.
        const auto host_url = url::Url::try_parse(*settings.host_url);
        // The scheme decides ssl here, over the --ssl and --no-ssl flags: "https" turns it on,
        // another scheme or a URL that does not parse turns it off. host_url has a value at this
        // point because take filled it from the same key.
        settings.ssl = host_url && host_url->scheme() == "https";
        settings.server = host_url ? host_url->netloc() : "";
    }
    return settings;
}

}  // namespace orx::agent
