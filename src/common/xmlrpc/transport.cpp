#include "common/xmlrpc/transport.hpp"

#include <optional>

#include <fmt/format.h>

#include "common/http/curl_handle.hpp"

namespace orx::xmlrpc {
namespace {

size_t append_body(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

}  // namespace

HttpTransport::HttpTransport(std::string url, std::chrono::milliseconds timeout)
    : url_(std::move(url)), timeout_(timeout) {
    http::curl_global_init_once();
}

std::string HttpTransport::post(std::string_view document) const {
    std::string body;
    CURLcode rc = CURLE_OK;
    std::optional<http::CurlEasy> easy;
    try {
        easy.emplace();
        http::CurlHeaders headers;
        headers.append("Content-Type: text/xml");
        // A 100-continue round trip only slows down large statements.
        headers.append("Expect:");
        easy->set(CURLOPT_URL, url_.c_str());
        easy->set(CURLOPT_PROXY, "");  // the engine is local: never through a proxy
        easy->set(CURLOPT_NOSIGNAL, 1L);
        easy->set(CURLOPT_FRESH_CONNECT, 1L);
        easy->set(CURLOPT_FORBID_REUSE, 1L);
        easy->set(CURLOPT_POST, 1L);
        easy->set(CURLOPT_POSTFIELDS, document.data());
        easy->set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(document.size()));
        easy->set(CURLOPT_HTTPHEADER, headers.get());
        easy->set(CURLOPT_USERAGENT, "orx-agent");
        easy->set(CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
        easy->set(CURLOPT_WRITEFUNCTION, append_body);
        easy->set(CURLOPT_WRITEDATA, &body);
        rc = easy->perform();
    } catch (const http::CurlSetupError& e) {
        throw TransportError(e.what());
    }
    if (rc != CURLE_OK) {
        const std::string text = easy->error_detail().empty() ? curl_easy_strerror(rc)
                                                              : std::string(easy->error_detail());
        switch (rc) {
            case CURLE_COULDNT_CONNECT:
                throw ConnectionRefused(text);
            case CURLE_SEND_ERROR:
            case CURLE_RECV_ERROR:
                throw ConnectionAborted(text);
            default:
                throw TransportError(text);
        }
    }
    const long status = easy->response_code();
    if (status != 200)
        throw ProtocolError(fmt::format("ProtocolError for {}: HTTP {}", url_, status));
    return body;
}

}  // namespace orx::xmlrpc
