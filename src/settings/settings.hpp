// The agent's settings: the record read once at start-up from the command line, the environment
// and, with the identity server, the INI file. `Arguments` reads them; it is not thread-safe, and
// the record it returns is read-only afterwards (safe to read from any thread).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "settings/argumentParser.hpp"
#include "settings/zunConstants.hpp"

namespace orx::agent {

struct AgentSettings {
    std::optional<std::string>
        server;  // compatibility mode: host[:port]; else derived from host_url
    int port = DEFAULT_VEXDRIVE_PORT;
    std::string driveExec;
    std::string env_name;
    bool ssl = true;
    bool qrtgui = true;
    bool debug = false;
    bool startqrt = true;
    bool designMode = false;
    std::string suiteRootFolder;
    std::optional<std::string> token;
    bool retryAuth = false;
    bool keycloakEnabled = true;
    std::string config_file;
    std::optional<std::string> env_id;
    std::optional<std::string> token_url;
    std::vector<std::string> extraQrtArgs;
    // Identity-server mode only (absent otherwise; readers treat absent as "").
    std::optional<std::string> host_url;
    std::optional<std::string> agent_client_id;
    std::optional<std::string> agent_client_secret;
    std::optional<std::string> qrt_client_id;
    std::optional<std::string> qrt_client_secret;
};

// Environment lookup: the agent passes the process environment, tests pass a map.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;
EnvLookup process_environment();
EnvLookup environment_from(std::map<std::string, std::string> variables);

// Arguments before "--" that are no agent option: "Invalid argument(s): ['--bogus']".
struct InvalidArgumentsError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct MissingAgentSettingException : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The INI file named by --file is not a regular file.
struct ConfigFileNotFoundException : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The token file named by --token-file cannot be used: missing, not a regular file, readable
// by others, or empty. The message names the file, never its content.
struct TokenFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
inline constexpr size_t kMaxTokenFileBytes = 64 * 1024;

// The compatibility-mode token, so that it need not stand on the command line: `token` (from
// --token) when given, else the content of `token_file` (--token-file; blanks and line ends
// around it dropped), else ORX_TOKEN; absent when none is given. Throws TokenFileError.
std::optional<std::string> compatibility_token(const std::optional<std::string>& token,
                                               const std::optional<std::string>& token_file,
                                               const EnvLookup& env);

// What orx-agent --version prints: the build's version and revision, the libraries' versions,
// and the agent's version as its start-up line shows it.
std::string agent_version_text();

// The identity-server settings, in merge order, with their environment variables.
struct KeycloakKey {
    const char* key;
    const char* env_var;
};
inline constexpr KeycloakKey KEYCLOAK_KEYS[] = {
    {"host_url", "ORX_HOST_URL"},
    {"token_url", "ORX_TOKEN_URL"},
    {"agent_client_id", "ORX_AGENT_CLIENT_ID"},
    {"agent_client_secret", "ORX_AGENT_CLIENT_SECRET"},
    {"qrt_client_id", "ORX_QRT_CLIENT_ID"},
    {"qrt_client_secret", "ORX_QRT_CLIENT_SECRET"},
    {"env_id", "ORX_EXEC_ENV_ID"},
    {"env_name", "ORX_EXEC_ENV_NAME"},
};

// The given keys merged with the precedence command line, environment, INI file (a warning when
// two of them give one). Throws MissingAgentSettingException for a key found nowhere.
std::map<std::string, std::string> merge_settings(
    std::span<const KeycloakKey> keys, const std::map<std::string, std::string>& ini,
    const std::map<std::string, std::optional<std::string>>& env,
    const std::map<std::string, std::optional<std::string>>& cli);

// The record with the merged identity-server settings laid over it (only the keys the map
// holds), and, when it holds the host URL, `ssl` and `server` derived from it.
AgentSettings with_keycloak_settings(AgentSettings settings,
                                     const std::map<std::string, std::string>& merged);

// Where a --file value points: "~" expanded, else made absolute and resolved.
std::filesystem::path config_file_location(const std::string& config_file, const EnvLookup& env);

// The section of the INI file at settings.config_file that applies: the only one, else the one
// whose host_url and env_id are the settings' (filled from ORX_HOST_URL and ORX_EXEC_ENV_ID when
// not given). Throws on every failure.
std::map<std::string, std::string> read_ini_section(AgentSettings& settings, const EnvLookup& env);

class Arguments {
  public:
    // `args` is the command line without the program name.
    explicit Arguments(std::vector<std::string> args, EnvLookup env = process_environment());

    // The record without the identity-server fields. Throws ArgumentParserExit (help, syntax
    // errors) and InvalidArgumentsError.
    AgentSettings parse_args();

    // Identity-server mode: the record with the eight merged settings laid over it, and `ssl` and
    // `server` derived from the host URL. Compatibility mode: the record unchanged. Throws
    // MissingAgentSettingException when a setting is found nowhere; INI problems are logged as a
    // warning and leave the INI file out.
    AgentSettings parse_keycloak_args(const AgentSettings& settings);

    // The eight identity-server keys with their environment values (absent when not set).
    std::map<std::string, std::optional<std::string>> parse_keycloak_env_vars();

    // The eight keys merged with the precedence command line, environment, INI file.
    std::map<std::string, std::string> merge_settings_and_env_vars(
        const std::map<std::string, std::string>& ini,
        const std::map<std::string, std::optional<std::string>>& env,
        const AgentSettings& settings);

    // The INI section this agent uses. May fill `host_url` and `env_id` from the environment
    // when the file has several sections. Throws on every failure.
    std::map<std::string, std::string> _parse_section_from_ini_file(AgentSettings& settings);

    // The help text laid out for the given text width.
    std::string format_help(int width) const { return parser_.format_help(width); }

  private:
    int text_width() const;

    std::vector<std::string> args_;
    EnvLookup env_;
    ArgumentParser parser_;
};

}  // namespace orx::agent
