// The HTTP side of XML-RPC: POSTs one document to the endpoint and returns the answer's body.
// Every call opens a new connection (none is reused), so calls from several threads never share
// one. The curl handles are kept in a small pool and reused from call to call; a call takes one
// for itself, so a second call never waits for the first. Safe from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/async/mutex.hpp"

namespace orx::http {
class CurlEasy;
class CurlHeaders;
}  // namespace orx::http

namespace orx::xmlrpc {

// Any failure to exchange a document; the message is the transport's own text.
struct TransportError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Nobody listens at the endpoint.
struct ConnectionRefused : TransportError {
    using TransportError::TransportError;
};
// The peer broke the connection while the call was under way.
struct ConnectionAborted : TransportError {
    using TransportError::TransportError;
};
// The peer answered with an HTTP status other than 200.
struct ProtocolError : TransportError {
    using TransportError::TransportError;
};

class HttpTransport {
  public:
    // url: "http://127.0.0.1:{port}/"; timeout: the limit of one whole call.
    HttpTransport(std::string url, std::chrono::milliseconds timeout);
    ~HttpTransport();
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;

    // The body of the answer. Throws ConnectionRefused, ConnectionAborted, ProtocolError or
    // TransportError (also when the time-out passes).
    std::string post(std::string_view document);

    const std::string& url() const { return url_; }

  private:
    std::unique_ptr<http::CurlEasy> take_handle();
    void give_back(std::unique_ptr<http::CurlEasy> handle);

    std::string url_;
    std::chrono::milliseconds timeout_;
    std::unique_ptr<http::CurlHeaders> headers_;  // the same for every call; read-only

    Mutex mutex_;
    std::vector<std::unique_ptr<http::CurlEasy>> idle_ GUARDED_BY(mutex_);
};

}  // namespace orx::xmlrpc
