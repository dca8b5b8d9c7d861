// Owning wrappers of libcurl's easy and multi handles, header list and multipart body, for the few
// places that talk to libcurl directly (the HTTP client, the XML-RPC transport, the file
// transfers). A handle is used by one thread at a time; only CurlMulti::wakeup may be called from
// another.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/http/proxy.hpp"

namespace orx::http {

// libcurl refused to set up a handle or an option (out of memory, an option it lacks).
struct CurlSetupError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// curl_global_init, once per process, before the first handle.
void curl_global_init_once();

class CurlHeaders {
  public:
    // Adds one "Name: value" line. Throws CurlSetupError.
    void append(const std::string& line);
    curl_slist* get() const { return list_.get(); }

  private:
    struct Deleter {
        void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    };
    std::unique_ptr<curl_slist, Deleter> list_;
};

class CurlEasy;

// A multipart/form-data body built on an easy handle; it must live until the transfer ends.
class CurlMime {
  public:
    explicit CurlMime(const CurlEasy& easy);  // throws CurlSetupError

    curl_mime* get() const { return mime_.get(); }

    // A text field; the value may hold any byte. Throws CurlSetupError.
    void add_text(const std::string& name, std::string_view value);
    // A file part: libcurl reads the file while it sends, so it is never held in memory. The part
    // is named `filename` to the peer. An empty content type leaves libcurl's default
    // (application/octet-stream). Throws CurlSetupError.
    void add_file(const std::string& name, const std::filesystem::path& file,
                  const std::string& filename, const std::string& content_type);

  private:
    curl_mimepart* add_part(const std::string& name);

    struct Deleter {
        void operator()(curl_mime* mime) const { curl_mime_free(mime); }
    };
    std::unique_ptr<curl_mime, Deleter> mime_;
};

class CurlEasy {
  public:
    CurlEasy();  // throws CurlSetupError

    CURL* get() const { return handle_.get(); }

    // Sets an option; throws CurlSetupError when libcurl refuses it.
    template <class T>
    void set(CURLoption option, T value) {
        if (const CURLcode code = curl_easy_setopt(handle_.get(), option, value); code != CURLE_OK)
            refused(option, code);
    }

    // Runs the transfer. The error buffer holds libcurl's detail of a failure until the next
    // call; error_text joins it to the code's own text.
    CURLcode perform();
    // The same, but a stop request on the token (from any thread) ends the transfer at once:
    // its wait is woken, the connection closed, and CURLE_ABORTED_BY_CALLBACK returned.
    // `at_end` runs once the transfer has ended, while its connection is still the handle's
    // (a connection opened with CURLOPT_CONNECT_ONLY is closed when perform returns).
    CURLcode perform(std::stop_token stop, const std::function<void(CURLcode)>& at_end = {});
    std::string_view error_detail() const { return error_buffer_.get(); }
    std::string error_text(CURLcode code) const;

    // Back to the state of a new handle, keeping its caches (DNS, TLS session).
    void reset();

    // The options every request to a web service shares: the URL sent exactly as encoded,
    // HTTP and HTTPS only (redirects too), redirects followed, our user agent, the CA bundle
    // and the TLS verification switch, and the proxy route_for decides (noted in the log once).
    // Returns the route. Throws CurlSetupError.
    ProxyRoute set_web_request(const std::string& url, const std::string& ca_bundle,
                               bool verify_tls);

    // The proxy of the route, or none: libcurl's own reading of the variables is replaced by it.
    // A proxy asking for credentials gets those of its URL by any method libcurl has.
    void set_proxy(const ProxyRoute& route, const std::string& ca_bundle, bool verify_tls);

    long response_code() const;

  private:
    [[noreturn]] static void refused(CURLoption option, CURLcode code);

    struct Deleter {
        void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
    };
    std::unique_ptr<CURL, Deleter> handle_;
    std::unique_ptr<char[]> error_buffer_;
};

// A multi handle: the transfers of its easy handles run on the thread that calls perform and
// poll; wakeup, from any thread, ends a poll at once.
class CurlMulti {
  public:
    CurlMulti();  // throws CurlSetupError

    CURLM* get() const { return handle_.get(); }

    // Sets an option; throws CurlSetupError when libcurl refuses it.
    template <class T>
    void set(CURLMoption option, T value) {
        if (const CURLMcode code = curl_multi_setopt(handle_.get(), option, value);
            code != CURLM_OK)
            refused(code);
    }

    // Adds or removes an easy handle's transfer; add throws CurlSetupError.
    void add(const CurlEasy& easy);
    void remove(const CurlEasy& easy);
    // Moves every transfer on as far as it goes without waiting; `running` counts those left.
    CURLMcode perform(int& running);
    // The next message about an ended transfer, or null when there is none.
    CURLMsg* next_message();
    // Waits until a transfer can move, the time is over or wakeup is called.
    CURLMcode poll(std::chrono::milliseconds timeout);
    void wakeup();

  private:
    [[noreturn]] static void refused(CURLMcode code);

    struct Deleter {
        void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
    };
    std::unique_ptr<CURLM, Deleter> handle_;
};

}  // namespace orx::http
