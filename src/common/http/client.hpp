// Blocking HTTP client on libcurl easy handles: one request at a time per call, with an optional
// retry policy, time limit and TLS verification against the agent's CA bundle.
// A Client holds only its settings; calls from several threads at once are safe.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/sleeper.hpp"

namespace orx::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Every failure of a request: the transport ones and the status one below.
struct HttpError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// The TLS handshake or the peer's certificate failed.
struct TlsError : HttpError {
    using HttpError::HttpError;
};
// No connection could be made (refused, unresolvable, reset before an answer).
struct ConnectionError : HttpError {
    using HttpError::HttpError;
};
// The request did not finish within its time limit.
struct TimeoutError : HttpError {
    using HttpError::HttpError;
};
// An answer with a status of 400 or more, raised by Response::raise_for_status.
class HttpStatusError : public HttpError {
  public:
    HttpStatusError(long status, std::string reason, std::string url, std::string body);
    long status() const { return status_; }
    const std::string& reason() const { return reason_; }
    const std::string& url() const { return url_; }
    const std::string& body() const { return body_; }

  private:
    long status_;
    std::string reason_;
    std::string url_;
    std::string body_;
};

// When and how often a request is tried again. Retry n (n >= 2) waits
// backoff_factor * 2^(n-1) seconds, at most max_backoff; the first retry follows at once.
struct RetryPolicy {
    int total = 0;  // retries after the first attempt; 0 disables retrying
    double backoff_factor = 0.0;
    std::chrono::milliseconds max_backoff{120'000};
    std::set<long> status_forcelist;  // answers with these statuses are retried
    std::set<std::string> allowed_methods{"DELETE", "GET", "HEAD", "OPTIONS", "PUT", "TRACE"};
    bool retry_connection_errors = true;  // connection failures and time-outs

    std::chrono::milliseconds backoff_before(int retry_number) const;
};

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;
    // Zero means no limit.
    std::chrono::milliseconds timeout{0};
    bool verify_tls = true;
    // The CA bundle to trust; empty means orx::platform::ca_bundle_path().
    std::string ca_bundle;
};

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
    // The body parsed as JSON; nlohmann::json::parse_error when it is not.
    nlohmann::ordered_json json() const;
};

// "a=1&b=x+y": application/x-www-form-urlencoded, spaces as "+", pairs in the given order.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

// The standard reason phrase of a status ("Not Found"), or "" for an unknown one.
std::string_view reason_phrase(long status);

class Client {
  public:
    // The sleeper serves the back-off waits between retries; an interrupted wait ends the
    // retrying and the last outcome stands.
    explicit Client(RetryPolicy policy = {}, std::shared_ptr<Sleeper> sleeper = nullptr);

    // Sends the request, retrying by the policy. Returns the last answer whatever its status
    // (retried statuses included, once the retries are spent); throws TlsError, ConnectionError
    // or TimeoutError when no answer came.
    Response send(const Request& request) const;

    Response get(const std::string& url, Headers headers = {},
                 std::chrono::milliseconds timeout = std::chrono::milliseconds{0}) const;
    // POSTs the fields as a form body (content type application/x-www-form-urlencoded).
    Response post_form(const std::string& url,
                       const std::vector<std::pair<std::string, std::string>>& fields,
                       Headers headers = {},
                       std::chrono::milliseconds timeout = std::chrono::milliseconds{0}) const;

    const RetryPolicy& policy() const { return policy_; }

  private:
    Response send_once(const Request& request) const;
    Response perform(const Request& request) const;

    RetryPolicy policy_;
    std::shared_ptr<Sleeper> sleeper_;
};

}  // namespace orx::http
