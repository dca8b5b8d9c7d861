// Blocking HTTP client on libcurl easy handles: one request at a time per call, with an optional
// retry policy, time limits, TLS verification against the agent's CA bundle, default headers and
// multipart bodies whose file parts are streamed from disk.
// A Client holds only its settings; calls from several threads at once are safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/async/sleeper.hpp"

namespace orx::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Response {
    long status = 0;
    std::string reason;
    std::string url;  // the final URL, after redirects
    Headers headers;  // of the final answer, in arrival order
    std::string body;

    bool ok() const { return status < 400; }
    // The first header of that name (case-insensitive).
    std::optional<std::string> header(std::string_view name) const;
    // Throws HttpStatusError "<status> Client Error: <reason> for url: <url>" (4xx) or
    // "... Server Error ..." (5xx) when the status is 400 or more.
    void raise_for_status() const;
    // The body parsed by json_reader (nesting limited); json_reader::JsonReadError when it is not
    // JSON or nests too deeply.
    nlohmann::ordered_json json() const;
};

// Every failure of a request: the transport ones and the status one below. url() is the URL the
// request was sent to, query included (never any credential: those travel in headers). detail()
// is the cause in the transport's own words (libcurl's error text) without the URL, or the whole
// message when there is none of its own.
class HttpError : public std::runtime_error {
  public:
    explicit HttpError(const std::string& message, std::string url = "", std::string detail = "")
        : std::runtime_error(message), url_(std::move(url)), detail_(std::move(detail)) {}
    const std::string& url() const { return url_; }
    std::string detail() const { return detail_.empty() ? std::string(what()) : detail_; }

  private:
    std::string url_;
    std::string detail_;
};
// The service cannot be reached, or the connection broke before the whole answer came.
struct HttpConnectionError : HttpError {
    using HttpError::HttpError;
};
// The TLS handshake or the peer's certificate failed (a connection failure of its own kind).
struct TlsError : HttpConnectionError {
    using HttpConnectionError::HttpConnectionError;
};
// The proxy of the request refused to open its tunnel (its answer to CONNECT was not a success);
// the message names the proxy (user info masked) and quotes its status line.
struct ProxyRefusedError : HttpConnectionError {
    using HttpConnectionError::HttpConnectionError;
};
// No answer within the request's time limit.
struct HttpTimeoutError : HttpError {
    using HttpError::HttpError;
};
// The answer's body grew beyond the request's max_body_size: the transfer was ended there.
class ResponseTooLargeError : public HttpError {
  public:
    ResponseTooLargeError(const std::string& url, std::uint64_t limit);
    // The size the body was not allowed to exceed, in bytes.
    std::uint64_t limit() const { return limit_; }

  private:
    std::uint64_t limit_;
};
// An answer with a status of 400 or more, raised by Response::raise_for_status. Carries the
// whole response.
class HttpStatusError : public HttpError {
  public:
    explicit HttpStatusError(Response response);
    long status() const { return response_.status; }
    const std::string& reason() const { return response_.reason; }
    const std::string& body() const { return response_.body; }
    const Response& response() const { return response_; }

  private:
    Response response_;
};

// When and how often a request is tried again. Retry n (n >= 2) waits
// backoff_factor * 2^(n-1) seconds, at most max_backoff; the first retry follows at once. An
// answer of 413, 429 or 503 that names its own wait in "Retry-After" (seconds or an HTTP date)
// waits that long instead, also at most max_backoff.
struct RetryPolicy {
    int total = 0;  // retries after the first attempt; 0 disables retrying
    double backoff_factor = 0.0;
    std::chrono::milliseconds max_backoff{120'000};
    std::set<long> status_forcelist;  // answers with these statuses are retried
    std::set<std::string> allowed_methods{"DELETE", "GET", "HEAD", "OPTIONS", "PUT", "TRACE"};
    bool retry_connection_errors = true;  // no connection, or one that broke (TLS never)
    bool retry_timeouts = true;
    bool respect_retry_after = true;

    std::chrono::milliseconds backoff_before(int retry_number) const;
    // The wait that the answer asks for, when it asks for one this policy honours.
    std::optional<std::chrono::milliseconds> retry_after(const Response& response) const;
};

// One part of a multipart/form-data body: a text field, or a file whose content is read from
// disk while the request is sent (never held in memory).
struct MultipartPart {
    std::string name;
    std::string value;                          // the text of a field
    std::optional<std::filesystem::path> file;  // the file of a file part
    std::string filename;                       // the file name the peer is told
    std::string content_type;                   // empty: libcurl's default for the kind

    static MultipartPart text(std::string name, std::string value);
    static MultipartPart file_part(std::string name, std::filesystem::path file,
                                   std::string filename, std::string content_type = "");
};

// Takes the body of an answer piece by piece as it arrives (see Request::body_reader).
class BodyReader {
  public:
    virtual ~BodyReader() = default;
    // An answer whose body comes here begins: what was taken before is no part of it. Must not
    // throw.
    virtual void begin() = 0;
    // The next piece of its body. What this throws ends the transfer and passes out of send().
    virtual void take(std::string_view piece) = 0;
};

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;
    // When not empty, the body is multipart/form-data of these parts (and `body` is unused).
    std::vector<MultipartPart> multipart;
    // Limit on the whole request; zero means none.
    std::chrono::milliseconds timeout{0};
    // Limit on a stall: the request fails when no byte moves either way for this long (noticed
    // within about a second), and when connecting takes longer. Zero means none. Suits uploads,
    // whose whole duration depends on their size.
    std::chrono::milliseconds idle_timeout{0};
    bool verify_tls = true;
    // The CA bundle to trust; empty means orx::platform::ca_bundle_path().
    std::string ca_bundle;
    // A stop request on this token ends the request at once, also while it waits for its
    // answer or waits before a retry (a back-off, a "Retry-After"): send() throws TaskCancelled.
    std::stop_token stop;
    // The most bytes the body of an answer (an error's included) may hold; a body that grows
    // beyond it ends the request with ResponseTooLargeError as soon as it does, also when the
    // announced Content-Length exceeds it. Zero means no limit.
    std::uint64_t max_body_size = 0;
    // When set, the body of a success answer (status 2xx) goes to this reader as it arrives,
    // never held whole, and Response::body stays empty: begin() as each such answer begins (a
    // retry's too), then take() for each piece. The body of any other answer is kept in
    // Response::body as ever. max_body_size holds the same. The reader must outlive send().
    BodyReader* body_reader = nullptr;
};

// "a=1&b=x+y": application/x-www-form-urlencoded, spaces as "+", pairs in the given order.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

// The fields of an application/x-www-form-urlencoded text (a body or a URL query), in order:
// pairs split at "&", names from values at the first "=" (a pair without one has an empty
// value), "+" read as a blank and "%XX" escapes decoded.
std::vector<std::pair<std::string, std::string>> form_decode(std::string_view text);

// The standard reason phrase of a status ("Not Found"), or "" for an unknown one.
std::string_view reason_phrase(long status);

// What every request of one Client shares.
struct ClientSettings {
    RetryPolicy retry;
    // False turns certificate verification off for every request of the client.
    bool verify_tls = true;
    // Sent with every request; a request's own header of the same name wins.
    Headers default_headers;
};

class Client {
  public:
    // The sleeper serves the back-off waits between retries; an interrupted wait ends the
    // retrying and the last outcome stands, a wait ended by the request's stop token ends the
    // request with TaskCancelled.
    explicit Client(RetryPolicy policy = {}, std::shared_ptr<Sleeper> sleeper = nullptr);
    explicit Client(ClientSettings settings, std::shared_ptr<Sleeper> sleeper = nullptr);

    // Sends the request, retrying by the policy. Returns the last answer whatever its status
    // (retried statuses included, once the retries are spent); throws HttpConnectionError (TlsError
    // among them) or HttpTimeoutError when no answer came, ResponseTooLargeError when the answer
    // was larger than the request allows (never retried), TaskCancelled when the request's stop
    // token asked it to stop, HttpError when the request cannot be
    // sent at all (a malformed URL, a header holding a line break or a NUL), and
    // std::filesystem::filesystem_error when a file part cannot be read.
    Response send(const Request& request) const;

    Response get(const std::string& url, Headers headers = {},
                 std::chrono::milliseconds timeout = std::chrono::milliseconds{0}) const;
    // POSTs the fields as a form body (content type application/x-www-form-urlencoded).
    Response post_form(const std::string& url,
                       const std::vector<std::pair<std::string, std::string>>& fields,
                       Headers headers = {},
                       std::chrono::milliseconds timeout = std::chrono::milliseconds{0}) const;

    const RetryPolicy& policy() const { return settings_.retry; }
    const ClientSettings& settings() const { return settings_; }

  private:
    Response send_once(const Request& request) const;
    Response perform(const Request& request) const;

    ClientSettings settings_;
    std::shared_ptr<Sleeper> sleeper_;
};

}  // namespace orx::http
