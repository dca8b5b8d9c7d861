// What the engine bridge is built from: the values of the engine's command line and environment.
// A plain record, built from the agent's settings in one function; read-only once built.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "settings/settings.hpp"

namespace orx::agent {

struct EngineLaunchSettings {
    std::string drive_exec;            // the engine executable
    int port = DEFAULT_VEXDRIVE_PORT;  // the drive port
    bool qrtgui = true;                // run the engine with its GUI
    std::string name;                  // the environment name
    std::string mode;                  // "DESIGN" or "RUN"
    std::string default_dir;           // the suite root folder
    std::string server;                // the server's host and port
    bool ssl = true;
    std::optional<std::string> token;  // compatibility mode's token
    bool debug_qrt = false;
    bool start_qrt = true;  // false: the engine is expected to run already
    std::vector<std::string> extra_qrt_args;
    std::string qrt_client_id;  // identity-server mode: handed to the engine in its environment
    std::string qrt_client_secret;
    bool keycloakEnabled = false;
    std::string config_file;
    std::string env_id;
};

// The bridge's settings from the agent's settings and its identity fields: the name, mode and
// suite root come from the identity. Without a name of its own the engine is told the machine's
// address ("myIPAddr").
EngineLaunchSettings engine_launch_settings(const AgentSettings& settings,
                                            const nlohmann::ordered_json& qrtIdent);

}  // namespace orx::agent
