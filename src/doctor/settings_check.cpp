#include "doctor/settings_check.hpp"

#include <fmt/format.h>

#include "common/logging.hpp"
#include "settings/argumentParser.hpp"
#include "settings/limits.hpp"

namespace orx::doctor {
namespace {

// Stands in for a setting found nowhere, so that the agent's merge goes on to the next key.
constexpr const char* kPlaceholder = "\x01missing";

std::string last_line(const std::string& text) {
    std::string trimmed = text;
    while (!trimmed.empty() && trimmed.back() == '\n')
        trimmed.pop_back();
    const size_t start = trimmed.rfind('\n');
    return start == std::string::npos ? trimmed : trimmed.substr(start + 1);
}

// The agent's merge of the identity-server settings, asked again with each key it found nowhere
// filled in, so that every missing key is known at once.
void merge_identity_settings(agent::Arguments& arguments, DoctorContext& context,
                             std::string& ini_problem) {
    agent::AgentSettings settings = context.settings;
    settings.host_url = settings.server;
    std::map<std::string, std::string> ini;
    try {
        ini = arguments._parse_section_from_ini_file(settings);
    } catch (const std::exception& e) {
        ini_problem = e.what();
    }
    const auto env = arguments.parse_keycloak_env_vars();
    std::map<std::string, std::string> merged;
    for (;;) {
        try {
            merged = arguments.merge_settings_and_env_vars(ini, env, settings);
            break;
        } catch (const agent::MissingAgentSettingException& e) {
            // "[key] not found in CLI args, env vars, or config file."
            const std::string text = e.what();
            const std::string key = text.substr(1, text.find(']') - 1);
            if (context.lacks(key))
                throw;
            context.missing.push_back(key);
            ini[key] = kPlaceholder;
        }
    }
    std::erase_if(merged, [](const auto& entry) { return entry.second == kPlaceholder; });
    context.settings = agent::with_keycloak_settings(settings, merged);
}

std::string where_to_set(const std::string& key) {
    if (key == "token")
        return "--token TOKEN";
    if (key == "server")
        return "the server with -s, ORX_HOST_URL or host_url (https://HOST[:PORT]; HOST[:PORT] "
               "in compatibility mode)";
    for (const agent::KeycloakKey& k : agent::KEYCLOAK_KEYS) {
        if (key == k.key)
            return fmt::format("{} in the INI file or {}", k.key, k.env_var);
    }
    return key;
}

std::string environment_problem(const DoctorContext& context) {
    const auto level = context.env("AGENT_LOG_LEVEL");
    if (level && !context.settings.debug && !logging::level_from_name(*level)) {
        return fmt::format("AGENT_LOG_LEVEL \"{}\" is not a level name",
                           logging::escape_controls(*level));
    }
    try {
        agent::link_limits_from_environment();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

std::string summary(const DoctorContext& context, const std::string& ini_problem) {
    const agent::AgentSettings& s = context.settings;
    const std::string mode = s.designMode ? "DESIGN" : "RUN";
    if (!s.keycloakEnabled) {
        return fmt::format("compatibility mode, {} mode, server {} {}", mode, s.server.value_or(""),
                           s.ssl ? "over TLS" : "without TLS");
    }
    std::string text = fmt::format(
        "identity-server mode, {} mode, server {}, environment {} ({}), client {}", mode,
        s.host_url.value_or(""), s.env_id.value_or(""), s.env_name, s.agent_client_id.value_or(""));
    if (!ini_problem.empty())
        text += "; no INI file used: " + ini_problem;
    return text;
}

}  // namespace

CheckResult check_settings(const std::vector<std::string>& args, DoctorContext& context) {
    agent::Arguments arguments(args, context.env);
    try {
        context.settings = arguments.parse_args();
    } catch (const agent::ArgumentParserExit& e) {
        return failed("the command line does not parse: " + last_line(e.text),
                      "correct the option it names (orx-agent --help lists them)");
    } catch (const agent::InvalidArgumentsError& e) {
        return failed(e.what(),
                      "leave out what the agent does not take, or put engine "
                      "arguments after --");
    }
    context.parsed = true;
    std::string ini_problem;
    if (context.settings.keycloakEnabled)
        merge_identity_settings(arguments, context, ini_problem);
    else if (!context.settings.token || context.settings.token->empty())
        context.missing.push_back("token");
    if (!context.lacks("host_url")) {
        context.server = server_address(context.settings.server.value_or(""), context.settings.ssl);
        if (!context.server)
            context.missing.push_back("server");
    }
    if (!context.missing.empty()) {
        std::string names;
        std::string hints;
        for (const std::string& key : context.missing) {
            names += (names.empty() ? "" : ", ") + ("[" + key + "]");
            hints += (hints.empty() ? "set " : "; ") + where_to_set(key);
        }
        std::string detail = "not found in CLI args, env vars, or config file: " + names;
        if (!ini_problem.empty())
            detail += " (INI file not used: " + ini_problem + ")";
        return failed(detail, hints);
    }
    if (const std::string problem = environment_problem(context); !problem.empty())
        return failed(problem, "correct or unset the variable; README lists the values it takes");
    return passed(summary(context, ini_problem));
}

}  // namespace orx::doctor
