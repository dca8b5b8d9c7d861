#include "common/http/curl_errors.hpp"

#include <fmt/format.h>

namespace orx::http {

bool is_tls_failure(CURLcode code) {
    switch (code) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_USE_SSL_FAILED:
            return true;
        default:
            return false;
    }
}

void throw_transport_error(CURLcode code, const std::string& curl_text, const std::string& url) {
    const std::string message = fmt::format("{} for url: {}", curl_text, url);
    if (is_tls_failure(code))
        throw TlsError(message, url, curl_text);
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            throw HttpTimeoutError(message, url, curl_text);
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_BAD_FUNCTION_ARGUMENT:
        case CURLE_OUT_OF_MEMORY:
        case CURLE_READ_ERROR:  // a file part could not be read
            throw HttpError(message, url, curl_text);
        default:
            throw HttpConnectionError(message, url, curl_text);
    }
}

bool holds_line_break_or_nul(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string header_line(std::string_view name, std::string_view value, const std::string& url) {
    if (name.empty() || name.find(':') != std::string_view::npos || holds_line_break_or_nul(name) ||
        holds_line_break_or_nul(value)) {
        throw HttpError("A request header holds a line break, a NUL byte or a bad name", url);
    }
    std::string line(name);
    line.append(value.empty() ? ";" : ": ").append(value);
    return line;
}

}  // namespace orx::http
