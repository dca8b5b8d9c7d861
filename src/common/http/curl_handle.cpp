#include "common/http/curl_handle.hpp"

#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "common/http/proxy.hpp"
#include "common/http/url.hpp"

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

CURLcode CurlEasy::perform(std::stop_token stop, const std::function<void(CURLcode)>& at_end) {
    error_buffer_[0] = '\0';
    // A multi handle of its own, only for the wake-up that curl_easy_perform lacks.
    std::optional<CurlMulti> multi;
    try {
        multi.emplace();
        multi->add(*this);
    } catch (const CurlSetupError&) {
        return CURLE_OUT_OF_MEMORY;
    }
    std::stop_callback wake(stop, [&multi] { multi->wakeup(); });
    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    while (!stop.stop_requested()) {
        int running = 0;
        if (multi->perform(running) != CURLM_OK) {
            result = CURLE_OUT_OF_MEMORY;
            break;
        }
        if (const CURLMsg* message = multi->next_message();
            message && message->msg == CURLMSG_DONE) {
            result = message->data.result;
            if (at_end)
                at_end(result);
            break;
        }
        if (multi->poll(std::chrono::seconds(1)) != CURLM_OK) {
            result = CURLE_OUT_OF_MEMORY;
            break;
        }
    }
    multi->remove(*this);
    return result;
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

ProxyRoute CurlEasy::set_web_request(const std::string& url, const std::string& ca_bundle,
                                     bool verify_tls) {
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_URL, url.c_str());
    // The path goes out exactly as the caller encoded it: a name such as ".." stays a name and
    // never becomes a step up the service's path.
    set(CURLOPT_PATH_AS_IS, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 30L);
    set(CURLOPT_USERAGENT, "orx-agent");
    set(CURLOPT_CAINFO, ca_bundle.c_str());
    set(CURLOPT_SSL_VERIFYPEER, verify_tls ? 1L : 0L);
    set(CURLOPT_SSL_VERIFYHOST, verify_tls ? 2L : 0L);
    ProxyRoute route;
    if (const auto parsed = url::Url::try_parse(url)) {
        route = route_for(ProxySettings::of_process(), parsed->scheme(), parsed->host());
        note_route_once(route, parsed->host());
    }
    set_proxy(route, ca_bundle, verify_tls);
    return route;
}

void CurlEasy::set_proxy(const ProxyRoute& route, const std::string& ca_bundle, bool verify_tls) {
    set(CURLOPT_PROXY, route.proxied() ? route.proxy.c_str() : "");
    // The route has applied NO_PROXY already; libcurl must not apply it again.
    set(CURLOPT_NOPROXY, "");
    if (!route.proxied())
        return;
    set(CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
    // A proxy reached over TLS is checked as a server is.
    set(CURLOPT_PROXY_CAINFO, ca_bundle.c_str());
    set(CURLOPT_PROXY_SSL_VERIFYPEER, verify_tls ? 1L : 0L);
    set(CURLOPT_PROXY_SSL_VERIFYHOST, verify_tls ? 2L : 0L);
}

long CurlEasy::response_code() const {
    long status = 0;
    curl_easy_getinfo(handle_.get(), CURLINFO_RESPONSE_CODE, &status);
    return status;
}

CurlMime::CurlMime(const CurlEasy& easy) : mime_(curl_mime_init(easy.get())) {
    if (!mime_)
        throw CurlSetupError("out of memory building a multipart body");
}

curl_mimepart* CurlMime::add_part(const std::string& name) {
    curl_mimepart* part = curl_mime_addpart(mime_.get());
    if (!part || curl_mime_name(part, name.c_str()) != CURLE_OK)
        throw CurlSetupError("out of memory building a multipart body");
    return part;
}

void CurlMime::add_text(const std::string& name, std::string_view value) {
    curl_mimepart* part = add_part(name);
    if (curl_mime_data(part, value.data(), value.size()) != CURLE_OK)
        throw CurlSetupError("out of memory building a multipart body");
}

void CurlMime::add_file(const std::string& name, const std::filesystem::path& file,
                        const std::string& filename, const std::string& content_type) {
    curl_mimepart* part = add_part(name);
    // libcurl only notes the name here and opens the file when it sends; a file that cannot be
    // read then fails the transfer with CURLE_READ_ERROR.
    const CURLcode data = curl_mime_filedata(part, file.string().c_str());
    if (data != CURLE_OK && data != CURLE_READ_ERROR)
        throw CurlSetupError("out of memory building a multipart body");
    if (curl_mime_filename(part, filename.c_str()) != CURLE_OK)
        throw CurlSetupError("out of memory building a multipart body");
    if (!content_type.empty() && curl_mime_type(part, content_type.c_str()) != CURLE_OK)
        throw CurlSetupError("out of memory building a multipart body");
}

void CurlEasy::refused(CURLoption option, CURLcode code) {
    throw CurlSetupError(fmt::format("curl option {} refused: {}", static_cast<int>(option),
                                     curl_easy_strerror(code)));
}

CurlMulti::CurlMulti() {
    curl_global_init_once();
    handle_.reset(curl_multi_init());
    if (!handle_)
        throw CurlSetupError("libcurl could not make a multi handle");
}

void CurlMulti::add(const CurlEasy& easy) {
    if (const CURLMcode code = curl_multi_add_handle(handle_.get(), easy.get()); code != CURLM_OK)
        refused(code);
}

void CurlMulti::remove(const CurlEasy& easy) {
    curl_multi_remove_handle(handle_.get(), easy.get());
}

CURLMcode CurlMulti::perform(int& running) {
    return curl_multi_perform(handle_.get(), &running);
}

CURLMsg* CurlMulti::next_message() {
    int queued = 0;
    return curl_multi_info_read(handle_.get(), &queued);
}

CURLMcode CurlMulti::poll(std::chrono::milliseconds timeout) {
    return curl_multi_poll(handle_.get(), nullptr, 0, static_cast<int>(timeout.count()), nullptr);
}

void CurlMulti::wakeup() {
    curl_multi_wakeup(handle_.get());
}

void CurlMulti::refused(CURLMcode code) {
    throw CurlSetupError(
        fmt::format("libcurl refused a multi handle call: {}", curl_multi_strerror(code)));
}

}  // namespace orx::http
