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

#include "common/http/proxy.hpp"
#include "doctor/network_probe.hpp"
#include "settings/settings.hpp"
#include "utils/auth/authenticator.hpp"

namespace orx::doctor {

using agent::EnvLookup;

struct DoctorContext {
    EnvLookup env;
    // The proxy settings the agent's connections take.
    http::ProxySettings proxy;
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

    // The way of the server's connections (the link and its HTTP requests take the same one).
    http::ProxyRoute server_route() const {
        if (!server)
            return {};
        return http::route_for(proxy, server->tls ? "wss" : "ws", server->host);
    }

    bool lacks(const std::string& key) const {
        return std::find(missing.begin(), missing.end(), key) != missing.end();
    }
};

}  // namespace orx::doctor
