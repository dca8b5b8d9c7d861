// The network steps the agent takes to reach its server, one at a time, each with a time limit,
// so that a diagnosis can say which one fails: name look-up, TCP connection, TLS handshake (with
// the certificate's chain, names and expiry read apart), and the WebSocket upgrade. Every call
// runs on the calling thread with an I/O context of its own; safe from any thread. Given a route
// through a proxy, a step opens the agent's tunnel (http::open_tunnel) and works inside it; the
// proxy's refusal then comes as http::ProxyTunnelError.
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/http/proxy.hpp"

namespace orx::doctor {

// A step that did not complete: the text says why in the network library's words.
struct ProbeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The CA bundle cannot be read as PEM certificates.
struct CaBundleError : ProbeError {
    using ProbeError::ProbeError;
};

// Where a server is reached: host without brackets, port, whether TLS is used, and the host
// with its port as the URL writes it (for the Host header).
struct ServerAddress {
    std::string host;
    std::string port;
    bool tls = false;
    std::string host_header;

    // "https://host:port" or "http://host:port".
    std::string base_url() const;
};

// The address of "scheme://" + host_and_port ("https" with tls). Nothing when it does not parse.
std::optional<ServerAddress> server_address(const std::string& host_and_port, bool tls);

// The host's addresses as text, in the resolver's order, without repeats. Throws ProbeError.
std::vector<std::string> resolve(const std::string& host, const std::string& port);

// Connects to the first address of the host that accepts, and closes again; returns that
// address ("127.0.0.1:443"). Throws ProbeError.
std::string connect_tcp(const std::string& host, const std::string& port,
                        std::chrono::milliseconds timeout);

struct TlsFacts {
    bool chain_verified = false;
    std::string chain_problem;         // OpenSSL's words when the chain did not verify
    bool certificate_expired = false;  // among the chain problems
    bool name_matches = false;         // the leaf certificate names the host
    std::vector<std::string> names;    // DNS and IP names of the leaf (its CN when it has none)
    long days_left = 0;                // until the leaf's notAfter (negative once past)
    std::string protocol;              // "TLSv1.3"
};

// Completes a TLS handshake without refusing any certificate, then judges the server's
// certificate against the CA bundle and the host name apart. Throws CaBundleError,
// http::ProxyTunnelError, or ProbeError when no handshake takes place.
TlsFacts inspect_tls(const ServerAddress& server, const std::string& ca_bundle,
                     std::chrono::milliseconds timeout, const http::ProxyRoute& route);

struct UpgradeOutcome {
    bool upgraded = false;
    int status = 0;      // the HTTP status of a refused upgrade
    std::string reason;  // its reason phrase
};

// Opens the WebSocket at `path` as the agent does (TLS verified against the bundle and the host
// name), then closes it with a normal closure without sending any message. Throws CaBundleError,
// http::ProxyTunnelError, or ProbeError when the connection, the TLS handshake or the upgrade's
// exchange fails.
UpgradeOutcome try_websocket_upgrade(const ServerAddress& server, const std::string& path,
                                     const std::string& ca_bundle,
                                     std::chrono::milliseconds timeout,
                                     const http::ProxyRoute& route);

}  // namespace orx::doctor
