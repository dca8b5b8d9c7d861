#include "common/http/proxy_tunnel.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "common/async/async_task.hpp"
#include "common/http/curl_handle.hpp"
#include "common/platform/platform.hpp"
#include "common/platform/system_proxy.hpp"

namespace orx::http {
namespace {

// What the tunnel's handle learns: the proxy's status line, and the socket once it is handed
// over (libcurl then must not close it).
struct TunnelState {
    std::string status_line;
    curl_socket_t handed = CURL_SOCKET_BAD;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<TunnelState*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.remove_suffix(1);
        state->status_line = std::string(line);
    }
    return size * count;
}

int on_close_socket(void* user, curl_socket_t socket) {
    if (socket != static_cast<TunnelState*>(user)->handed)
        platform::close_socket(static_cast<std::intptr_t>(socket));
    return 0;
}

bool is_ipv6(const char* address) {
    return address && std::string_view(address).find(':') != std::string_view::npos;
}

[[noreturn]] void fail(const ProxyRoute& route, const std::string& host, const std::string& port,
                       CURLcode code, const CurlEasy& easy, const TunnelState& state,
                       std::chrono::milliseconds timeout) {
    // The status of the proxy's last answer (libcurl's connect code keeps the first one of an
    // authentication exchange).
    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_HTTP_CONNECTCODE, &status);
    if (const size_t space = state.status_line.find(' '); space != std::string::npos)
        status = std::strtol(state.status_line.c_str() + space + 1, nullptr, 10);
    const std::string proxy = route.masked_proxy();
    const std::string target = fmt::format("{}:{}", host, port);
    if (status >= 300)
        throw ProxyTunnelError(proxy_refusal(route, target, state.status_line, status), status);
    const std::string detail = redact_credentials(easy.error_text(code), route.proxy);
    if (code == CURLE_OPERATION_TIMEDOUT) {
        throw ProxyTunnelError(fmt::format("The proxy {} did not open the tunnel to {} within {} "
                                           "ms: {}",
                                           proxy, target, timeout.count(), detail),
                               0);
    }
    if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_PROXY) {
        throw ProxyTunnelError(fmt::format("Cannot reach the proxy {}: {}", proxy, detail), 0);
    }
    throw ProxyTunnelError(
        fmt::format("The tunnel through the proxy {} to {} failed: {}", proxy, target, detail),
        status);
}

}  // namespace

std::string proxy_refusal(const ProxyRoute& route, const std::string& target,
                          const std::string& status_line, long status) {
    std::string message = fmt::format("The proxy {} refused the tunnel to {}: {}",
                                      route.masked_proxy(), target, status_line);
    // Some proxies answer credentials they refuse with 401 instead of 407.
    if (status == 407 && !route.has_credentials()) {
        message +=
            "; it asks for credentials and its URL gives none "
            "(http://user:password@host:port)";
    } else if ((status == 407 || status == 401) && route.has_credentials()) {
        message += "; it did not accept the credentials of its URL";
    }
    return message;
}

Tunnel open_tunnel(const ProxyRoute& route, const std::string& host, const std::string& port,
                   std::chrono::milliseconds timeout, std::stop_token stop) {
    if (!route.proxied())
        throw std::logic_error("open_tunnel needs a proxy");
    const std::string scheme = route.proxy.substr(0, route.proxy.find("://"));
    if (route.proxy.find("://") != std::string::npos && scheme != "http" &&
        !scheme.starts_with("socks")) {
        throw ProxyTunnelError(fmt::format("The proxy {} cannot carry the link: only http:// and "
                                           "socks proxies can",
                                           route.masked_proxy()),
                               0);
    }
    CurlEasy easy;
    TunnelState state;
    // libcurl only connects (CONNECT_ONLY): the URL names the server's host and port, and its
    // scheme is http so that libcurl itself starts no TLS inside the tunnel.
    const std::string authority = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    const std::string url = fmt::format("http://{}:{}/", authority, port);
    easy.set(CURLOPT_NOSIGNAL, 1L);
    easy.set(CURLOPT_URL, url.c_str());
    easy.set(CURLOPT_PROTOCOLS_STR, "http");
    easy.set_proxy(route, platform::ca_bundle_path(), true);
    easy.set(CURLOPT_HTTPPROXYTUNNEL, 1L);
    easy.set(CURLOPT_CONNECT_ONLY, 1L);
    easy.set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
    easy.set(CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    easy.set(CURLOPT_HEADERFUNCTION, &on_header);
    easy.set(CURLOPT_HEADERDATA, &state);
    easy.set(CURLOPT_CLOSESOCKETFUNCTION, &on_close_socket);
    easy.set(CURLOPT_CLOSESOCKETDATA, &state);
    Tunnel tunnel;
    const CURLcode code = easy.perform(stop, [&](CURLcode result) {
        if (result != CURLE_OK)
            return;
        curl_socket_t socket = CURL_SOCKET_BAD;
        char* proxy_address = nullptr;
        if (curl_easy_getinfo(easy.get(), CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK ||
            socket == CURL_SOCKET_BAD) {
            return;
        }
        curl_easy_getinfo(easy.get(), CURLINFO_PRIMARY_IP, &proxy_address);
        state.handed = socket;
        tunnel.socket = static_cast<std::intptr_t>(socket);
        tunnel.ipv6 = is_ipv6(proxy_address);
    });
    if (stop.stop_requested()) {
        if (state.handed != CURL_SOCKET_BAD)
            platform::close_socket(tunnel.socket);
        throw TaskCancelled();
    }
    if (code != CURLE_OK)
        fail(route, host, port, code, easy, state, timeout);
    if (state.handed == CURL_SOCKET_BAD) {
        throw ProxyTunnelError(fmt::format("The proxy {} opened no connection to {}:{}",
                                           route.masked_proxy(), host, port),
                               0);
    }
    return tunnel;
}

}  // namespace orx::http
