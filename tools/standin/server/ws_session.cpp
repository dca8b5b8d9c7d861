/*
 * Runs one WebSocket link from handshake to close. open_link makes a session, which becomes the
 * server's link once accepted and then reads frame after frame, recording each text frame and
 * waking waiters. Driver calls are posted to the stream's executor, so the queue and the writing
 * flag are touched on the I/O thread alone and need no lock. Pending operations hold a shared
 * pointer to the session and so keep it alive.
 */
#include "standin/server/ws_session.hpp"

#include <deque>

#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace orx::standin {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

template <class Stream>
class WsSession : public Link, public std::enable_shared_from_this<WsSession<Stream>> {
  public:
    WsSession(Stream&& stream, StandinServer::Impl* server)
        : ws_(std::move(stream)), server_(server) {}

    void accept(http::request<http::string_body> request) {
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.async_accept(request, [self = this->shared_from_this()](beast::error_code ec) {
            // A failed handshake is not counted as a connection; the session goes with this
            // handler's pointer.
            if (ec)
                return;
            {
                MutexLock lock(self->server_->mutex);
                self->id_ = ++self->server_->connections;
                // A new link replaces the current one even if that has not finished closing;
                // on_read allows for this.
                self->server_->link = self;
            }
            // The mutex is released by now, as event locks it again.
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
            // The closing handshake makes the pending read finish with an error, and on_read then
            // clears the server's link.
            self->ws_.async_close(websocket::close_code::normal, [self](auto) {});
        });
    }

  private:
    websocket::stream<Stream> ws_;

    void drop_now() {
        beast::error_code ignored;
        // Acts on the TCP socket beneath WebSocket and TLS, so neither sends its closing message.
        // A pending read fails and reports the link closed through on_read.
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
                MutexLock lock(server_->mutex);
                // Only the current link is cleared: if link 2 opened while link 1 was still
                // closing, the late error of link 1 must leave link 2 in place.
                if (server_->link.get() == this)
                    server_->link.reset();
            }
            server_->changed.notify_all();
            server_->event("link " + std::to_string(id_) + " closed (" + ec.message() + ")");
            return;
        }
        // Binary frames are not recorded or answered, but are consumed below and reading goes on.
        if (ws_.got_text()) {
            Frame frame{id_, beast::buffers_to_string(buffer_.data())};
            {
                MutexLock lock(server_->mutex);
                server_->frames.push_back(frame);
            }
            server_->changed.notify_all();
            server_->event("<- agent: " + frame.text);
            if (server_->options.answer_registrations && frame_has(frame, "register")) {
                Json answer{{"registered", true}, {"flags", server_->options.register_flags}};
                // Goes through the queue like the driver's messages, since a write may already be
                // under way.
                queue_.push_back(answer.dump());
                write_next();
            }
        }
        // async_read appends to the buffer; without this, "ab" followed by "cd" would be recorded
        // as "ab" and then "abcd".
        buffer_.consume(buffer_.size());
        read();
    }

    void write_next() {
        // The stream allows one write at a time. Of three messages queued together the first
        // starts here, and each completion starts the next.
        if (writing_ || queue_.empty())
            return;
        writing_ = true;
        server_->event("-> agent: " + queue_.front());
        ws_.text(true);
        // The write reads straight from the front string, so it is popped only on completion;
        // push_back on a deque leaves existing elements where they are.
        ws_.async_write(asio::buffer(queue_.front()),
                        [self = this->shared_from_this()](beast::error_code ec, size_t) {
                            self->writing_ = false;
                            self->queue_.pop_front();
                            // After an error the rest stays queued, and the next message given to
                            // the session tries again from the front.
                            if (!ec)
                                self->write_next();
                        });
    }
};

template <class Stream>
void open(Stream stream, UpgradeRequest request, StandinServer::Impl* server) {
    auto session = std::make_shared<WsSession<Stream>>(std::move(stream), server);
    // The local pointer goes on return; the one held by the pending accept keeps the session
    // alive.
    session->accept(std::move(request));
}

}  // namespace

void open_link(PlainStream&& stream, UpgradeRequest request, StandinServer::Impl* server) {
    open(std::move(stream), std::move(request), server);
}

void open_link(TlsStream&& stream, UpgradeRequest request, StandinServer::Impl* server) {
    open(std::move(stream), std::move(request), server);
}

}  // namespace orx::standin
