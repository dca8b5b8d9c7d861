#include "doctor/server_checks.hpp"

#include <fmt/format.h>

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

CheckResult check_proxy(DoctorContext& context) {
    std::string routes;
    for (const auto& [what, url] : http_destinations(context)) {
        const auto use = proxy_for(url, context.env);
        routes += routes.empty() ? "" : ", ";
        if (!use) {
            routes += what + " directly";
            continue;
        }
        const std::string fix =
            fmt::format("correct or unset {}, or exempt the host with no_proxy", use->variable);
        if (use->host.empty())
            return failed(fmt::format("{} does not name a proxy URL", use->variable), fix);
        try {
            connect_tcp(use->host, use->port, context.timeout);
        } catch (const ProbeError& e) {
            return failed(fmt::format("{} goes through the proxy {} (from {}), which does not "
                                      "accept connections: {}",
                                      what, use->display, use->variable, e.what()),
                          fix);
        }
        routes +=
            fmt::format("{} through the proxy {} (from {})", what, use->display, use->variable);
    }
    return passed("HTTP requests reach " + routes + "; the WebSocket link connects directly");
}

CheckResult check_dns(DoctorContext& context) {
    const ServerAddress& server = *context.server;
    const std::string host = logging::escape_controls(server.host);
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
    try {
        const std::string address = connect_tcp(server.host, server.port, context.timeout);
        return passed("connected to " + address);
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
    try {
        return judge_tls(server, inspect_tls(server, bundle, context.timeout), bundle);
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
    UpgradeOutcome outcome;
    try {
        outcome = try_websocket_upgrade(server, "/ttws", platform::link_ca_bundle_path(),
                                        context.timeout);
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
