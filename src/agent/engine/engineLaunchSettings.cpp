/*
 * Gathers the engine's launch values from the agent's settings and its identity fields into a
 * record of copies, so later changes to either do not reach it. Optional settings that are absent
 * become empty text, except the token, which stays optional.
 */
#include "agent/engine/engineLaunchSettings.hpp"

namespace orx::agent {

EngineLaunchSettings engine_launch_settings(const AgentSettings& s,
                                            const nlohmann::ordered_json& qrtIdent) {
    // The presence of "agentName" decides, not its content: an empty name is kept and not replaced
    // by the address.
    const char* name_key = qrtIdent.contains("agentName") ? "agentName" : "myIPAddr";
    return EngineLaunchSettings{
        .drive_exec = s.driveExec,
        .port = s.port,
        .qrtgui = s.qrtgui,
        .name = qrtIdent.value(name_key, std::string()),
        .mode = qrtIdent.value("executionMode", std::string()),
        .default_dir = qrtIdent.value("suiteRootFolder", std::string()),
        .server = s.server.value_or(""),
        .ssl = s.ssl,
        .token = s.token,
        .debug_qrt = s.debug,
        .start_qrt = s.startqrt,
        .extra_qrt_args = s.extraQrtArgs,
        .qrt_client_id = s.qrt_client_id.value_or(""),
        .qrt_client_secret = s.qrt_client_secret.value_or(""),
        .keycloakEnabled = s.keycloakEnabled,
        .config_file = s.config_file,
        .env_id = s.env_id.value_or(""),
    };
}

}  // namespace orx::agent
