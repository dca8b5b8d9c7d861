// The checks of the way to the server, in the order the agent takes it: the proxy its HTTP
// requests and its link use (when there is one, the connection, TLS and the upgrade are checked
// inside the proxy's tunnel, as the agent opens it), the name look-up, the TCP connection, TLS
// (chain, name, expiry), and the WebSocket upgrade on "/ttws"; then what the server does with the
// agent's token: the token itself (identity server or legacy claims), "/ai/auth" and the asset
// service's ping.
#pragma once

#include "doctor/check_result.hpp"
#include "doctor/doctor_context.hpp"

namespace orx::doctor {

CheckResult check_proxy(DoctorContext& context);
CheckResult check_dns(DoctorContext& context);
CheckResult check_tcp(DoctorContext& context);
CheckResult check_tls(DoctorContext& context);
CheckResult check_websocket(DoctorContext& context);

CheckResult check_token(DoctorContext& context);
CheckResult check_auth(DoctorContext& context);
CheckResult check_assets(DoctorContext& context);

// The URLs the agent's HTTP requests go to: the server, and the identity server's token
// endpoint in identity-server mode.
std::vector<std::pair<std::string, std::string>> http_destinations(const DoctorContext& context);

// What to do about a proxy that did not open the tunnel to the server's port: `status` is its
// answer to CONNECT (0 when there was none).
std::string tunnel_hint(const http::ProxyRoute& route, long status, const std::string& port);

}  // namespace orx::doctor
