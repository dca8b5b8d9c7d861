/*
 * Performs single network steps and reports what happened: looking up a name, opening a TCP
 * connection, inspecting the certificate and trying a WebSocket upgrade. Each probe builds its own
 * io_context and runs it on the calling thread until the step ends, so callers see plain blocking
 * functions. With TLS, both server probes load the CA bundle, open the route directly or through
 * the proxy and shake hands, then read the facts or send the upgrade. A step that fails throws,
 * while a declined upgrade is an answer and is returned.
 */
#include "doctor/network_probe.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "common/http/proxy_tunnel.hpp"
#include "common/http/url.hpp"
#include "common/platform/platform.hpp"

namespace orx::doctor {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct GeneralNamesFree {
    void operator()(GENERAL_NAMES* names) const { GENERAL_NAMES_free(names); }
};

// Runs the context until the step started on it has completed (or its time limit ended it).
void run(asio::io_context& ioc) {
    // A context that has run out of work is stopped, and run() would return at once; without
    // restart() the second step on the same context, such as the handshake after the connect,
    // would not happen.
    ioc.restart();
    ioc.run();
}

std::string endpoint_text(const tcp::endpoint& endpoint) {
    const auto address = endpoint.address();
    const std::string host =
        address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    return host + ":" + std::to_string(endpoint.port());
}

// Resolves and connects the stream to the first address that accepts; returns that address.
tcp::endpoint open_stream(asio::io_context& ioc, beast::tcp_stream& stream, const std::string& host,
                          const std::string& port, std::chrono::milliseconds timeout) {
    tcp::resolver resolver(ioc);
    beast::error_code ec;
    // This lookup blocks and lies outside the time limit, which starts only once the addresses are
    // known.
    const auto results = resolver.resolve(host, port, ec);
    if (ec)
        throw ProbeError("the name does not resolve: " + ec.message());
    stream.expires_after(timeout);
    tcp::endpoint connected;
    // Beast applies the stream's time limit to asynchronous operations only, hence a handler and
    // run() for what is a blocking step. The handler writes to locals by reference, which holds
    // because run() returns only after it was called.
    stream.async_connect(results, [&](beast::error_code e, const tcp::endpoint& endpoint) {
        ec = e;
        connected = endpoint;
    });
    run(ioc);
    if (ec)
        throw ProbeError(ec.message());
    return connected;
}

// Puts the stream on a tunnel to host:port through the route's proxy, as the agent's link does.
void open_tunnel_stream(beast::tcp_stream& stream, const http::ProxyRoute& route,
                        const std::string& host, const std::string& port,
                        std::chrono::milliseconds timeout) {
    const http::Tunnel tunnel = http::open_tunnel(route, host, port, timeout, {});
    beast::error_code ec;
    // assign takes the raw socket over and must be told its address family. Until it succeeds the
    // socket still belongs to this function, which therefore closes it on an error.
    stream.socket().assign(tunnel.ipv6 ? tcp::v6() : tcp::v4(),
                           static_cast<tcp::socket::native_handle_type>(tunnel.socket), ec);
    if (ec) {
        platform::close_socket(tunnel.socket);
        throw ProbeError("the tunnel's socket cannot be used: " + ec.message());
    }
    // The time limit of what follows inside the tunnel, as a direct connection's runs on.
    stream.expires_after(timeout);
}

// The connection to the server: directly, or through the route's proxy.
void open_route(asio::io_context& ioc, beast::tcp_stream& stream, const ServerAddress& server,
                std::chrono::milliseconds timeout, const http::ProxyRoute& route) {
    if (route.proxied())
        open_tunnel_stream(stream, route, server.host, server.port, timeout);
    else
        open_stream(ioc, stream, server.host, server.port, timeout);
}

// Only parses, without a lookup; an IPv6 address must come without brackets, as
// ServerAddress::host holds it.
bool is_ip_address(const std::string& host) {
    beast::error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

std::string asn1_text(const ASN1_STRING* text) {
    return {reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
            static_cast<size_t>(ASN1_STRING_length(text))};
}

std::string ip_text(const ASN1_OCTET_STRING* bytes) {
    const unsigned char* data = ASN1_STRING_get0_data(bytes);
    if (ASN1_STRING_length(bytes) == 4)
        return asio::ip::address_v4({data[0], data[1], data[2], data[3]}).to_string();
    if (ASN1_STRING_length(bytes) == 16) {
        asio::ip::address_v6::bytes_type v6;
        std::copy(data, data + 16, v6.begin());
        return asio::ip::address_v6(v6).to_string();
    }
    return "?";
}

// The DNS and IP names of the certificate, or its common name when it has none.
std::vector<std::string> certificate_names(X509* cert) {
    std::vector<std::string> names;
    // The decoded list is a fresh copy that must be freed, hence the owning pointer. It is null
    // when the certificate has no such extension, which the loop condition tests.
    std::unique_ptr<GENERAL_NAMES, GeneralNamesFree> sans(static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
    for (int i = 0; sans && i < sk_GENERAL_NAME_num(sans.get()); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(sans.get(), i);
        if (name->type == GEN_DNS)
            names.push_back(asn1_text(name->d.dNSName));
        else if (name->type == GEN_IPADD)
            names.push_back(ip_text(name->d.iPAddress));
    }
    const X509_NAME* subject = X509_get_subject_name(cert);
    const int cn = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    // Also applies when the list holds only other kinds of entry, such as e-mail addresses. The
    // index is negative when the subject has no common name, and then the list stays empty.
    if (names.empty() && cn >= 0)
        names.push_back(asn1_text(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, cn))));
    return names;
}

long days_until(const ASN1_TIME* when) {
    int days = 0;
    int seconds = 0;
    // A null start means the current time. Days and seconds come with the same sign, so they can
    // be added: -1 day and -8640 seconds make -1.1 days, which is cut to -1. A failed comparison
    // gives 0.
    if (!ASN1_TIME_diff(&days, &seconds, nullptr, when))
        return 0;
    const double total = static_cast<double>(days) * 86400.0 + seconds;
    // Whole days, toward zero: "in 29 days" for 29.9, "1 day ago" for 1.1 days ago.
    return static_cast<long>(std::trunc(total / 86400.0));
}

TlsFacts facts_of(SSL* ssl, const std::string& host) {
    std::unique_ptr<X509, X509Free> cert(SSL_get1_peer_certificate(ssl));
    if (!cert)
        throw ProbeError("the server sent no certificate");
    TlsFacts facts;
    const long result = SSL_get_verify_result(ssl);
    facts.chain_verified = result == X509_V_OK;
    if (!facts.chain_verified)
        facts.chain_problem = X509_verify_cert_error_string(result);
    // OpenSSL keeps one result for the whole chain, so this is true only when expiry is the
    // problem it recorded; days_left is read from the server's own certificate.
    facts.certificate_expired = result == X509_V_ERR_CERT_HAS_EXPIRED;
    // An address is compared with the certificate's IP entries, a name with its host names. Both
    // functions return 1 for a match and a negative value on an error, so an error counts as no
    // match.
    facts.name_matches = is_ip_address(host) ? X509_check_ip_asc(cert.get(), host.c_str(), 0) == 1
                                             : X509_check_host(cert.get(), host.data(), host.size(),
                                                               0, nullptr) == 1;
    facts.names = certificate_names(cert.get());
    facts.days_left = days_until(X509_get0_notAfter(cert.get()));
    facts.protocol = SSL_get_version(ssl);
    return facts;
}

// Both callers load the bundle before they open a connection, so an unreadable file is reported
// without touching the network.
void load_bundle(asio::ssl::context& context, const std::string& ca_bundle) {
    beast::error_code ec;
    context.load_verify_file(ca_bundle, ec);
    if (ec)
        throw CaBundleError("cannot read the CA bundle \"" + ca_bundle + "\": " + ec.message());
}

void tls_handshake(asio::io_context& ioc, beast::ssl_stream<beast::tcp_stream>& stream,
                   const std::string& host) {
    // The name the server picks its certificate by (a name, not an address).
    if (!is_ip_address(host))
        SSL_set_tlsext_host_name(stream.native_handle(), host.c_str());
    beast::error_code ec;
    stream.async_handshake(asio::ssl::stream_base::client, [&](beast::error_code e) { ec = e; });
    run(ioc);
    if (ec)
        throw ProbeError("the TLS handshake failed: " + ec.message());
}

// Takes a plain or a TLS stream alike, already connected and, with TLS, past its handshake. The
// lowest layer carries the time limit, renewed once for the upgrade and once for the close.
template <class Stream>
UpgradeOutcome upgrade_and_close(asio::io_context& ioc, websocket::stream<Stream>& ws,
                                 const ServerAddress& server, const std::string& path,
                                 std::chrono::milliseconds timeout) {
    // As the agent's link: no extra headers, no subprotocol, no credentials.
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& request) { request.erase(beast::http::field::user_agent); }));
    beast::get_lowest_layer(ws).expires_after(timeout);
    websocket::response_type response;
    beast::error_code ec;
    ws.async_handshake(response, server.host_header, path, [&](beast::error_code e) { ec = e; });
    run(ioc);
    const int status = static_cast<int>(response.result_int());
    // The server answered, but not with the upgrade: its status, 403 for example, is a finding for
    // the caller and not an exception.
    if (ec == websocket::error::upgrade_declined)
        return {false, status, std::string(response.reason())};
    if (ec)
        throw ProbeError("the upgrade failed: " + ec.message());
    beast::get_lowest_layer(ws).expires_after(timeout);
    // The upgrade has already succeeded, so an error while closing is ignored.
    ws.async_close(websocket::close_code::normal, [](beast::error_code) {});
    run(ioc);
    return {true, status, std::string(response.reason())};
}

}  // namespace

std::string ServerAddress::base_url() const {
    return (tls ? "https://" : "http://") + host_header;
}

std::optional<ServerAddress> server_address(const std::string& host_and_port, bool tls) {
    const auto parsed = url::Url::try_parse((tls ? "https://" : "http://") + host_and_port);
    if (!parsed || parsed->host().empty())
        return std::nullopt;
    ServerAddress address;
    address.tls = tls;
    address.host = parsed->host();
    // "[::1]:8443" gives host "::1" and port "8443": the resolver and the certificate checks take
    // the address without brackets.
    if (address.host.starts_with('[') && address.host.ends_with(']'))
        address.host = address.host.substr(1, address.host.size() - 2);
    address.port = parsed->port().value_or(tls ? "443" : "80");
    address.host_header = parsed->netloc();
    return address;
}

std::vector<std::string> resolve(const std::string& host, const std::string& port) {
    asio::io_context ioc;
    tcp::resolver resolver(ioc);
    beast::error_code ec;
    const auto results = resolver.resolve(host, port, ec);
    if (ec)
        throw ProbeError(ec.message());
    std::vector<std::string> addresses;
    for (const auto& entry : results) {
        std::string address = entry.endpoint().address().to_string();
        // A resolver may list an address more than once; the first stays and the order is kept.
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
            addresses.push_back(std::move(address));
    }
    return addresses;
}

std::string connect_tcp(const std::string& host, const std::string& port,
                        std::chrono::milliseconds timeout) {
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    const tcp::endpoint connected = open_stream(ioc, stream, host, port, timeout);
    stream.close();
    return endpoint_text(connected);
}

TlsFacts inspect_tls(const ServerAddress& server, const std::string& ca_bundle,
                     std::chrono::milliseconds timeout, const http::ProxyRoute& route) {
    asio::io_context ioc;
    // Nothing is refused during the handshake: the chain and the name are judged afterwards,
    // each on its own, so that the report can name what is wrong.
    asio::ssl::context context(asio::ssl::context::tls_client);
    context.set_verify_mode(asio::ssl::verify_none);
    // Needed even though nothing is refused: OpenSSL still checks the chain against these
    // certificates and records the result that facts_of reads.
    load_bundle(context, ca_bundle);
    beast::ssl_stream<beast::tcp_stream> stream(ioc, context);
    open_route(ioc, beast::get_lowest_layer(stream), server, timeout, route);
    tls_handshake(ioc, stream, server.host);
    TlsFacts facts = facts_of(stream.native_handle(), server.host);
    beast::get_lowest_layer(stream).close();
    return facts;
}

UpgradeOutcome try_websocket_upgrade(const ServerAddress& server, const std::string& path,
                                     const std::string& ca_bundle,
                                     std::chrono::milliseconds timeout,
                                     const http::ProxyRoute& route) {
    asio::io_context ioc;
    if (!server.tls) {
        websocket::stream<beast::tcp_stream> ws(ioc);
        open_route(ioc, beast::get_lowest_layer(ws), server, timeout, route);
        return upgrade_and_close(ioc, ws, server, path, timeout);
    }
    asio::ssl::context context(asio::ssl::context::tls_client);
    // Unlike in inspect_tls, a bad chain or a name that does not match ends the handshake here,
    // and tls_handshake throws.
    context.set_verify_mode(asio::ssl::verify_peer);
    load_bundle(context, ca_bundle);
    websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(ioc, context);
    open_route(ioc, beast::get_lowest_layer(ws), server, timeout, route);
    ws.next_layer().set_verify_callback(asio::ssl::host_name_verification(server.host));
    tls_handshake(ioc, ws.next_layer(), server.host);
    return upgrade_and_close(ioc, ws, server, path, timeout);
}

}  // namespace orx::doctor
