#include "common/http/curl_handle.hpp"

#include <mutex>

#include <fmt/format.h>

namespace orx::http {

void curl_global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void CurlHeaders::append(const std::string& line) {
    curl_slist* grown = curl_slist_append(list_.get(), line.c_str());
    if (!grown)
        throw CurlSetupError("out of memory building the request headers");
    (void)list_.release();  // curl_slist_append returned the same list, grown
    list_.reset(grown);
}

CurlEasy::CurlEasy() : error_buffer_(std::make_unique<char[]>(CURL_ERROR_SIZE)) {
    curl_global_init_once();
    handle_.reset(curl_easy_init());
    if (!handle_)
        throw CurlSetupError("Unable to create an HTTP handle");
    set(CURLOPT_ERRORBUFFER, error_buffer_.get());
}

CURLcode CurlEasy::perform() {
    error_buffer_[0] = '\0';
    return curl_easy_perform(handle_.get());
}

std::string CurlEasy::error_text(CURLcode code) const {
    if (error_buffer_[0] == '\0')
        return curl_easy_strerror(code);
    return fmt::format("{}: {}", curl_easy_strerror(code), error_buffer_.get());
}

void CurlEasy::reset() {
    curl_easy_reset(handle_.get());
    set(CURLOPT_ERRORBUFFER, error_buffer_.get());
}

long CurlEasy::response_code() const {
    long status = 0;
    curl_easy_getinfo(handle_.get(), CURLINFO_RESPONSE_CODE, &status);
    return status;
}

void CurlEasy::refused(CURLoption option, CURLcode code) {
    throw CurlSetupError(fmt::format("curl option {} refused: {}", static_cast<int>(option),
                                     curl_easy_strerror(code)));
}

}  // namespace orx::http
