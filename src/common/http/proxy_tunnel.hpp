// A TCP connection to a server through a proxy, opened by libcurl and handed over as a plain
// socket: an HTTP CONNECT tunnel for an http:// proxy (with any authentication method libcurl has,
// the credentials taken from the proxy's URL), the SOCKS handshake for a socks5h:// one. What
// then goes through it (TLS to the server, a WebSocket) is the caller's. Stateless; safe from any
// thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <stop_token>
#include <string>

#include "common/http/proxy.hpp"

namespace orx::http {

// An open tunnel: the socket is the caller's to use and to close.
struct Tunnel {
    std::intptr_t socket = -1;
    bool ipv6 = false;  // the family of the connection to the proxy
};

// The proxy refused the tunnel, could not be reached, or did not open it in time. The text names
// the proxy with its user info masked and quotes the proxy's status line when it answered; no
// credential is ever part of it.
class ProxyTunnelError : public std::runtime_error {
  public:
    ProxyTunnelError(const std::string& message, long status)
        : std::runtime_error(message), status_(status) {}
    // The status of the proxy's answer to CONNECT; 0 when there was none.
    long status() const { return status_; }

  private:
    long status_;
};

// "The proxy <masked URL> refused the tunnel to <target>: <status line>", with the reason when
// the refusal is about credentials (none in the URL, or those of the URL refused).
std::string proxy_refusal(const ProxyRoute& route, const std::string& target,
                          const std::string& status_line, long status);

// Opens the tunnel to host:port (host without brackets) through the route's proxy, within the
// timeout (connecting, authenticating and the proxy's answer together). A stop request on the
// token ends the attempt at once with TaskCancelled. Throws ProxyTunnelError, and std::logic_error
// when the route has no proxy.
Tunnel open_tunnel(const ProxyRoute& route, const std::string& host, const std::string& port,
                   std::chrono::milliseconds timeout, std::stop_token stop);

}  // namespace orx::http
