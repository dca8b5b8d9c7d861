// PROVISIONAL: replaced by the settings module.
#pragma once
#include <optional>
#include <string>
#include <vector>
namespace orx::agent {
// Optional fields tell unset from empty, but the start-up checks treat both as missing. Which
// credentials are needed depends on keycloakEnabled: the four client ids and secrets when true,
// the token when false.
struct AgentSettings {
    std::optional<std::string> server; int port = 5400; std::string driveExec; std::string env_name;
    bool ssl = true, qrtgui = true, debug = false, startqrt = true, designMode = false; std::string suiteRootFolder;
    std::optional<std::string> token; bool retryAuth = false, keycloakEnabled = true; std::string config_file;
    std::optional<std::string> env_id, token_url; std::vector<std::string> extraQrtArgs;
    std::optional<std::string> host_url, agent_client_id, agent_client_secret, qrt_client_id, qrt_client_secret;
};
}
