/*
 * Serves one accepted connection, plain or TLS: it reads a request's header, chooses memory or a
 * file for the body, has the server route the request, writes the answer and then reads on or
 * ends. Each asynchronous step is started by the one before it, so the members need no lock. Each
 * callback holds a shared pointer to the session, which therefore lives while a step is pending
 * and goes once a callback starts no other. A WebSocket upgrade on the right path takes the stream
 * out of the session and hands it to open_link.
 */
#include "standin/server/http_session.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "standin/server/multipart_form.hpp"
#include "standin/server/ws_session.hpp"

namespace orx::standin {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// 4 GiB. Beast fails the read of a larger body, and the session then ends without an answer.
constexpr std::uint64_t kBodyLimit = std::uint64_t{4} << 30;
// 1 MiB: the size above which a body gets a large read buffer, and also that buffer's size.
constexpr std::size_t kLargeBody = std::size_t{1} << 20;
// 256 KiB for each read and write of a served file that the kernel does not send itself.
constexpr std::size_t kFilePiece = std::size_t{256} << 10;

// A body received into a BodyFile, for the uploads that are too large for memory.
struct BodyFileBody {
    using value_type = std::shared_ptr<BodyFile>;

    // Beast's interface for receiving a body: init once, put for each run of bytes, finish at the
    // end. The calls into BodyFile can throw, so their exceptions are turned into error codes that
    // reach on_file_read.
    class reader {
      public:
        template <bool isRequest, class Fields>
        reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

        // The announced length is not needed, as the file grows with what arrives.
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
                    // Counted after the append, so on an error the result covers just the pieces
                    // taken whole.
                    taken += piece.size();
                }
            } catch (const std::exception&) {
                ec = beast::errc::make_error_code(beast::errc::io_error);
                return taken;
            }
            ec = {};
            return taken;
        }

        // BodyFile still holds the tail of the body in memory; this writes it before the read
        // completes and a handler opens the file.
        void finish(beast::error_code& ec) {
            try {
                body_->finish();
                ec = {};
            } catch (const std::exception&) {
                ec = beast::errc::make_error_code(beast::errc::io_error);
            }
        }

      private:
        // Refers to the pointer inside the parser's message, which owns the file; it was set when
        // the parser was made, before any byte came.
        value_type& body_;
    };
};

template <class Stream>
class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>> {
  public:
    // The timer takes its executor from stream_, so stream_ must stay declared before timer_.
    HttpSession(Stream&& stream, StandinServer::Impl* server)
        : stream_(std::move(stream)), server_(server), timer_(stream_.get_executor()) {}

    void start() {
        // Decided at compile time, because a plain stream has no handshake to call.
        if constexpr (std::is_same_v<Stream, TlsStream>) {
            // A peer that connects and then stays silent is dropped after 30 seconds.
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
    // Serves the delay before an answer and the pauses between its pieces; these follow each
    // other, so one timer is enough.
    asio::steady_timer timer_;
    // Kept from one request to the next, since a read may already have taken in the first bytes of
    // the following request.
    beast::flat_buffer buffer_;
    // The header first; then the body into memory or, for a large upload, into a file.
    std::optional<http::request_parser<http::empty_body>> head_parser_;
    // After the header, either this parser or the next one takes over, never both.
    std::optional<http::request_parser<http::string_body>> parser_;
    std::optional<http::request_parser<BodyFileBody>> file_parser_;
    http::request<http::string_body> request_;
    // HTTP/1.1 in Beast's notation; replaced by the version of each request, which its answer then
    // repeats.
    unsigned version_ = 11;
    // A member, because the write goes on after answer() has returned. The serializer below refers
    // to this response, so both must stay until the write is done.
    std::shared_ptr<http::response<http::string_body>> response_;
    std::shared_ptr<http::response_serializer<http::string_body>> serializer_;
    std::vector<char> file_piece_;  // a served file's bytes on their way, when not sent whole

    void read() {
        // A Beast parser reads a single message, so the old ones are dropped and a new one is made
        // for each request.
        request_ = {};
        parser_.reset();
        file_parser_.reset();
        head_parser_.emplace();
        // Uploads of whole asset folders come as one body.
        head_parser_->body_limit(kBodyLimit);
        // Not renewed in on_header, so the 60 seconds cover header and body together. They also
        // close a kept connection on which no further request comes.
        beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(60));
        http::async_read_header(stream_, buffer_, *head_parser_,
                                [self = this->shared_from_this()](beast::error_code ec, size_t) {
                                    self->on_header(ec);
                                });
    }

    // The folder where this request's body goes, when it is an upload too large for memory.
    std::optional<std::filesystem::path> upload_folder() const {
        const auto& head = head_parser_->get();
        // The folder and the limit are read under the server's mutex, and the folder is returned
        // as a copy, so the caller needs no lock.
        MutexLock lock(server_->mutex);
        if (!server_->upload_folder || websocket::is_upgrade(head) ||
            !is_multipart_form(std::string_view(head[http::field::content_type])))
            return std::nullopt;
        const auto length = head_parser_->content_length();
        // A chunked body announces no length and goes to a file whatever its size. A body of
        // exactly the limit stays in memory.
        if (head_parser_->chunked() || (length && *length > server_->upload_in_memory_limit))
            return server_->upload_folder;
        return std::nullopt;
    }

    void on_header(beast::error_code header_error) {
        // Covers a peer that closed between two requests as well as a timeout: nobody is left to
        // answer, and the session ends with this callback.
        if (header_error)
            return;
        version_ = head_parser_->get().version();
        // Beast reads no more than the buffer's free room: left at the header's size, a large
        // body would come in pieces of a few KiB, a system call and a timer each.
        const auto length = head_parser_->content_length();
        // A chunked body may turn out large, so it gets the room too.
        if (head_parser_->chunked() || (length && *length > kLargeBody))
            buffer_.reserve(kLargeBody);
        if (const auto folder = upload_folder()) {
            try {
                // Beast lets a parser change its body type only while no byte of the body has been
                // parsed, which holds right after the header. The file is handed over here, so the
                // reader has it from the first byte.
                file_parser_.emplace(std::move(*head_parser_), BodyFile::create(*folder));
            } catch (const std::exception& e) {
                server_->event(std::string("cannot receive an upload: ") + e.what());
                // The body is still unread on the connection and would be taken for the next
                // request, so the connection is not kept.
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

    // Fills all but the body, which the two callers supply differently: as text or as a file.
    template <class Body>
    static HttpRequest request_of(const http::request<Body>& message) {
        HttpRequest request;
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        for (const auto& field : message) {
            std::string name(field.name_string());
            for (auto& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // Stored under the lower-case name, "Content-Type" as "content-type", so lookups must
            // use lower case. When a field is repeated, the last value stays.
            request.headers[name] = std::string(field.value());
        }
        return request;
    }

    void on_file_read(beast::error_code ec) {
        if (ec)
            return;  // the body's file goes with the parser
        // Takes the message, and with it the file, out of the parser; once the body is moved
        // below, the request is what holds the file.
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
        // Upgrades always come this way, since upload_folder() turns them down.
        if (websocket::is_upgrade(request_)) {
            // A WebSocket stream keeps its own timeouts, and Beast wants the one of the layer
            // below switched off first.
            beast::get_lowest_layer(stream_).expires_never();
            // The target includes the query, so "/ttws?x=1" gets the 404 as well.
            if (request_.target() != "/ttws") {
                return answer({404, "text/plain", "no WebSocket here\n", {}, {}}, false);
            }
            if (const auto refusal = server_->options.upgrade_refusal) {
                server_->event("refused a WebSocket upgrade");
                return answer({*refusal, "text/plain", "upgrade refused\n", {}, {}}, false);
            }
            // stream_ is moved from here on, so nothing in this session may use it again.
            return open_link(std::move(stream_), std::move(request_), server_);
        }
        HttpRequest request = request_of(request_);
        // Moving the body leaves the header fields in place, so keep_alive() can still be asked
        // below.
        request.body = std::move(request_.body());
        server_->event("HTTP " + request.method + " " + request.target);
        answer(server_->route(request), request_.keep_alive());
    }

    void answer(HttpResponse reply, bool keep_alive) {
        response_ = std::make_shared<http::response<http::string_body>>(
            static_cast<http::status>(reply.status), version_);
        response_->set(http::field::content_type, reply.content_type);
        // set() replaces a field, so a content type among the reply's own headers wins over the
        // one set above.
        for (const auto& [name, value] : reply.headers)
            response_->set(name, value);
        response_->keep_alive(keep_alive);
        if (reply.file) {
            // The body stays empty for a file, and prepare_payload would announce a length of 0;
            // the length is therefore given by hand.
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
        // Copies what it needs from the reply, because after a delay it runs when answer() has
        // long returned. A file comes first in the choice: pace and drop have no effect on it.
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
            // Otherwise the 60 seconds set in read() could run out during a long delay and close
            // the connection before the answer.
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
        // Closes the sending side alone: the peer still receives the rest of the answer and then
        // sees its end. The socket itself closes when the session goes.
        beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_send, ignored);
    }

    // A body that cannot be completed: the peer sees the connection close short of its length.
    void abandon_answer() {
        // Errors are ignored, since the peer may already have closed its side.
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
                // Switched off once the header is out, as a large file may take longer than the
                // time that read() allowed.
                beast::get_lowest_layer(self->stream_).expires_never();
                self->write_file_from(file, 0, keep_alive);
            });
    }

    void write_file_from(std::shared_ptr<const ServedFile> file, std::uint64_t offset,
                         bool keep_alive) {
        // On TLS the bytes must pass through the stream to be encrypted, so the kernel cannot send
        // the file directly.
        if constexpr (std::is_same_v<Stream, PlainStream>)
            return send_file_from(std::move(file), offset, keep_alive);
        else
            return copy_file_from(std::move(file), offset, keep_alive);
    }

    // Read and written in large pieces.
    void copy_file_from(std::shared_ptr<const ServedFile> file, std::uint64_t offset,
                        bool keep_alive) {
        // Also ends an empty file at once: at offset 0 of 0 the header was the whole answer.
        if (offset >= file->size())
            return end_answer(keep_alive);
        file_piece_.resize(kFilePiece);
        // A file of 600 KiB goes out as 256, 256 and 88 KiB.
        const auto wanted = std::min<std::uint64_t>(kFilePiece, file->size() - offset);
        const long n = file->read_at(offset, std::span<char>(file_piece_.data(), wanted));
        if (n <= 0)
            return abandon_answer();  // the file shrank or cannot be read
        // Sends the n bytes read, which may be fewer than wanted; the next round starts after what
        // was written. file_piece_ must not change until then.
        asio::async_write(stream_, asio::buffer(file_piece_.data(), static_cast<std::size_t>(n)),
                          [self = this->shared_from_this(), file, offset, keep_alive](
                              beast::error_code ec, size_t written) {
                              if (!ec)
                                  self->copy_file_from(file, offset + written, keep_alive);
                          });
    }

    // Handed by the kernel from the file to the socket, where the system can.
    void send_file_from(std::shared_ptr<const ServedFile> file, std::uint64_t offset,
                        bool keep_alive) {
        auto& socket = beast::get_lowest_layer(stream_).socket();
        beast::error_code ec;
        // Without this, a slow peer would hold the I/O thread inside send_to; in this mode a full
        // socket comes back as WouldBlock.
        socket.native_non_blocking(true, ec);
        if (ec)
            return abandon_answer();
        switch (file->send_to(static_cast<std::intptr_t>(socket.native_handle()), offset)) {
            case ServedFile::Sent::All:
                return end_answer(keep_alive);
            case ServedFile::Sent::WouldBlock:
                // Waits until the socket takes bytes again and then retries; the callback keeps
                // the file open meanwhile.
                return socket.async_wait(tcp::socket::wait_write,
                                         [self = this->shared_from_this(), file, offset,
                                          keep_alive](beast::error_code wait_error) {
                                             if (!wait_error)
                                                 self->send_file_from(file, offset, keep_alive);
                                         });
            case ServedFile::Sent::NotSupported:
                // Goes on from `offset`, not from the start, because the header has already
                // announced the whole length.
                return copy_file_from(std::move(file), offset, keep_alive);
            case ServedFile::Sent::Failed:
                break;
        }
        abandon_answer();  // the peer went, or the file shrank
    }

    // The header, then the body piece by piece: paced, and cut off by closing the connection
    // when the reply asks for it.
    void write_in_pieces(std::chrono::milliseconds pace, std::optional<std::size_t> drop_after,
                         bool keep_alive) {
        beast::get_lowest_layer(stream_).expires_never();
        serializer_ = std::make_shared<http::response_serializer<http::string_body>>(*response_);
        // A body of 5,000 bytes with a drop after 2,000 ends at 2,000, and a drop after 9,000 is
        // cut to 5,000. The Content-Length still names the whole body.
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
        // Paced, 2,500 bytes go out as 1,024, 1,024 and 452; unpaced, all that is left goes in one
        // piece.
        const std::size_t length =
            std::min<std::size_t>(pace.count() > 0 ? 1024 : end - offset, end - offset);
        // Holds copies, since it may run after the timer. The bytes themselves stay in response_,
        // which no one replaces before the answer ends.
        auto send = [self = this->shared_from_this(), offset, length, end, pace, drop, keep_alive] {
            asio::async_write(
                self->stream_, asio::buffer(self->response_->body().data() + offset, length),
                [self, offset, length, end, pace, drop, keep_alive](beast::error_code ec, size_t) {
                    if (!ec)
                        self->write_piece(offset + length, end, pace, drop, keep_alive);
                });
        };
        // The pause comes before each piece, the first included, so three pieces at 100 ms take at
        // least 300 ms.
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

// The server's TLS context decides the kind of stream for the connection. The local pointer goes
// at the return; the callbacks begun by start() keep the session alive, which is why it must be
// made as a shared pointer.
void serve_connection(tcp::socket socket, StandinServer::Impl* server) {
    if (server->tls) {
        auto session = std::make_shared<HttpSession<TlsStream>>(
            TlsStream(beast::tcp_stream(std::move(socket)), *server->tls), server);
        session->start();
    } else {
        auto session =
            std::make_shared<HttpSession<PlainStream>>(PlainStream(std::move(socket)), server);
        session->start();
    }
}

}  // namespace orx::standin
