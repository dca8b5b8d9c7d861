#include "doctor/server_checks.hpp"

#include <fmt/format.h>

#include "common/http/proxy_tunnel.hpp"
#include "common/http/url.hpp"
#include "common/logging.hpp"
#include "common/platform/platform.hpp"

namespace orx::doctor {
namespace {

// Certificates that expire sooner than this are reported as a warning.
constexpr long kExpiryWarningDays = 14;
constexpr const char* kBundleHint =
    "CURL_CA_BUNDLE (or the system's bundle) must name a readable PEM file of CA certificates";

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ", ") + logging::escape_controls(item);
    return text;
}

std::string link_url(const ServerAddress& server) {
    return (server.tls ? "wss://" : "ws://") + server.host_header + "/ttws";
}

// Where the route's settings are set, for a hint.
std::string proxy_variables(const http::ProxyRoute& route) {
    if (route.source != "environment")
        return "the system's proxy settings";
    return "https_proxy, HTTPS_PROXY, http_proxy or all_proxy";
}

// A connection the agent makes: what it reaches, the host, and the way there.
struct Way {
    std::string what;
    std::string host;
    http::ProxyRoute route;
};

std::vector<Way> ways_of(const DoctorContext& context) {
    std::vector<Way> ways;
    for (const auto& [what, url] : http_destinations(context)) {
        if (const auto parsed = url::Url::try_parse(url)) {
            ways.push_back({what, parsed->host(),
                            http::route_for(context.proxy, parsed->scheme(), parsed->host())});
        }
    }
    if (context.server)
        ways.push_back({"the WebSocket link", context.server->host, context.server_route()});
    return ways;
}

// The proxy's host and port from its URL ("http://" when it names no scheme, port 1080 when it
// names none, as libcurl takes it).
std::optional<std::pair<std::string, std::string>> proxy_endpoint(const std::string& proxy) {
    const std::string text = proxy.find("://") == std::string::npos ? "http://" + proxy : proxy;
    const auto parsed = url::Url::try_parse(text);
    if (!parsed || parsed->host().empty())
        return std::nullopt;
    std::string host = parsed->host();
    if (host.starts_with('[') && host.ends_with(']'))
        host = host.substr(1, host.size() - 2);
    return std::pair{host, parsed->port().value_or("1080")};
}

// The failure when the route's proxy cannot be reached at all; nothing when it accepts.
std::optional<CheckResult> proxy_refusing(const std::string& what, const http::ProxyRoute& route,
                                          std::chrono::milliseconds timeout) {
    const std::string fix = fmt::format(
        "correct or unset the proxy ({}), or exempt the host with "
        "NO_PROXY",
        proxy_variables(route));
    const auto endpoint = proxy_endpoint(route.proxy);
    if (!endpoint)
        return failed(fmt::format("the proxy for {} is not a URL", what), fix);
    try {
        connect_tcp(endpoint->first, endpoint->second, timeout);
    } catch (const ProbeError& e) {
        return failed(fmt::format("{} goes through the proxy {} ({}), which does not accept "
                                  "connections: {}",
                                  what, logging::escape_controls(route.masked_proxy()),
                                  route.source, e.what()),
                      fix);
    }
    return std::nullopt;
}

CheckResult judge_tls(const ServerAddress& server, const TlsFacts& facts,
                      const std::string& bundle) {
    const std::string names = joined(facts.names);
    if (facts.certificate_expired) {
        return failed(fmt::format("the server's certificate (for {}) expired {} day(s) ago", names,
                                  -facts.days_left),
                      "renew the server's certificate");
    }
    if (!facts.chain_verified) {
        return failed(fmt::format("the server's certificate (for {}) does not verify against the "
                                  "CA bundle \"{}\": {}",
                                  names, bundle, facts.chain_problem),
                      "add the CA that signed the server's certificate to that bundle, or set "
                      "CURL_CA_BUNDLE to a PEM file that holds it");
    }
    if (!facts.name_matches) {
        return failed(fmt::format("the server's certificate is for {}, not for {}", names,
                                  logging::escape_controls(server.host)),
                      "reach the server by a name its certificate holds (in -s, ORX_HOST_URL or "
                      "host_url), or give the server a certificate for this name");
    }
    const std::string about =
        fmt::format("{}, certificate for {} verified against \"{}\", expires in {} day(s)",
                    facts.protocol, names, bundle, facts.days_left);
    if (facts.days_left < kExpiryWarningDays)
        return warned(about, "renew the server's certificate before it expires");
    return passed(about);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> http_destinations(const DoctorContext& context) {
    std::vector<std::pair<std::string, std::string>> urls;
    if (context.server)
        urls.emplace_back("the server", context.server->base_url());
    const auto& token_url = context.settings.token_url;
    if (context.settings.keycloakEnabled && token_url && !token_url->empty())
        urls.emplace_back("the identity server", *token_url);
    return urls;
}

std::string tunnel_hint(const http::ProxyRoute& route, long status, const std::string& port) {
    if ((status == 407 || status == 401) && !route.has_credentials())
        return "set credentials in the proxy URL (http://user:password@host:port)";
    if (status == 407 || status == 401)
        return "correct the user name or password in the proxy URL";
    if (status >= 400 && status < 500) {
        return fmt::format(
            "ask the proxy's administrator for CONNECT to port {} to be allowed, "
            "or exempt the server's host with NO_PROXY",
            port);
    }
    if (status >= 500) {
        return "the proxy cannot reach the server: check the server's address, and ask the "
               "proxy's administrator whether the proxy may reach it";
    }
    return "check that the proxy runs and that its URL (" + proxy_variables(route) + ") is right";
}

namespace {

// A check that the proxy's refusal of the tunnel failed, in the proxy's words.
CheckResult tunnel_refused(const http::ProxyRoute& route, const http::ProxyTunnelError& error,
                           const std::string& port) {
    return failed(logging::escape_controls(error.what()), tunnel_hint(route, error.status(), port));
}

}  // namespace

CheckResult check_proxy(DoctorContext& context) {
    std::string routes;
    for (const Way& way : ways_of(context)) {
        if (way.route.proxied()) {
            if (auto refusal = proxy_refusing(way.what, way.route, context.timeout))
                return *refusal;
        }
        routes += fmt::format("{}{} {}", routes.empty() ? "" : ", ", way.what,
                              logging::escape_controls(way.route.describe(way.host)));
    }
    return passed("the agent reaches " + routes);
}

CheckResult check_dns(DoctorContext& context) {
    const ServerAddress& server = *context.server;
    const std::string host = logging::escape_controls(server.host);
    if (context.server_route().proxied())
        return not_applicable(fmt::format("the proxy resolves {}: the agent does not", host));
    std::vector<std::string> addresses;
    try {
        addresses = resolve(server.host, server.port);
    } catch (const ProbeError& e) {
        return failed(fmt::format("\"{}\" does not resolve: {}", host, e.what()),
                      "check the server's host name in -s, ORX_HOST_URL or host_url, and this "
                      "machine's name service (DNS, the hosts file)");
    }
    return passed(fmt::format("{} resolves to {}", host, joined(addresses)));
}

CheckResult check_tcp(DoctorContext& context) {
    const ServerAddress& server = *context.server;
    const http::ProxyRoute route = context.server_route();
    try {
        if (route.proxied()) {
            const http::Tunnel tunnel =
                http::open_tunnel(route, server.host, server.port, context.timeout, {});
            platform::close_socket(tunnel.socket);
            return passed(fmt::format("connected to {} through the proxy {} (CONNECT accepted)",
                                      logging::escape_controls(server.host_header),
                                      route.masked_proxy()));
        }
        const std::string address = connect_tcp(server.host, server.port, context.timeout);
        return passed("connected to " + address);
    } catch (const http::ProxyTunnelError& e) {
        return tunnel_refused(route, e, server.port);
    } catch (const ProbeError& e) {
        return failed(fmt::format("cannot connect to {}: {}",
                                  logging::escape_controls(server.host_header), e.what()),
                      "check the port in the server's URL, that the server runs, and that no "
                      "firewall blocks the way");
    }
}

CheckResult check_tls(DoctorContext& context) {
    const ServerAddress& server = *context.server;
    if (!server.tls)
        return not_applicable("the server is reached without TLS");
    const std::string bundle = platform::ca_bundle_path();
    const http::ProxyRoute route = context.server_route();
    try {
        return judge_tls(server, inspect_tls(server, bundle, context.timeout, route), bundle);
    } catch (const http::ProxyTunnelError& e) {
        return tunnel_refused(route, e, server.port);
    } catch (const CaBundleError& e) {
        return failed(e.what(), kBundleHint);
    } catch (const ProbeError& e) {
        return failed(fmt::format("no TLS with {}: {}",
                                  logging::escape_controls(server.host_header), e.what()),
                      "check that this port serves TLS (a server without TLS takes an http:// "
                      "URL, or --no-ssl in compatibility mode)");
    }
}

CheckResult check_websocket(DoctorContext& context) {
    const ServerAddress& server = *context.server;
    const std::string url = logging::escape_controls(link_url(server));
    const http::ProxyRoute route = context.server_route();
    UpgradeOutcome outcome;
    try {
        outcome = try_websocket_upgrade(server, "/ttws", platform::link_ca_bundle_path(),
                                        context.timeout, route);
    } catch (const http::ProxyTunnelError& e) {
        return tunnel_refused(route, e, server.port);
    } catch (const CaBundleError& e) {
        return failed(e.what(), kBundleHint);
    } catch (const ProbeError& e) {
        return failed(fmt::format("cannot open {}: {}", url, e.what()),
                      "check the server's address; the checks before this one name the step "
                      "that fails");
    }
    if (!outcome.upgraded) {
        return failed(fmt::format("the server refused the WebSocket upgrade on {}: {} {}", url,
                                  outcome.status, logging::escape_controls(outcome.reason)),
                      "the server, and any proxy or load balancer in front of it, must let "
                      "WebSocket upgrades through on /ttws: ask the server's administrator");
    }
    return passed("the WebSocket upgrade on " + url + " succeeded (closed without registering)");
}

}  // namespace orx::doctor
