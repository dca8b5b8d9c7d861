// The one decision of which proxy, if any, carries a connection: the token check, the identity
// server, the REST calls, the file transfers and the WebSocket link all ask route_for. The
// conventional variables are read as libcurl reads them; on Windows, when none names a proxy, the
// user's system proxy settings serve instead. Pure functions and plain values; safe from any
// thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/platform/system_proxy.hpp"

namespace orx::http {

// The proxy variables of a process, each already resolved to the spelling that counts.
struct ProxySettings {
    std::string https_proxy;  // https and wss: https_proxy, else HTTPS_PROXY
    std::string http_proxy;   // http and ws: http_proxy (lower case only)
    std::string all_proxy;    // any scheme whose own is empty: all_proxy, else ALL_PROXY
    std::string no_proxy;     // no_proxy, else NO_PROXY
    // Where they came from, for the log: "environment" or "system settings".
    std::string source = "environment";

    bool names_a_proxy() const {
        return !https_proxy.empty() || !http_proxy.empty() || !all_proxy.empty();
    }

    // The settings that the variables give; an empty variable counts as unset.
    static ProxySettings from_environment(
        const std::function<std::optional<std::string>(const std::string&)>& env);
    // The settings of this process: its environment; on Windows, when the environment names no
    // proxy, the user's system settings (read once per process).
    static ProxySettings of_process();
};

// The settings that a system configuration amounts to. "*.name" in the bypass list becomes the
// suffix ".name", "<local>" the plain names without a dot (kept as "<local>").
ProxySettings settings_from_system(const platform::SystemProxyConfig& config);

// Whether the NO_PROXY list names the host. The list is separated by commas or blanks; an entry
// is "*" (every host), a name matching that host and every host below it (with or without a
// leading dot; a trailing dot is ignored; case-insensitive), an IPv4 or IPv6 address, or a CIDR
// range ("10.0.0.0/8", "fd00::/8"). An address host matches only address entries: a name is
// never resolved. "<local>" matches host names without a dot.
bool no_proxy_matches(std::string_view no_proxy, std::string_view host);

struct ProxyRoute {
    enum class Kind {
        Direct,        // no proxy is configured for the scheme
        NoProxyMatch,  // a proxy is configured, but NO_PROXY names the host
        Proxy,
    };
    Kind kind = Kind::Direct;
    // The proxy's URL as configured (user info included: never log it, see masked_proxy()).
    std::string proxy;
    std::string source;  // of the settings

    bool proxied() const { return kind == Kind::Proxy; }
    // The proxy's URL with its user info shown as "***" (a URL without user info as it is).
    std::string masked_proxy() const;
    // Whether the proxy's URL carries a user name.
    bool has_credentials() const;
    // One phrase for the log: "through the proxy http://***@host:3128 (environment)",
    // "directly (NO_PROXY names host)" or "directly".
    std::string describe(std::string_view host) const;
};

// The route of a connection of this scheme ("http", "https", "ws", "wss"; another scheme takes
// all_proxy only) to this host (an IPv6 address with or without brackets).
ProxyRoute route_for(const ProxySettings& settings, std::string_view scheme, std::string_view host);

// The proxy URL with any user info replaced by "***".
std::string mask_user_info(std::string_view proxy_url);

// The text with the proxy's user info and password, wherever they occur, replaced by "***":
// for error texts that quote what a library said.
std::string redact_credentials(std::string text, std::string_view proxy_url);

// Logs the route to the host once per process (at info level, on the root logger): the first
// request to a host says which way it goes; later ones on the same way say nothing.
void note_route_once(const ProxyRoute& route, std::string_view host);

}  // namespace orx::http
