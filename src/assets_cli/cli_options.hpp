// The command line of orx-assets: the agent's connection options (server, TLS, compatibility
// mode with its token, or the identity-server client credentials from the command line, the
// environment and the agent's INI file), the output switches, the assets folder, then a command
// with its arguments. Not thread-safe; parse once at start.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "settings/settings.hpp"

namespace orx::assets_cli {

// How the tool reaches the asset service and proves who it is.
struct Connection {
    std::string server;  // host[:port]
    bool ssl = true;
    bool compatibility_mode = false;
    std::optional<std::string> token;  // compatibility mode: the bearer token
    // Identity-server mode: the client-credentials grant.
    std::string token_url;
    std::string client_id;
    std::string client_secret;
};

struct Invocation {
    Connection connection;
    bool json = false;
    bool debug = false;
    std::filesystem::path assets_dir;  // the folder that holds one folder per asset
    std::string command;
    std::vector<std::string> arguments;  // the command's own, parsed by the command
};

// A command line that names no command, an unknown one, or arguments a command does not take.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The agent's settings that are missing or cannot be used (no server, no token, no client).
struct ConnectionSettingsError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// `args` is the command line without the program name. Throws agent::ArgumentParserExit (help:
// status 0 with the text for stdout; a syntax error: status 2), UsageError,
// ConnectionSettingsError and agent::MissingAgentSettingException.
Invocation parse_invocation(const std::vector<std::string>& args, const agent::EnvLookup& env,
                            int text_width = 78);

// The help of the whole tool: options, then every command with its arguments.
std::string help_text(const agent::EnvLookup& env, int text_width = 78);

}  // namespace orx::assets_cli
