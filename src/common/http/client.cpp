#include "common/http/client.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "common/http/curl_handle.hpp"
#include "common/platform/platform.hpp"

namespace orx::http {
namespace {

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* response = static_cast<Response*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new answer begins (after a redirect or an interim 1xx): only the last one counts.
        response->headers.clear();
        response->reason.clear();
        auto first = line.find(' ');
        auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
        if (second != std::string_view::npos)
            response->reason = std::string(trim(line.substr(second + 1)));
        return size * count;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        response->headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                       std::string(trim(line.substr(colon + 1))));
    }
    return size * count;
}

[[noreturn]] void throw_transport_error(CURLcode code, const std::string& text) {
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
            throw TlsError(text);
        case CURLE_OPERATION_TIMEDOUT:
            throw TimeoutError(text);
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_BAD_FUNCTION_ARGUMENT:
        case CURLE_OUT_OF_MEMORY:
            throw HttpError(text);
        default:
            throw ConnectionError(text);
    }
}

}  // namespace

HttpStatusError::HttpStatusError(long status, std::string reason, std::string url, std::string body)
    : HttpError(fmt::format("{} {} Error: {} for url: {}", status,
                            status < 500 ? "Client" : "Server", reason, url)),
      status_(status),
      reason_(std::move(reason)),
      url_(std::move(url)),
      body_(std::move(body)) {}

std::chrono::milliseconds RetryPolicy::backoff_before(int retry_number) const {
    if (retry_number <= 1 || backoff_factor <= 0)
        return std::chrono::milliseconds{0};
    double seconds = backoff_factor * std::pow(2.0, retry_number - 1);
    auto wait = std::chrono::milliseconds{static_cast<long long>(std::llround(seconds * 1000))};
    return std::min(wait, max_backoff);
}

std::optional<std::string> Response::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (iequals(key, name))
            return value;
    }
    return std::nullopt;
}

void Response::raise_for_status() const {
    if (status >= 400) {
        throw HttpStatusError(status, reason.empty() ? std::string(reason_phrase(status)) : reason,
                              url, body);
    }
}

nlohmann::ordered_json Response::json() const {
    return nlohmann::ordered_json::parse(body);
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
    auto encode = [](const std::string& text) {
        std::string out;
        for (unsigned char c : text) {
            if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
                out.push_back(static_cast<char>(c));
            } else if (c == ' ') {
                out.push_back('+');
            } else {
                out += fmt::format("%{:02X}", c);
            }
        }
        return out;
    };
    std::string body;
    for (const auto& [key, value] : fields) {
        if (!body.empty())
            body.push_back('&');
        body += encode(key) + "=" + encode(value);
    }
    return body;
}

std::string_view reason_phrase(long status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 304:
            return "Not Modified";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 413:
            return "Payload Too Large";
        case 415:
            return "Unsupported Media Type";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return "";
    }
}

Client::Client(RetryPolicy policy, std::shared_ptr<Sleeper> sleeper)
    : policy_(std::move(policy)), sleeper_(std::move(sleeper)) {
    if (!sleeper_)
        sleeper_ = std::make_shared<InterruptibleSleeper>();
}

Response Client::send(const Request& request) const {
    const bool method_allowed = policy_.allowed_methods.contains(request.method);
    for (int retry = 0;; ++retry) {
        const bool may_retry = method_allowed && retry < policy_.total;
        auto wait_and_continue = [&] {
            return sleeper_->sleep_for(policy_.backoff_before(retry + 1));
        };
        try {
            Response response = send_once(request);
            if (may_retry && policy_.status_forcelist.contains(response.status) &&
                wait_and_continue()) {
                continue;
            }
            return response;
        } catch (const TlsError&) {
            throw;
        } catch (const ConnectionError&) {
            if (!(may_retry && policy_.retry_connection_errors && wait_and_continue()))
                throw;
        } catch (const TimeoutError&) {
            if (!(may_retry && policy_.retry_connection_errors && wait_and_continue()))
                throw;
        }
    }
}

Response Client::get(const std::string& url, Headers headers,
                     std::chrono::milliseconds timeout) const {
    Request request;
    request.url = url;
    request.headers = std::move(headers);
    request.timeout = timeout;
    return send(request);
}

Response Client::post_form(const std::string& url,
                           const std::vector<std::pair<std::string, std::string>>& fields,
                           Headers headers, std::chrono::milliseconds timeout) const {
    Request request;
    request.method = "POST";
    request.url = url;
    request.headers = std::move(headers);
    request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    request.body = form_encode(fields);
    request.timeout = timeout;
    return send(request);
}

Response Client::send_once(const Request& request) const {
    try {
        return perform(request);
    } catch (const CurlSetupError& e) {
        throw HttpError(e.what());
    }
}

Response Client::perform(const Request& request) const {
    CurlEasy easy;
    Response response;
    CurlHeaders header_list;
    for (const auto& [key, value] : request.headers)
        header_list.append(value.empty() ? key + ";" : key + ": " + value);
    // A body goes out at once, without waiting for a "100 Continue".
    header_list.append("Expect:");

    easy.set(CURLOPT_NOSIGNAL, 1L);
    easy.set(CURLOPT_URL, request.url.c_str());
    easy.set(CURLOPT_PROTOCOLS_STR, "http,https");
    easy.set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    easy.set(CURLOPT_FOLLOWLOCATION, 1L);
    easy.set(CURLOPT_MAXREDIRS, 30L);
    easy.set(CURLOPT_USERAGENT, "orx-agent");
    easy.set(CURLOPT_HTTPHEADER, header_list.get());
    easy.set(CURLOPT_WRITEFUNCTION, &on_body);
    easy.set(CURLOPT_WRITEDATA, &response.body);
    easy.set(CURLOPT_HEADERFUNCTION, &on_header);
    easy.set(CURLOPT_HEADERDATA, &response);
    easy.set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    const std::string ca_bundle =
        request.ca_bundle.empty() ? platform::ca_bundle_path() : request.ca_bundle;
    easy.set(CURLOPT_CAINFO, ca_bundle.c_str());
    easy.set(CURLOPT_SSL_VERIFYPEER, request.verify_tls ? 1L : 0L);
    easy.set(CURLOPT_SSL_VERIFYHOST, request.verify_tls ? 2L : 0L);

    if (request.method == "GET") {
        easy.set(CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        easy.set(CURLOPT_NOBODY, 1L);
    } else {
        if (request.method != "POST")
            easy.set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (request.method == "POST" || !request.body.empty()) {
            easy.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            easy.set(CURLOPT_POSTFIELDS, request.body.data());
        }
    }

    if (const CURLcode code = easy.perform(); code != CURLE_OK)
        throw_transport_error(code, easy.error_text(code));
    response.status = easy.response_code();
    char* effective_url = nullptr;
    curl_easy_getinfo(easy.get(), CURLINFO_EFFECTIVE_URL, &effective_url);
    response.url = effective_url ? effective_url : request.url;
    if (response.reason.empty())
        response.reason = std::string(reason_phrase(response.status));
    return response;
}

}  // namespace orx::http
