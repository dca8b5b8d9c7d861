#include "standin/server/standin_server.hpp"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#if defined(__linux__)
#include <csignal>

#include <pthread.h>
#include <sys/sendfile.h>
#endif

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "common/logging.hpp"
#include "standin/server/multipart_form.hpp"

namespace orx::standin {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using PlainStream = beast::tcp_stream;

constexpr std::uint64_t kBodyLimit = std::uint64_t{4} << 30;
constexpr std::size_t kLargeBody = std::size_t{1} << 20;
constexpr std::size_t kFilePiece = std::size_t{256} << 10;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// A body received into a BodyFile, for the uploads that are too large for memory.
struct BodyFileBody {
    using value_type = std::shared_ptr<BodyFile>;

    class reader {
      public:
        template <bool isRequest, class Fields>
        reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

        void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }

        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
            std::size_t taken = 0;
            try {
                for (auto it = asio::buffer_sequence_begin(buffers);
                     it != asio::buffer_sequence_end(buffers); ++it) {
                    const asio::const_buffer piece = *it;
                    body_->append(
                        std::string_view(static_cast<const char*>(piece.data()), piece.size()));
                    taken += piece.size();
                }
            } catch (const std::exception&) {
                ec = beast::errc::make_error_code(beast::errc::io_error);
                return taken;
            }
            ec = {};
            return taken;
        }

        void finish(beast::error_code& ec) {
            try {
                body_->finish();
                ec = {};
            } catch (const std::exception&) {
                ec = beast::errc::make_error_code(beast::errc::io_error);
            }
        }

      private:
        value_type& body_;
    };
};

class Link {
  public:
    virtual ~Link() = default;
    virtual void send(std::string text) = 0;
    virtual void drop() = 0;
    virtual void close() = 0;
};

}  // namespace

// A handler's state of use. The server enters the gate around every call; closing it turns new
// calls away and waits until the call under way (if any) has returned.
struct Registration::Gate {
    std::mutex mutex;  // guards everything below
    std::condition_variable idle;
    bool closed = false;
    int running = 0;
    std::thread::id runner;  // the thread of the call under way

    bool enter() {
        std::lock_guard lock(mutex);
        if (closed)
            return false;
        ++running;
        runner = std::this_thread::get_id();
        return true;
    }
    void leave() {
        {
            std::lock_guard lock(mutex);
            --running;
        }
        idle.notify_all();
    }
    bool is_closed() {
        std::lock_guard lock(mutex);
        return closed;
    }
    void close() {
        std::unique_lock lock(mutex);
        closed = true;
        // A handler that removes itself cannot wait for its own return.
        idle.wait(lock, [&] { return running == 0 || runner == std::this_thread::get_id(); });
    }
};

Registration::Registration(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}

Registration& Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        reset();
        gate_ = std::move(other.gate_);
    }
    return *this;
}

Registration::~Registration() {
    reset();
}

void Registration::reset() {
    if (gate_)
        gate_->close();
    gate_.reset();
}

namespace {

// One call through a handler's gate: admitted unless the handler has been removed.
class GateCall {
  public:
    explicit GateCall(Registration::Gate& gate) : gate_(gate), admitted_(gate.enter()) {}
    ~GateCall() {
        if (admitted_)
            gate_.leave();
    }
    GateCall(const GateCall&) = delete;
    GateCall& operator=(const GateCall&) = delete;
    bool admitted() const { return admitted_; }

  private:
    Registration::Gate& gate_;
    bool admitted_;
};

struct Route {
    std::shared_ptr<Registration::Gate> gate;
    HttpHandler handler;
};

struct Listener {
    std::shared_ptr<Registration::Gate> gate;
    std::function<void(const std::string&)> handler;
};

}  // namespace

struct StandinServer::Impl {
    ServerOptions options;
    std::optional<asio::ssl::context> tls;  // outlives the I/O context and its streams
    asio::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    uint16_t bound_port = 0;
    std::thread thread;

    mutable std::mutex mutex;  // guards everything below
    mutable std::condition_variable changed;
    std::vector<Frame> frames;
    int connections = 0;
    std::shared_ptr<Link> link;
    std::vector<Route> routes;  // removed ones go at the next add_route
    Listener listener;
    std::optional<std::filesystem::path> upload_folder;  // see receive_uploads_into
    std::uint64_t upload_in_memory_limit = 0;

    void event(const std::string& line) {
        Listener l;
        {
            std::lock_guard lock(mutex);
            l = listener;
        }
        if (!l.gate)
            return;
        GateCall call(*l.gate);
        if (call.admitted())
            l.handler(line);
    }

    void open_acceptor() {
        tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), bound_port);
        acceptor.open(endpoint.protocol());
        acceptor.set_option(asio::socket_base::reuse_address(true));
        acceptor.bind(endpoint);
        acceptor.listen();
        bound_port = acceptor.local_endpoint().port();
        accept();
    }

    void accept();
    HttpResponse route(const HttpRequest& request);
};

namespace {

template <class Stream>
class WsSession : public Link, public std::enable_shared_from_this<WsSession<Stream>> {
  public:
    WsSession(Stream&& stream, StandinServer::Impl* server)
        : ws_(std::move(stream)), server_(server) {}

    void accept(http::request<http::string_body> request) {
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.async_accept(request, [self = this->shared_from_this()](beast::error_code ec) {
            if (ec)
                return;
            {
                std::lock_guard lock(self->server_->mutex);
                self->id_ = ++self->server_->connections;
                self->server_->link = self;
            }
            self->server_->changed.notify_all();
            self->server_->event("link " + std::to_string(self->id_) + " opened");
            if (!self->server_->options.answer_close) {
                // Runs inside the stream's own reads, so the session is alive.
                self->ws_.control_callback(
                    [session = self.get()](websocket::frame_type kind, beast::string_view) {
                        if (kind == websocket::frame_type::close)
                            session->drop_now();
                    });
            }
            if (self->server_->options.read_frames)
                self->read();
        });
    }

    void send(std::string text) override {
        asio::post(ws_.get_executor(), [self = this->shared_from_this(), text = std::move(text)] {
            self->queue_.push_back(text);
            self->write_next();
        });
    }

    void drop() override {
        asio::post(ws_.get_executor(), [self = this->shared_from_this()] { self->drop_now(); });
    }

    void close() override {
        asio::post(ws_.get_executor(), [self = this->shared_from_this()] {
            self->ws_.async_close(websocket::close_code::normal, [self](auto) {});
        });
    }

  private:
    websocket::stream<Stream> ws_;

    void drop_now() {
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

    // Sessions live in the server's I/O context, which the server outlives.
    StandinServer::Impl* server_;
    beast::flat_buffer buffer_;
    std::deque<std::string> queue_;
    bool writing_ = false;
    int id_ = 0;

    void read() {
        ws_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code ec, size_t) {
            self->on_read(ec);
        });
    }

    void on_read(beast::error_code ec) {
        if (ec) {
            {
                std::lock_guard lock(server_->mutex);
                if (server_->link.get() == this)
                    server_->link.reset();
            }
            server_->changed.notify_all();
            server_->event("link " + std::to_string(id_) + " closed (" + ec.message() + ")");
            return;
        }
        if (ws_.got_text()) {
            Frame frame{id_, beast::buffers_to_string(buffer_.data())};
            {
                std::lock_guard lock(server_->mutex);
                server_->frames.push_back(frame);
            }
            server_->changed.notify_all();
            server_->event("<- agent: " + frame.text);
            if (server_->options.answer_registrations && frame_has(frame, "register")) {
                Json answer{{"registered", true}, {"flags", server_->options.register_flags}};
                queue_.push_back(answer.dump());
                write_next();
            }
        }
        buffer_.consume(buffer_.size());
        read();
    }

    void write_next() {
        if (writing_ || queue_.empty())
            return;
        writing_ = true;
        server_->event("-> agent: " + queue_.front());
        ws_.text(true);
        ws_.async_write(asio::buffer(queue_.front()),
                        [self = this->shared_from_this()](beast::error_code ec, size_t) {
                            self->writing_ = false;
                            self->queue_.pop_front();
                            if (!ec)
                                self->write_next();
                        });
    }
};

template <class Stream>
class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>> {
  public:
    HttpSession(Stream&& stream, StandinServer::Impl* server)
        : stream_(std::move(stream)), server_(server), timer_(stream_.get_executor()) {}

    void start() {
        if constexpr (std::is_same_v<Stream, TlsStream>) {
            beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(30));
            stream_.async_handshake(
                asio::ssl::stream_base::server,
                [self = this->shared_from_this()](beast::error_code ec) {
                    if (ec) {
                        self->server_->event("TLS handshake failed: " + ec.message());
                        return;
                    }
                    self->read();
                });
        } else {
            read();
        }
    }

  private:
    Stream stream_;
    // Sessions live in the server's I/O context, which the server outlives.
    StandinServer::Impl* server_;
    asio::steady_timer timer_;
    beast::flat_buffer buffer_;
    // The header first; then the body into memory or, for a large upload, into a file.
    std::optional<http::request_parser<http::empty_body>> head_parser_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::optional<http::request_parser<BodyFileBody>> file_parser_;
    http::request<http::string_body> request_;
    unsigned version_ = 11;
    std::shared_ptr<http::response<http::string_body>> response_;
    std::shared_ptr<http::response_serializer<http::string_body>> serializer_;
    std::vector<char> file_piece_;  // a served file's bytes on their way, when not sent whole

    void read() {
        request_ = {};
        parser_.reset();
        file_parser_.reset();
        head_parser_.emplace();
        // Uploads of whole asset folders come as one body.
        head_parser_->body_limit(kBodyLimit);
        beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(60));
        http::async_read_header(stream_, buffer_, *head_parser_,
                                [self = this->shared_from_this()](beast::error_code ec, size_t) {
                                    self->on_header(ec);
                                });
    }

    // The folder where this request's body goes, when it is an upload too large for memory.
    std::optional<std::filesystem::path> upload_folder() const {
        const auto& head = head_parser_->get();
        std::lock_guard lock(server_->mutex);
        if (!server_->upload_folder || websocket::is_upgrade(head) ||
            !is_multipart_form(std::string_view(head[http::field::content_type])))
            return std::nullopt;
        const auto length = head_parser_->content_length();
        if (head_parser_->chunked() || (length && *length > server_->upload_in_memory_limit))
            return server_->upload_folder;
        return std::nullopt;
    }

    void on_header(beast::error_code header_error) {
        if (header_error)
            return;
        version_ = head_parser_->get().version();
        // Beast reads no more than the buffer's free room: left at the header's size, a large
        // body would come in pieces of a few KiB, a system call and a timer each.
        const auto length = head_parser_->content_length();
        if (head_parser_->chunked() || (length && *length > kLargeBody))
            buffer_.reserve(kLargeBody);
        if (const auto folder = upload_folder()) {
            try {
                file_parser_.emplace(std::move(*head_parser_), BodyFile::create(*folder));
            } catch (const std::exception& e) {
                server_->event(std::string("cannot receive an upload: ") + e.what());
                return answer({500, "text/plain", "cannot receive the upload\n", {}, {}}, false);
            }
            file_parser_->body_limit(kBodyLimit);
            http::async_read(stream_, buffer_, *file_parser_,
                             [self = this->shared_from_this()](beast::error_code ec, size_t) {
                                 self->on_file_read(ec);
                             });
            return;
        }
        parser_.emplace(std::move(*head_parser_));
        parser_->body_limit(kBodyLimit);
        http::async_read(
            stream_, buffer_, *parser_,
            [self = this->shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
    }

    template <class Body>
    static HttpRequest request_of(const http::request<Body>& message) {
        HttpRequest request;
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        for (const auto& field : message) {
            std::string name(field.name_string());
            for (auto& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            request.headers[name] = std::string(field.value());
        }
        return request;
    }

    void on_file_read(beast::error_code ec) {
        if (ec)
            return;  // the body's file goes with the parser
        auto message = file_parser_->release();
        file_parser_.reset();
        HttpRequest request = request_of(message);
        request.body_file = std::move(message.body());
        const bool keep_alive = message.keep_alive();
        server_->event("HTTP " + request.method + " " + request.target);
        HttpResponse reply = server_->route(request);
        request = {};  // the file goes before the answer does
        answer(reply, keep_alive);
    }

    void on_read(beast::error_code ec) {
        if (ec)
            return;
        request_ = parser_->release();
        if (websocket::is_upgrade(request_)) {
            beast::get_lowest_layer(stream_).expires_never();
            if (request_.target() != "/ttws") {
                return answer({404, "text/plain", "no WebSocket here\n", {}, {}}, false);
            }
            auto ws = std::make_shared<WsSession<Stream>>(std::move(stream_), server_);
            ws->accept(std::move(request_));
            return;
        }
        HttpRequest request = request_of(request_);
        request.body = std::move(request_.body());
        server_->event("HTTP " + request.method + " " + request.target);
        answer(server_->route(request), request_.keep_alive());
    }

    void answer(HttpResponse reply, bool keep_alive) {
        response_ = std::make_shared<http::response<http::string_body>>(
            static_cast<http::status>(reply.status), version_);
        response_->set(http::field::content_type, reply.content_type);
        for (const auto& [name, value] : reply.headers)
            response_->set(name, value);
        response_->keep_alive(keep_alive);
        if (reply.file) {
            response_->content_length(reply.file->size());
        } else {
            response_->body() = std::move(reply.body);
            response_->prepare_payload();
        }
        auto write = [self = this->shared_from_this(), keep_alive] {
            http::async_write(self->stream_, *self->response_,
                              [self, keep_alive](beast::error_code ec, size_t) {
                                  if (!ec)
                                      self->end_answer(keep_alive);
                              });
        };
        auto start = [self = this->shared_from_this(), write, file = reply.file,
                      pace = reply.body_pace, drop = reply.drop_after, keep_alive] {
            if (file)
                self->write_file(file, keep_alive);
            else if (pace.count() > 0 || drop)
                self->write_in_pieces(pace, drop, keep_alive);
            else
                write();
        };
        if (reply.delay.count() > 0) {
            beast::get_lowest_layer(stream_).expires_never();
            timer_.expires_after(reply.delay);
            timer_.async_wait([start](beast::error_code ec) {
                if (!ec)
                    start();
            });
        } else {
            start();
        }
    }

    // After a whole answer: the next request, or the end of the connection.
    void end_answer(bool keep_alive) {
        if (keep_alive)
            return read();
        beast::error_code ignored;
        beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_send, ignored);
    }

    // A body that cannot be completed: the peer sees the connection close short of its length.
    void abandon_answer() {
        beast::error_code ignored;
        auto& socket = beast::get_lowest_layer(stream_).socket();
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }

    // The header, then the file's bytes: on a plain connection handed by the kernel from the
    // file to the socket, on TLS read and written in large pieces.
    void write_file(std::shared_ptr<const ServedFile> file, bool keep_alive) {
        // The header alone: its Content-Length announces the file. It goes out at once: held
        // back for the peer's acknowledgement, each file would wait for the peer's delayed ACK.
        beast::error_code ignored;
        beast::get_lowest_layer(stream_).socket().set_option(tcp::no_delay(true), ignored);
        serializer_ = std::make_shared<http::response_serializer<http::string_body>>(*response_);
        http::async_write_header(
            stream_, *serializer_,
            [self = this->shared_from_this(), file, keep_alive](beast::error_code ec, size_t) {
                if (ec)
                    return;
                beast::get_lowest_layer(self->stream_).expires_never();
                self->write_file_from(file, 0, keep_alive);
            });
    }

    void write_file_from(std::shared_ptr<const ServedFile> file, std::uint64_t offset,
                         bool keep_alive) {
#if defined(__linux__)
        if constexpr (std::is_same_v<Stream, PlainStream>)
            return send_file_from(std::move(file), offset, keep_alive);
#endif
        if (offset >= file->size())
            return end_answer(keep_alive);
        file_piece_.resize(kFilePiece);
        const auto wanted = std::min<std::uint64_t>(kFilePiece, file->size() - offset);
        const long n = file->read_at(offset, std::span<char>(file_piece_.data(), wanted));
        if (n <= 0)
            return abandon_answer();  // the file shrank or cannot be read
        asio::async_write(stream_, asio::buffer(file_piece_.data(), static_cast<std::size_t>(n)),
                          [self = this->shared_from_this(), file, offset, keep_alive](
                              beast::error_code ec, size_t written) {
                              if (!ec)
                                  self->write_file_from(file, offset + written, keep_alive);
                          });
    }

#if defined(__linux__)
    void send_file_from(std::shared_ptr<const ServedFile> file, std::uint64_t offset,
                        bool keep_alive) {
        auto& socket = beast::get_lowest_layer(stream_).socket();
        beast::error_code ec;
        socket.native_non_blocking(true, ec);
        if (ec)
            return abandon_answer();
        while (offset < file->size()) {
            auto position = static_cast<off_t>(offset);
            const auto wanted = std::min<std::uint64_t>(file->size() - offset, kFilePiece * 16);
            const ssize_t sent =
                ::sendfile(socket.native_handle(), file->descriptor(), &position, wanted);
            if (sent > 0) {
                offset += static_cast<std::uint64_t>(sent);
                continue;
            }
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                socket.async_wait(tcp::socket::wait_write,
                                  [self = this->shared_from_this(), file, offset,
                                   keep_alive](beast::error_code wait_error) {
                                      if (!wait_error)
                                          self->send_file_from(file, offset, keep_alive);
                                  });
                return;
            }
            return abandon_answer();  // the peer went, or the file shrank
        }
        end_answer(keep_alive);
    }
#endif

    // The header, then the body piece by piece: paced, and cut off by closing the connection
    // when the reply asks for it.
    void write_in_pieces(std::chrono::milliseconds pace, std::optional<std::size_t> drop_after,
                         bool keep_alive) {
        beast::get_lowest_layer(stream_).expires_never();
        serializer_ = std::make_shared<http::response_serializer<http::string_body>>(*response_);
        const std::size_t end =
            std::min(drop_after.value_or(response_->body().size()), response_->body().size());
        http::async_write_header(
            stream_, *serializer_,
            [self = this->shared_from_this(), end, pace, drop = drop_after.has_value(), keep_alive](
                beast::error_code ec, size_t) {
                if (!ec)
                    self->write_piece(0, end, pace, drop, keep_alive);
            });
    }

    void write_piece(std::size_t offset, std::size_t end, std::chrono::milliseconds pace, bool drop,
                     bool keep_alive) {
        if (offset >= end)
            return drop ? abandon_answer() : end_answer(keep_alive);
        const std::size_t length =
            std::min<std::size_t>(pace.count() > 0 ? 1024 : end - offset, end - offset);
        auto send = [self = this->shared_from_this(), offset, length, end, pace, drop, keep_alive] {
            asio::async_write(
                self->stream_, asio::buffer(self->response_->body().data() + offset, length),
                [self, offset, length, end, pace, drop, keep_alive](beast::error_code ec, size_t) {
                    if (!ec)
                        self->write_piece(offset + length, end, pace, drop, keep_alive);
                });
        };
        if (pace.count() > 0) {
            timer_.expires_after(pace);
            timer_.async_wait([send](beast::error_code ec) {
                if (!ec)
                    send();
            });
        } else {
            send();
        }
    }
};

}  // namespace

void StandinServer::Impl::accept() {
    acceptor.async_accept([self = this](beast::error_code ec, tcp::socket socket) {
        if (ec)
            return;  // the acceptor was closed
        if (self->tls) {
            auto session = std::make_shared<HttpSession<TlsStream>>(
                TlsStream(beast::tcp_stream(std::move(socket)), *self->tls), self);
            session->start();
        } else {
            auto session =
                std::make_shared<HttpSession<PlainStream>>(PlainStream(std::move(socket)), self);
            session->start();
        }
        self->accept();
    });
}

HttpResponse StandinServer::Impl::route(const HttpRequest& request) {
    std::vector<Route> current;
    {
        std::lock_guard lock(mutex);
        current = routes;
    }
    for (const auto& [gate, handler] : current) {
        GateCall call(*gate);
        if (!call.admitted())
            continue;
        if (auto response = handler(request))
            return *response;
    }
    return {404, "application/json", R"({"detail": "Not Found"})", {}, {}};
}

StandinServer::StandinServer(ServerOptions options) : impl_(std::make_shared<Impl>()) {
    impl_->options = std::move(options);
    if (impl_->options.tls) {
        impl_->tls.emplace(asio::ssl::context::tls_server);
        impl_->tls->use_certificate_chain_file(impl_->options.cert_file);
        impl_->tls->use_private_key_file(impl_->options.key_file, asio::ssl::context::pem);
    }
    impl_->bound_port = impl_->options.port;
    impl_->open_acceptor();
    impl_->thread = std::thread([impl = impl_.get()] {
        logging::set_thread_name("standin-io");
#if defined(__linux__)
        // A file sent to a peer that has gone must fail the send, not end the process: sendfile
        // cannot be told to leave out the signal as a socket send can.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
#endif
        impl->ioc.run();
    });
}

StandinServer::~StandinServer() {
    // Handlers hold a plain pointer: the state owns the I/O context that holds them.
    asio::post(impl_->ioc, [impl = impl_.get()] {
        beast::error_code ignored;
        impl->acceptor.close(ignored);
        std::lock_guard lock(impl->mutex);
        if (impl->link)
            impl->link->drop();
    });
    // Give the drop a moment to go out, then stop whatever is still pending.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    impl_->ioc.stop();
    impl_->thread.join();
}

uint16_t StandinServer::port() const {
    return impl_->bound_port;
}

std::string StandinServer::base_url() const {
    return std::string(impl_->options.tls ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(port());
}

Registration StandinServer::add_route(HttpHandler handler) {
    auto gate = std::make_shared<Registration::Gate>();
    std::lock_guard lock(impl_->mutex);
    std::erase_if(impl_->routes, [](const Route& route) { return route.gate->is_closed(); });
    impl_->routes.push_back({gate, std::move(handler)});
    return Registration(gate);
}

std::vector<Frame> StandinServer::frames() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->frames;
}

bool StandinServer::wait_for_frame_count(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->frames.size() >= count; });
}

int StandinServer::connections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->connections;
}

bool StandinServer::link_open() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->link != nullptr;
}

std::optional<Frame> StandinServer::wait_for_frame(const std::function<bool(const Frame&)>& match,
                                                   std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    std::optional<Frame> found;
    impl_->changed.wait_for(lock, timeout, [&] {
        for (const auto& frame : impl_->frames) {
            if (match(frame)) {
                found = frame;
                return true;
            }
        }
        return false;
    });
    return found;
}

bool StandinServer::wait_for_connections(int count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->connections >= count; });
}

bool StandinServer::wait_for_link_closed(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->link == nullptr; });
}

bool StandinServer::send(const std::string& text) {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->link)
        return false;
    impl_->link->send(text);
    return true;
}

bool StandinServer::send(const Json& message) {
    return send(message.dump());
}

void StandinServer::drop_link() {
    std::lock_guard lock(impl_->mutex);
    if (impl_->link)
        impl_->link->drop();
}

void StandinServer::close_link() {
    std::lock_guard lock(impl_->mutex);
    if (impl_->link)
        impl_->link->close();
}

void StandinServer::refuse_connections(bool refuse) {
    std::promise<void> done;
    asio::post(impl_->ioc, [impl = impl_.get(), refuse, &done] {
        beast::error_code ignored;
        if (refuse) {
            impl->acceptor.close(ignored);
        } else if (!impl->acceptor.is_open()) {
            impl->open_acceptor();
        }
        done.set_value();
    });
    done.get_future().wait();
}

void StandinServer::receive_uploads_into(std::filesystem::path folder, std::uint64_t larger_than) {
    std::lock_guard lock(impl_->mutex);
    impl_->upload_folder = std::move(folder);
    impl_->upload_in_memory_limit = larger_than;
}

Registration StandinServer::on_event(std::function<void(const std::string&)> listener) {
    auto gate = std::make_shared<Registration::Gate>();
    std::lock_guard lock(impl_->mutex);
    impl_->listener = {gate, std::move(listener)};
    return Registration(gate);
}

uint16_t free_loopback_port() {
    asio::io_context ioc;
    tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

bool frame_has(const Frame& frame, const std::string& key) {
    Json json = frame.json();
    return json.is_object() && json.contains(key);
}

}  // namespace orx::standin
