/*
 * Runs a blocking HTTP/1.1 server on one thread with Boost.Beast, and makes the certificate for
 * its TLS mode by running openssl in a child process. The constructor binds and listens before it
 * starts the thread, so a client can connect as soon as the object exists. The thread takes a
 * connection, does the handshake when there is a TLS context, and answers requests until that
 * connection ends. The recorded list is shared with the test's thread under a mutex. The
 * destructor sets a flag, wakes the blocked accept and joins the thread.
 */
#include "test_http_server.hpp"

#include "temp_dir.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace orx::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        // Header names compare without regard to case, as HTTP has it; the first match wins when a
        // name is repeated.
        if (beast::iequals(key, name))
            return value;
    }
    return std::nullopt;
}

void run_openssl(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    std::string program = "openssl";
    argv.push_back(program.data());
    // execvp wants pointers to writable characters, so argv points into these copies; they must
    // not change or go before the call.
    std::vector<std::string> copies = arguments;
    for (auto& a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Quiet: the key generation progress is of no interest in test output.
        (void)!freopen("/dev/null", "w", stderr);
        // execvp returns only on failure. _exit then ends the child without the exit handlers and
        // stdio buffers it copied from the parent, and the parent reads 127 as a failure.
        execvp("openssl", argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("openssl " + arguments.front() + " failed");
    }
}

TestCertificate TestCertificate::make() {
    // The folder goes with the certificate; its holder removes it.
    const std::string pattern = TempDir::make("orx-test-cert").string();
    TestCertificate cert{pattern, std::filesystem::path(pattern) / "cert.pem",
                         std::filesystem::path(pattern) / "key.pem"};
    run_openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                 "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout",
                 cert.key_file.string(), "-out", cert.cert_file.string()});
    return cert;
}

struct TestHttpServer::Impl {
    Handler handler;
    // Declared before the acceptor, which is built on it and must be destroyed first.
    asio::io_context io;
    tcp::acceptor acceptor{io};
    // Filled before the thread starts, in TLS mode alone; run() chooses the kind of stream by
    // whether it holds a value.
    std::optional<asio::ssl::context> ssl;
    std::thread thread;
    std::atomic<bool> stopping{false};
    mutable std::mutex mutex;  // guards recorded
    std::vector<RecordedRequest> recorded;

    template <class Stream>
    void serve(Stream& stream) {
        // Outlives the single request: a read may take in the first bytes of the next one, which
        // the next read needs.
        beast::flat_buffer buffer;
        for (;;) {
            http::request<http::string_body> request;
            beast::error_code ec;
            http::read(stream, buffer, request, ec);
            if (ec)
                return;
            RecordedRequest record;
            record.method = std::string(request.method_string());
            record.target = std::string(request.target());
            for (const auto& h : request) {
                record.headers.emplace_back(std::string(h.name_string()), std::string(h.value()));
            }
            record.body = request.body();
            {
                // The lock ends before the handler runs, so a handler may call requests() without
                // a deadlock and finds its own request already there.
                std::lock_guard lock(mutex);
                recorded.push_back(record);
            }
            Reply reply;
            try {
                reply = handler(record);
            } catch (const std::exception& e) {
                // An exception leaving the thread's function would end the whole process, so it
                // becomes a 500 with its message as the body.
                reply = Reply{500, e.what(), "text/plain", {}};
            }
            if (reply.raw) {
                reply.raw([&stream](std::string_view bytes) {
                    beast::error_code write_error;
                    asio::write(stream, asio::buffer(bytes.data(), bytes.size()), write_error);
                    return !write_error;
                });
                return;
            }
            http::response<http::string_body> response{static_cast<http::status>(reply.status),
                                                       request.version()};
            response.set(http::field::content_type, reply.content_type);
            for (const auto& [k, v] : reply.headers)
                response.set(k, v);
            response.body() = reply.body;
            response.keep_alive(request.keep_alive() && !reply.close);
            // Sets Content-Length from the body, so it must follow the assignment of the body.
            response.prepare_payload();
            http::write(stream, response, ec);
            if (ec || !response.keep_alive())
                return;
        }
    }

    void run() {
        while (!stopping) {
            tcp::socket socket{io};
            beast::error_code ec;
            acceptor.accept(socket, ec);
            // The destructor's wake-up connection ends here: accept succeeds, stopping is already
            // set, and the socket closes unserved.
            if (ec || stopping)
                return;
            if (ssl) {
                asio::ssl::stream<tcp::socket> stream{std::move(socket), *ssl};
                stream.handshake(asio::ssl::stream_base::server, ec);
                if (ec)
                    continue;  // the client refused our certificate
                serve(stream);
                stream.shutdown(ec);
            } else {
                serve(socket);
                socket.shutdown(tcp::socket::shutdown_both, ec);
            }
        }
    }
};

TestHttpServer::TestHttpServer(Handler handler, std::optional<TestCertificate> tls)
    : impl_(std::make_unique<Impl>()) {
    impl_->handler = std::move(handler);
    if (tls) {
        tls_ = true;
        impl_->ssl.emplace(asio::ssl::context::tls_server);
        impl_->ssl->use_certificate_chain_file(tls->cert_file.string());
        impl_->ssl->use_private_key_file(tls->key_file.string(), asio::ssl::context::pem);
    }
    // Port 0 lets the system pick a free port; local_endpoint() tells which one after the bind.
    tcp::endpoint endpoint{asio::ip::make_address("127.0.0.1"), 0};
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    port_ = impl_->acceptor.local_endpoint().port();
    impl_->thread = std::thread([this] { impl_->run(); });
}

TestHttpServer::~TestHttpServer() {
    // Set before the wake-up connection, or the thread could take that connection for a client's
    // and go on accepting.
    impl_->stopping = true;
    // Wake the blocking accept with a connection of our own.
    try {
        asio::io_context io;
        tcp::socket wake{io};
        wake.connect({asio::ip::make_address("127.0.0.1"), port_});
    } catch (const std::exception&) {
    }
    impl_->thread.join();
}

std::string TestHttpServer::host_port() const {
    return "127.0.0.1:" + std::to_string(port_);
}

std::string TestHttpServer::base_url() const {
    return (tls_ ? "https://" : "http://") + host_port();
}

std::vector<RecordedRequest> TestHttpServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->recorded;
}

size_t TestHttpServer::request_count() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->recorded.size();
}

unsigned short TestHttpServer::unused_port() {
    asio::io_context io;
    tcp::acceptor acceptor{io, {asio::ip::make_address("127.0.0.1"), 0}};
    return acceptor.local_endpoint().port();
}

}  // namespace orx::test
