#include "common/xmlrpc/transport.hpp"

#include <fmt/format.h>

#include "common/http/curl_handle.hpp"

namespace orx::xmlrpc {
namespace {

// Handles kept for the next calls: one for the command under way and one for a "Quit" that may
// overlap it. More concurrent calls still work; their extra handles are freed afterwards.
constexpr size_t kIdleHandles = 2;
// An answer's announced length is trusted for one allocation up to this size; a larger answer
// grows as it arrives.
constexpr curl_off_t kMaxReserve = 64 << 20;

struct Answer {
    CURL* handle;
    std::string body;
    bool sized = false;
};

size_t append_body(char* data, size_t size, size_t count, void* user) {
    auto* answer = static_cast<Answer*>(user);
    if (!answer->sized) {
        answer->sized = true;
        curl_off_t length = -1;
        if (curl_easy_getinfo(answer->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
                CURLE_OK &&
            length > 0 && length <= kMaxReserve) {
            answer->body.reserve(static_cast<size_t>(length));
        }
    }
    answer->body.append(data, size * count);
    return size * count;
}

}  // namespace

HttpTransport::HttpTransport(std::string url, std::chrono::milliseconds timeout)
    : url_(std::move(url)), timeout_(timeout), headers_(std::make_unique<http::CurlHeaders>()) {
    http::curl_global_init_once();
    headers_->append("Content-Type: text/xml");
    // A 100-continue round trip only slows down large statements.
    headers_->append("Expect:");
}

HttpTransport::~HttpTransport() = default;

std::unique_ptr<http::CurlEasy> HttpTransport::take_handle() {
    {
        MutexLock lock(mutex_);
        if (!idle_.empty()) {
            auto handle = std::move(idle_.back());
            idle_.pop_back();
            return handle;
        }
    }
    return std::make_unique<http::CurlEasy>();
}

void HttpTransport::give_back(std::unique_ptr<http::CurlEasy> handle) {
    // A handle at rest keeps no pointer into a finished call's document or answer.
    try {
        handle->reset();
    } catch (const http::CurlSetupError&) {
        return;  // not worth keeping
    }
    MutexLock lock(mutex_);
    if (idle_.size() < kIdleHandles)
        idle_.push_back(std::move(handle));
}

std::string HttpTransport::post(std::string_view document) {
    std::unique_ptr<http::CurlEasy> easy;
    Answer answer{nullptr, {}};
    CURLcode rc = CURLE_OK;
    try {
        easy = take_handle();
        answer.handle = easy->get();
        easy->set(CURLOPT_URL, url_.c_str());
        easy->set(CURLOPT_PROXY, "");  // the engine is local: never through a proxy
        easy->set(CURLOPT_NOSIGNAL, 1L);
        // Reusing the handle keeps libcurl's own set-up from call to call; every call still gets
        // a connection of its own, as the engine expects.
        easy->set(CURLOPT_FRESH_CONNECT, 1L);
        easy->set(CURLOPT_FORBID_REUSE, 1L);
        easy->set(CURLOPT_POST, 1L);
        easy->set(CURLOPT_POSTFIELDS, document.data());
        easy->set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(document.size()));
        easy->set(CURLOPT_HTTPHEADER, headers_->get());
        easy->set(CURLOPT_USERAGENT, "orx-agent");
        easy->set(CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
        easy->set(CURLOPT_WRITEFUNCTION, append_body);
        easy->set(CURLOPT_WRITEDATA, &answer);
        rc = easy->perform();
    } catch (const http::CurlSetupError& e) {
        throw TransportError(e.what());
    }
    const std::string error = rc == CURLE_OK                 ? std::string()
                              : easy->error_detail().empty() ? curl_easy_strerror(rc)
                                                             : std::string(easy->error_detail());
    const long status = rc == CURLE_OK ? easy->response_code() : 0;
    give_back(std::move(easy));
    switch (rc) {
        case CURLE_OK:
            break;
        case CURLE_COULDNT_CONNECT:
            throw ConnectionRefused(error);
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
            throw ConnectionAborted(error);
        default:
            throw TransportError(error);
    }
    if (status != 200)
        throw ProtocolError(fmt::format("ProtocolError for {}: HTTP {}", url_, status));
    return std::move(answer.body);
}

}  // namespace orx::xmlrpc
