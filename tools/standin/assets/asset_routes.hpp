// The REST endpoints of the stand-in asset service as one table: a method and a path pattern below
// "/asset_manager/api/v1" ("assets/{asset}/versions/{version}", each "{name}" one segment), whether
// it needs a token, and the handler that answers it from the AssetStore. A path that no pattern
// fits answers 404; a path that fits with another method, 405.
//
// The table is constant; handlers throw ServiceRefusal for a refusal. Safe from any thread.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "standin/assets/asset_store.hpp"
#include "standin/identity/identity_service.hpp"
#include "standin/server/standin_server.hpp"

namespace orx::standin {

// One request as a route's handler sees it.
struct RouteCall {
    const HttpRequest& request;
    const Caller* caller;                       // null for a route that needs no token
    std::map<std::string, std::string> params;  // the "{name}" segments of the pattern

    const std::string& param(const std::string& name) const { return params.at(name); }
};

struct AssetRoute {
    std::string_view method;
    std::string_view pattern;
    bool needs_token;
    HttpResponse (*answer)(AssetStore& store, const RouteCall& call);
};

// Every endpoint of the service.
std::span<const AssetRoute> asset_routes();

// The routes whose pattern fits the path (percent-decoded segments), and among them the one of
// the method.
struct RouteMatch {
    bool path_known = false;
    bool needs_token = true;  // of the path's routes
    const AssetRoute* route = nullptr;
    std::map<std::string, std::string> params;
};

RouteMatch match_route(std::span<const AssetRoute> routes, std::string_view method,
                       const std::vector<std::string>& segments);

// A Problem body ("application/problem+json") with the status's reason as its title.
HttpResponse problem(int status, const std::string& type, const std::string& detail);

}  // namespace orx::standin
