// A small HTTP/1.1 server for tests, on 127.0.0.1 with an ephemeral port, plain or TLS (with a
// certificate the test makes with the openssl command). Each request is answered by the test's
// handler and recorded. Connections are served one after another on the server's own thread;
// requests() and request_count() are safe to call from the test thread at any time.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace orx::test {

struct RecordedRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::optional<std::string> header(std::string_view name) const;
};

struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    // When set, the answer is followed by the connection's end, whatever the client asked for.
    bool close = false;
    // When set, the answer is whatever this writes, byte for byte (status line and headers
    // included), and the connection is closed after it: a body cut short, one longer than
    // announced, one that never ends. `write` returns false once the peer is gone.
    std::function<void(const std::function<bool(std::string_view)>& write)> raw{};
};

// A self-signed certificate for 127.0.0.1 and localhost, made in a fresh temporary folder.
struct TestCertificate {
    std::filesystem::path folder;
    std::filesystem::path cert_file;
    std::filesystem::path key_file;

    // Throws std::runtime_error when the openssl command fails.
    static TestCertificate make();
};

// Runs the openssl command with the arguments (no shell); throws std::runtime_error on failure.
void run_openssl(const std::vector<std::string>& arguments);

class TestHttpServer {
  public:
    using Handler = std::function<Reply(const RecordedRequest&)>;

    explicit TestHttpServer(Handler handler, std::optional<TestCertificate> tls = std::nullopt);
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    unsigned short port() const { return port_; }
    // "127.0.0.1:port"
    std::string host_port() const;
    // "http://127.0.0.1:port" or "https://127.0.0.1:port"
    std::string base_url() const;

    std::vector<RecordedRequest> requests() const;
    size_t request_count() const;

    // A port on 127.0.0.1 where nothing listens (bound, then closed).
    static unsigned short unused_port();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    unsigned short port_ = 0;
    bool tls_ = false;
};

}  // namespace orx::test
