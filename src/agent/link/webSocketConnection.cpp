/*
 * Serves one WebSocket link with two threads: an I/O thread runs the session's network handlers,
 * and the thread in run() takes their events from the queue and calls the callbacks. A session
 * goes through look-up and connect (or a proxy tunnel), TLS where wanted, and the upgrade, then
 * reads and pings until finish() pushes Closed, which ends run(). Calls in the other direction are
 * posted to the I/O context, so the session's state needs no lock. send() waits on a promise that
 * the session settles once the frame is written or the link has failed.
 */
#include "agent/link/webSocketConnection.hpp"

#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "agent/link/incomingQueue.hpp"
#include "agent/link/messageAssembly.hpp"
#include "common/async/async_task.hpp"
#include "common/http/proxy.hpp"
#include "common/http/proxy_tunnel.hpp"
#include "common/http/url.hpp"
#include "common/logging.hpp"
#include "common/platform/platform.hpp"
#include "common/platform/system_proxy.hpp"

namespace orx::agent {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// The host without brackets serves the look-up, the tunnel and the certificate check; the upgrade
// request carries host_header instead.
struct Target {
    bool tls = false;
    std::string host;  // without brackets
    std::string port;
    std::string host_header;  // as written in the URL
    std::string path;
};

// Text that does not parse is treated as having an empty scheme, so it throws like an unsupported
// one. start_session() turns the exception into an Error and a Closed event.
Target parse_server_name(const std::string& text) {
    const auto parsed = url::Url::try_parse(text);
    const std::string scheme = parsed ? parsed->scheme() : "";
    if (scheme != "ws" && scheme != "wss")
        throw std::invalid_argument("Unsupported WebSocket URL: " + text);
    Target t;
    t.tls = scheme == "wss";
    t.host_header = parsed->netloc();
    t.host = parsed->host();
    // An IPv6 literal loses its brackets: "[::1]" has 5 characters, so the 3 from index 1 are
    // kept, giving "::1".
    if (t.host.starts_with('[') && t.host.ends_with(']'))
        t.host = t.host.substr(1, t.host.size() - 2);
    t.port = parsed->port().value_or(t.tls ? "443" : "80");
    t.path = parsed->path();
    if (const auto query = parsed->query())
        t.path += "?" + *query;
    return t;
}

constexpr size_t kWriteBufferBytes = 256 * 1024;

// A queued frame: a text message or one of our pings.
struct Outgoing {
    std::optional<std::string> text;  // empty: a ping
    // Null for a ping, which has no caller waiting for it.
    std::shared_ptr<std::promise<void>> done;
};

// Hides the stream type, so that Impl holds a TLS or a plain session through the same pointer. The
// methods below are run on the I/O thread.
class SessionBase {
  public:
    virtual ~SessionBase() = default;
    virtual void start() = 0;
    virtual void write(std::string text, std::shared_ptr<std::promise<void>> done) = 0;
    virtual void close() = 0;
    // Reading stopped while the incoming queue was full; it goes on.
    virtual void resume_reading() = 0;
};

// One connection attempt over a TLS or plain stream. Its asynchronous handlers hold a shared_ptr
// to the session, which keeps the stream and buffers alive until the last of them has run, even
// after Impl has let go of its own pointer.
template <class NextLayer>
class Session : public SessionBase, public std::enable_shared_from_this<Session<NextLayer>> {
  public:
    template <class... Args>
    Session(asio::io_context& ioc, IncomingQueue& events, Target target, http::ProxyRoute route,
            std::stop_token stop, LinkTimings timings, LinkLimits limits, Args&&... next_layer_args)
        : resolver_(ioc),
          ws_(std::forward<Args>(next_layer_args)...),
          ping_timer_(ioc),
          pong_timer_(ioc),
          events_(events),
          target_(std::move(target)),
          route_(std::move(route)),
          stop_(std::move(stop)),
          timings_(timings),
          assembly_(limits) {}

    void start() override {
        if (route_.proxied())
            return open_through_proxy();
        resolver_.async_resolve(target_.host, target_.port,
                                [self = this->shared_from_this()](auto ec, auto results) {
                                    self->on_resolve(ec, results);
                                });
    }

    void write(std::string text, std::shared_ptr<std::promise<void>> done) override {
        // The error goes through the promise instead of being thrown here, so that it surfaces in
        // send() on the caller's thread and not in the I/O loop.
        if (finished_ || !open_) {
            done->set_exception(std::make_exception_ptr(LinkClosedError("the link is not open")));
            return;
        }
        queue_.push_back({std::move(text), std::move(done)});
        write_next();
    }

    void close() override {
        if (finished_ || closing_)
            return;
        closing_ = true;
        // There is no closing handshake before the link is open. Cancelling the look-up and
        // closing the socket makes the pending step end with an error, and its handler then calls
        // finish().
        if (!open_) {
            resolver_.cancel();
            beast::error_code ignored;
            lowest().socket().close(ignored);
            return;
        }
        // The frame being written is let out first; on_written() then starts the close instead of
        // the next queued write.
        if (writing_) {
            close_after_write_ = true;
        } else {
            do_close();
        }
    }

  private:
    tcp::resolver resolver_;
    websocket::stream<NextLayer> ws_;
    beast::flat_buffer buffer_;
    asio::steady_timer ping_timer_;
    asio::steady_timer pong_timer_;
    // Set when a ping is queued and cleared by a pong.
    bool awaiting_pong_ = false;
    // While writing_ is set, the front entry is the frame being written and must stay in place.
    std::deque<Outgoing> queue_;
    bool writing_ = false;
    bool open_ = false;
    bool closing_ = false;
    bool close_after_write_ = false;
    bool finished_ = false;
    IncomingQueue& events_;
    Target target_;
    http::ProxyRoute route_;
    std::stop_token stop_;  // ends the opening of a tunnel
    LinkTimings timings_;
    MessageAssembly assembly_;
    // True while an asynchronous read is pending; do_close() uses it to tell who reports the
    // closure.
    bool reading_ = false;
    bool paused_ = false;  // by a full incoming queue

    beast::tcp_stream& lowest() { return beast::get_lowest_layer(ws_); }

    void on_resolve(beast::error_code ec, const tcp::resolver::results_type& results) {
        if (ec)
            return finish(ec);
        // A look-up that completed just before close() cancelled the resolver still arrives
        // without an error; this check keeps it from connecting after the close.
        if (closing_)
            return finish(asio::error::operation_aborted);
        // One deadline covers the connect, the TLS handshake and the upgrade together, until
        // on_handshake() lifts it. With a timeout of 30 s, a connect that takes 20 s leaves 10 s
        // for the rest.
        lowest().expires_after(timings_.handshake_timeout);
        lowest().async_connect(
            results, [self = this->shared_from_this()](auto ec2, auto) { self->on_connect(ec2); });
    }

    // libcurl opens the tunnel (blocking this thread, which has nothing else to do until the link
    // is open; a close ends the wait through stop_); TLS and the upgrade then run inside it as
    // they run on a direct connection.
    void open_through_proxy() {
        try {
            const http::Tunnel tunnel = http::open_tunnel(route_, target_.host, target_.port,
                                                          timings_.handshake_timeout, stop_);
            beast::error_code ec;
            // Passes ownership of the connected socket to the stream. The protocol given has to
            // match the socket's address family.
            lowest().socket().assign(tunnel.ipv6 ? tcp::v6() : tcp::v4(),
                                     static_cast<tcp::socket::native_handle_type>(tunnel.socket),
                                     ec);
            // The stream has not taken the socket over, so it is still ours to close.
            if (ec) {
                platform::close_socket(tunnel.socket);
                return finish(ec);
            }
        } catch (const http::ProxyTunnelError& e) {
            return finish(asio::error::connection_refused, e.what());
        } catch (const TaskCancelled&) {
            // The posted close() cannot have run yet, because this handler was blocking its
            // thread. Setting closing_ here lets finish() treat the abort as an asked-for end and
            // push no Error event.
            closing_ = true;
            return finish(asio::error::operation_aborted);
        }
        if (closing_)
            return finish(asio::error::operation_aborted);
        // The tunnel had its own time limit; TLS and the upgrade start with a new one.
        lowest().expires_after(timings_.handshake_timeout);
        on_connect({});
    }

    void on_connect(beast::error_code ec) {
        if (ec)
            return finish(ec);
        // Decided at compile time, because a plain tcp_stream has none of the TLS calls used in
        // this branch.
        if constexpr (std::is_same_v<NextLayer, beast::ssl_stream<beast::tcp_stream>>) {
            auto& tls = ws_.next_layer();
            // Names the wanted host in the TLS handshake, so that a server with several
            // certificates can pick the right one. It has to be set before the handshake starts.
            if (!SSL_set_tlsext_host_name(tls.native_handle(), target_.host.c_str())) {
                return finish(beast::error_code(static_cast<int>(::ERR_get_error()),
                                                asio::error::get_ssl_category()));
            }
            // Adds the host name to the check of the certificate chain; without it, a valid
            // certificate issued for another host would be accepted.
            tls.set_verify_callback(asio::ssl::host_name_verification(target_.host));
            tls.async_handshake(asio::ssl::stream_base::client,
                                [self = this->shared_from_this()](auto ec2) {
                                    if (ec2)
                                        return self->finish(ec2);
                                    self->ws_handshake();
                                });
        } else {
            ws_handshake();
        }
    }

    void ws_handshake() {
        // A plain handshake: no extra headers, no subprotocol, no credentials.
        ws_.set_option(websocket::stream_base::decorator(
            [](websocket::request_type& req) { req.erase(beast::http::field::user_agent); }));
        // A client masks what it sends, through a buffer of this size: a large reply then goes
        // out in a few large writes instead of thousands of 4 KiB ones.
        ws_.write_buffer_bytes(kWriteBufferBytes);
        ws_.async_handshake(target_.host_header, target_.path,
                            [self = this->shared_from_this()](auto ec) { self->on_handshake(ec); });
    }

    void on_handshake(beast::error_code ec) {
        if (ec)
            return finish(ec);
        // The deadline set for the opening would otherwise end the working link when it expired.
        lowest().expires_never();
        websocket::stream_base::timeout timeout{};
        // Beast applies this limit to the closing handshake too, so it bounds the wait for the
        // server's close frame in do_close(). Idle checks and automatic pings are off because
        // arm_ping() and arm_pong_check() do that work.
        timeout.handshake_timeout = timings_.handshake_timeout;
        timeout.idle_timeout = websocket::stream_base::none();
        timeout.keep_alive_pings = false;
        ws_.set_option(timeout);
        // The size of a message is checked as it is read (on_read), so that one over the limit is
        // answered instead of ending the link.
        ws_.read_message_max(0);
        // Beast calls this while a read is being processed. The callback is stored in ws_, which
        // the session owns, so a plain `this` suffices; a shared_ptr would make the session keep
        // itself alive.
        ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
            if (kind == websocket::frame_type::pong) {
                awaiting_pong_ = false;
                pong_timer_.cancel();
            }
        });
        open_ = true;
        // Pushed before the first read starts, so the running thread sees Open ahead of any
        // message.
        events_.push({LinkEvent::Open, {}, {}});
        // close() may have run after the upgrade succeeded but before this handler did.
        if (closing_) {
            do_close();
            return;
        }
        arm_ping();
        read();
    }

    void read() {
        reading_ = true;
        ws_.async_read_some(
            buffer_, MessageAssembly::kReadPartBytes,
            [self = this->shared_from_this()](auto ec, size_t bytes) { self->on_read(ec, bytes); });
    }

    void on_read(beast::error_code ec, size_t bytes) {
        reading_ = false;
        if (ec)
            return finish(ec);
        switch (assembly_.take(ws_, buffer_, bytes, events_)) {
            case MessageAssembly::Next::Read:
                return read();
            case MessageAssembly::Next::Pause:
                return pause_reading();
            // No further read is started, so reading_ stays false and do_close() itself reports
            // the end of the link.
            case MessageAssembly::Next::Refuse:
                events_.push({LinkEvent::Error, "A text message from the server is not UTF-8", {}});
                return close();
        }
    }

    // The server's pongs are not read while paused: the pong check waits for the resume.
    void pause_reading() {
        events_.push({LinkEvent::Note,
                      fmt::format("Reading paused: {} received messages ({} bytes) wait to be "
                                  "handled",
                                  events_.queued_frames(), events_.queued_bytes()),
                      {}});
        // The running thread may already have drained the queue and posted the resume. That
        // handler runs on this same thread after the current one returns, so it finds paused_ set
        // and the resume is not lost.
        paused_ = true;
        pong_timer_.cancel();
    }

    void resume_reading() override {
        if (!paused_ || finished_)
            return;
        events_.push({LinkEvent::Note, "Reading resumed", {}});
        paused_ = false;
        // An outstanding ping gets the full timeout again, as its pong may have been waiting
        // unread. This has to follow the clearing of paused_, or arm_pong_check() would return at
        // once.
        arm_pong_check();
        read();
    }

    void arm_ping() {
        ping_timer_.expires_after(timings_.ping_interval);
        ping_timer_.async_wait([self = this->shared_from_this()](auto ec) {
            if (ec || self->finished_ || self->closing_)
                return;
            self->queue_.push_back({std::nullopt, nullptr});
            self->write_next();
            // A later ping does not restart a running check. With pings every 10 s and a timeout
            // of 25 s, the ping at 10 s sets the limit at 35 s, and those at 20 s and 30 s leave
            // it there; restarted each time, the check would never expire.
            if (!self->awaiting_pong_) {
                self->awaiting_pong_ = true;
                self->arm_pong_check();
            }
            self->arm_ping();
        });
    }

    void arm_pong_check() {
        if (!awaiting_pong_ || paused_ || finished_)
            return;
        pong_timer_.expires_after(timings_.pong_timeout);
        pong_timer_.async_wait([self = this->shared_from_this()](auto ec) {
            // Cancelling a timer does not recall a handler that is already queued, so the state is
            // checked again as well as the error code.
            if (ec || !self->awaiting_pong_ || self->paused_ || self->finished_)
                return;
            self->finish(beast::error_code(asio::error::timed_out), "ping/pong timed out");
        });
    }

    // Starts the next frame if none is being written. The stream allows one message write at a
    // time, so both write() and the ping timer go through the queue.
    void write_next() {
        if (writing_ || queue_.empty() || finished_)
            return;
        writing_ = true;
        auto self = this->shared_from_this();
        auto on_written = [self](beast::error_code ec, auto...) { self->on_written(ec); };
        if (queue_.front().text) {
            ws_.text(true);
            // The write reads straight from the queued string. Adding entries at the back of a
            // deque does not move it, and it is removed only in on_written().
            ws_.async_write(asio::buffer(*queue_.front().text), on_written);
        } else {
            ws_.async_ping({}, on_written);
        }
    }

    void on_written(beast::error_code ec) {
        writing_ = false;
        // The front is still the frame just written, since finish() leaves it in the queue. Taking
        // it out before finish() runs below means its promise is settled once.
        Outgoing done = std::move(queue_.front());
        queue_.pop_front();
        if (done.done) {
            if (ec) {
                done.done->set_exception(std::make_exception_ptr(LinkClosedError(ec.message())));
            } else {
                // Tells send() that the frame was written to the stream, not that the server has
                // handled it.
                done.done->set_value();
            }
        }
        if (ec)
            return finish(ec);
        if (close_after_write_) {
            close_after_write_ = false;
            do_close();
            return;
        }
        write_next();
    }

    void do_close() {
        ws_.async_close(websocket::close_code::normal,
                        [self = this->shared_from_this()](beast::error_code ec) {
                            // A pending read ends with the closure and reports it; a paused
                            // reader has none.
                            if (!self->reading_)
                                self->finish(ec ? ec : websocket::error::closed);
                        });
    }

    // The common end of the session, for failures and asked-for closures alike; later calls do
    // nothing. Any Error event goes before Closed, because run() stops taking events at Closed.
    void finish(beast::error_code ec, const std::string& text = {}) {
        if (finished_)
            return;
        finished_ = true;
        ping_timer_.cancel();
        pong_timer_.cancel();
        const bool quiet =
            ec == websocket::error::closed || (closing_ && ec == asio::error::operation_aborted);
        if (!quiet)
            events_.push({LinkEvent::Error, text.empty() ? ec.message() : text, {}});
        // The write in flight, if any, reports through its own handler.
        const size_t in_flight = writing_ ? 1 : 0;
        // With three entries and a write in flight, entries 1 and 2 fail here and entry 0 is left
        // to on_written(). With no write in flight, all three fail here.
        for (size_t i = in_flight; i < queue_.size(); ++i) {
            if (queue_[i].done) {
                queue_[i].done->set_exception(
                    std::make_exception_ptr(LinkClosedError("the link has closed")));
            }
        }
        queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(in_flight), queue_.end());
        beast::error_code ignored;
        // Makes the operations still pending end with errors; their handlers may call finish()
        // again, which then returns at once.
        lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
        lowest().socket().close(ignored);
        events_.push({LinkEvent::Closed, {}, {}});
    }
};

}  // namespace

struct WebSocketConnection::Impl {
    explicit Impl(const LinkLimits& limits) : events({limits.queue_bytes, limits.queue_frames}) {}
    // The 1 tells asio that a single thread runs the loop, and the sessions' unlocked state
    // depends on that.
    asio::io_context ioc{1};
    std::optional<asio::ssl::context> tls;
    IncomingQueue events;
    // Null until start_session() has built a session, and again after end_run().
    std::shared_ptr<SessionBase> session;
    std::thread io_thread;
    std::atomic<bool> running{false};
    // Stopped by a close: ends a tunnel being opened (the I/O thread waits on libcurl then).
    std::stop_source closing;
    // Keeps the I/O thread's loop running while run() serves the link.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
};

WebSocketConnection::WebSocketConnection(const Json& qrtIdent, Callbacks callbacks,
                                         LinkTimings timings, LinkLimits limits,
                                         std::optional<http::ProxySettings> proxy)
    : serverName_(qrtIdent.value("protocol", std::string()) +
                  qrtIdent.value("host", std::string()) + "/ttws"),
      qrtIdent_(qrtIdent),
      callbacks_(std::move(callbacks)),
      timings_(timings),
      limits_(limits),
      proxy_(std::move(proxy)),
      impl_(std::make_unique<Impl>(limits)) {
    // The queue calls this on the popping thread, so the work is posted to the I/O thread, where
    // the session's state belongs. The raw pointer is enough because the callback is stored inside
    // the Impl it points to.
    impl_->events.set_resume([impl = impl_.get()] {
        asio::post(impl->ioc, [session = impl->session] {
            if (session)
                session->resume_reading();
        });
    });
}

WebSocketConnection::~WebSocketConnection() {
    if (!impl_->io_thread.joinable())
        return;
    // Still running (run() was left by a failure): the close frame goes out and the closing
    // handshake ends before the I/O thread stops, within the close timeout.
    impl_->closing.request_stop();
    asio::post(impl_->ioc, [session = impl_->session] {
        if (session)
            session->close();
    });
    impl_->events.skip_until(LinkEvent::Closed, timings_.close_timeout);
    // The work guard may still hold the loop open, so without this stop the join below could wait
    // forever.
    impl_->ioc.stop();
    impl_->io_thread.join();
}

void WebSocketConnection::run() {
    const std::string ca_bundle = platform::link_ca_bundle_path();
    LOG_DEBUG(logging::root(), "Opening websocket using certificates located at: {}", ca_bundle);
    // Without the guard, ioc.run() returns once no handler is pending, and what send() or close()
    // posted afterwards would not run.
    impl_->work.emplace(asio::make_work_guard(impl_->ioc));
    // After a failed start, Error and Closed are already queued: the loop below logs the reason
    // and ends in the usual way, closure callback included, without an I/O thread.
    if (start_session(ca_bundle)) {
        // Unnamed: the I/O thread logs nothing, so it takes no "Thread-N" number.
        impl_->io_thread = std::thread([this] { impl_->ioc.run(); });
    }
    // Has to be set before events are taken, because on_open() sends the registration and send()
    // refuses while this is false.
    impl_->running = true;
    for (;;) {
        LinkEvent event = impl_->events.pop();
        if (event.kind == LinkEvent::Closed)
            return end_run();
        dispatch(event);
    }
}

// Builds the session and posts its start; the posted work waits until run() creates the I/O
// thread. Returns false, with the closing events queued, if anything here throws.
bool WebSocketConnection::start_session(const std::string& ca_bundle) {
    try {
        Target target = parse_server_name(serverName_);
        http::ProxyRoute route =
            http::route_for(proxy_ ? *proxy_ : http::ProxySettings::of_process(),
                            target.tls ? "wss" : "ws", target.host);
        if (route.kind != http::ProxyRoute::Kind::Direct) {
            LOG_INFO(logging::root(), "Connecting to {} {}", serverName_,
                     route.describe(target.host));
        }
        const std::stop_token stop = impl_->closing.get_token();
        if (target.tls) {
            impl_->tls.emplace(asio::ssl::context::tls_client);
            impl_->tls->set_verify_mode(asio::ssl::verify_peer);
            // Throws when the bundle cannot be loaded, which ends the start in the catch below.
            impl_->tls->load_verify_file(ca_bundle);
            // The last two arguments go to the stream's own constructor; the first ioc is for the
            // session's resolver and timers.
            impl_->session = std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(
                impl_->ioc, impl_->events, target, route, stop, timings_, limits_, impl_->ioc,
                *impl_->tls);
        } else {
            impl_->session = std::make_shared<Session<beast::tcp_stream>>(
                impl_->ioc, impl_->events, target, route, stop, timings_, limits_, impl_->ioc);
        }
        asio::post(impl_->ioc, [session = impl_->session] { session->start(); });
        return true;
    } catch (const std::exception& e) {
        impl_->events.push({LinkEvent::Error, e.what(), {}});
        impl_->events.push({LinkEvent::Closed, {}, {}});
        return false;
    }
}

// Runs on the thread in run(), so the callbacks and the logging happen there and never on the I/O
// thread.
void WebSocketConnection::dispatch(LinkEvent& event) {
    switch (event.kind) {
        case LinkEvent::Open:
            return on_open();
        case LinkEvent::Message:
            return on_message(event.text);
        case LinkEvent::Oversized:
            return on_oversized(event.text, event.size);
        case LinkEvent::Error:
            LOG_INFO(logging::root(), "{}", event.text);
            return;
        case LinkEvent::Note:
            LOG_DEBUG(logging::root(), "{}", event.text);
            return;
        case LinkEvent::Interrupt:
            if (event.callback)
                event.callback();
            return;
        // run() handles Closed before it gets here; the case completes the switch.
        case LinkEvent::Closed:
            return;
    }
}

// The order matters: sends are refused first, then the loop is stopped and its thread joined, and
// only then is the session released. The closure callback comes last, when no I/O thread is left.
void WebSocketConnection::end_run() {
    impl_->running = false;
    LOG_INFO(logging::root(), "Websocket connection closed");
    impl_->work.reset();
    // The socket is closed: what may still be pending (the wait for a close frame that a
    // vanished server will never send) has nothing left to do.
    impl_->ioc.stop();
    if (impl_->io_thread.joinable())
        impl_->io_thread.join();
    impl_->session.reset();
    if (callbacks_.closure)
        callbacks_.closure();
}

void WebSocketConnection::on_open() {
    auto log = logging::root();
    LOG_INFO(log, "websocket opened to server {}", serverName_);
    LOG_INFO(log, "Sending ident to server");
    try {
        // Returns once the registration is written, so it goes out before the open callback runs.
        // A failure is only logged, and the open callback is still called.
        send(Json{{"register", true}});
    } catch (const std::exception& e) {
        LOG_INFO(log, "{}", e.what());
    }
    if (callbacks_.open)
        callbacks_.open();
}

// A standard exception from the handler is logged and the link goes on; uncaught, it would leave
// run() while the I/O thread was still working.
void WebSocketConnection::on_message(const std::string& text) {
    try {
        if (callbacks_.message)
            callbacks_.message(text);
    } catch (const std::exception& e) {
        auto log = logging::root();
        LOG_ERROR(log, "Unhandled exception {} while running on_message handler for message {}",
                  logging::exception_kind(e), text);
        LOG_EXCEPTION_AT(log, spdlog::level::err, e, "{}", e.what());
    }
}

void WebSocketConnection::on_oversized(const std::string& head, size_t size) {
    auto log = logging::root();
    LOG_ERROR(log,
              "Received a message of {} bytes, over the limit of {} bytes; only its first {} "
              "bytes were kept",
              size, limits_.max_message_bytes, head.size());
    try {
        if (callbacks_.oversized)
            callbacks_.oversized(head);
    } catch (const std::exception& e) {
        LOG_ERROR(log, "Unhandled exception {} while running on_message handler for message {}",
                  logging::exception_kind(e), head);
        LOG_EXCEPTION_AT(log, spdlog::level::err, e, "{}", e.what());
    }
}

// Identity fields replace fields of the same name in the message. Blocks until the frame is
// written, so it must not be called on the I/O thread, which would then wait for itself; the
// thread in run() may call it, since writing needs no event to be taken.
void WebSocketConnection::send(Json message) {
    for (const auto& [key, value] : qrtIdent_.items())
        message[key] = value;
    std::string text = json_text::link_form(message);
    LOG_DEBUG(logging::root(), "Sending to server: {}", text);
    if (!impl_->running || !impl_->session)
        throw LinkClosedError("the link is not open");
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    asio::post(impl_->ioc, [session = impl_->session, text = std::move(text), done]() mutable {
        session->write(std::move(text), std::move(done));
    });
    // Rethrows the LinkClosedError that the session stored if the write failed or the link closed
    // first.
    future.get();
}

void WebSocketConnection::close() {
    if (!impl_->session)
        return;
    // Reaches an I/O thread that is blocked opening a tunnel, where the close() posted next could
    // not run until the tunnel call returned.
    impl_->closing.request_stop();
    asio::post(impl_->ioc, [session = impl_->session] { session->close(); });
}

// The callback waits its turn behind the events already queued and does not count towards the
// queue's bound.
void WebSocketConnection::interrupt(Callback callback) {
    impl_->events.push({LinkEvent::Interrupt, {}, std::move(callback)});
}

}  // namespace orx::agent
