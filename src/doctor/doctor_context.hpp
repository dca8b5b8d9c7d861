// What the checks of one diagnosis share: the agent's settings as far as they could be read,
// and what earlier checks found (the token and the Authenticator that got it). One diagnosis runs
// on one thread; nothing here is shared between threads.
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "settings/settings.hpp"
#include "doctor/network_probe.hpp"
#include "doctor/proxy_use.hpp"
#include "utils/auth/authenticator.hpp"

namespace orx::doctor {

struct DoctorContext {
    EnvLookup env;
    // The command line was read (the settings below are meaningful).
    bool parsed = false;
    agent::AgentSettings settings;
    // Settings found nowhere: identity-server keys ("agent_client_secret"), "token", "server".
    std::vector<std::string> missing;
    std::optional<ServerAddress> server;
    // The time limit of each network step.
    std::chrono::milliseconds timeout{10'000};
    // Found by the token check; the token is never shown.
    std::shared_ptr<utils::Authenticator> authenticator;
    std::string token;

    bool lacks(const std::string& key) const {
        return std::find(missing.begin(), missing.end(), key) != missing.end();
    }
};

}  // namespace orx::doctor
