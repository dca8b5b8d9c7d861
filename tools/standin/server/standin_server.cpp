/*
 * Starts and stops the loopback server, finds the handler for a request or event, and lets other
 * threads read the link's record. route and event copy handlers under the server mutex, then call
 * them through their Gate with that mutex released. The waiting methods sleep on `changed` until
 * the record meets their condition. Once the I/O thread runs, work on the acceptor is posted to
 * it.
 */
#include "standin/server/standin_server.hpp"

#include <condition_variable>
#include <future>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/beast/core/error.hpp>

#include "common/logging.hpp"
#include "standin/server/http_session.hpp"
#include "standin/server/standin_server_impl.hpp"

namespace orx::standin {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// A handler's state of use. The server enters the gate around every call; closing it turns new
// calls away and waits until the call under way (if any) has returned.
struct Registration::Gate {
    Mutex mutex;
    std::condition_variable idle;  // running went down
    bool closed GUARDED_BY(mutex) = false;
    int running GUARDED_BY(mutex) = 0;
    // Keeps its value after the call returns; close tests `running` first, so an old id does no
    // harm.
    std::thread::id runner GUARDED_BY(mutex);  // the thread of the call under way

    bool enter() {
        MutexLock lock(mutex);
        if (closed)
            return false;
        ++running;
        runner = std::this_thread::get_id();
        return true;
    }
    void leave() {
        {
            MutexLock lock(mutex);
            --running;
        }
        idle.notify_all();
    }
    bool is_closed() {
        MutexLock lock(mutex);
        return closed;
    }
    // Setting `closed` before waiting means no new call can enter, so `running` can only fall. The
    // wait releases the mutex, which leave needs to count the call down.
    void close() {
        MutexLock lock(mutex);
        closed = true;
        // A handler that removes itself cannot wait for its own return.
        idle.wait(lock.native(), [&]() REQUIRES(mutex) {
            return running == 0 || runner == std::this_thread::get_id();
        });
    }
};

Registration::Registration(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}

Registration& Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        // The old handler must be shut off first: overwriting its gate would leave it callable
        // with no registration left to remove it.
        reset();
        gate_ = std::move(other.gate_);
    }
    return *this;
}

Registration::~Registration() {
    reset();
}

void Registration::reset() {
    // A default-constructed, moved-from or already reset registration has no gate, so a repeated
    // reset does nothing.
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
        // A refused call never raised `running`; leaving anyway would take the count from 0 to -1,
        // and a later close could wait forever.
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

}  // namespace

void StandinServer::Impl::event(const std::string& line) {
    Listener l;
    {
        MutexLock lock(mutex);
        // The copy keeps gate and handler alive through the call, even if another listener is
        // installed meanwhile. Calling without the server mutex lets the listener use methods that
        // lock it, such as send.
        l = listener;
    }
    if (!l.gate)
        return;
    GateCall call(*l.gate);
    if (call.admitted())
        l.handler(line);
}

void StandinServer::Impl::open_acceptor() {
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), bound_port);
    acceptor.open(endpoint.protocol());
    // Lets the same port be bound again while earlier connections on it are still in TIME_WAIT.
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    // With port 0 the system picks one, say 50123. Storing it makes a reopening after
    // refuse_connections bind 50123 again, so the base URL stays valid.
    bound_port = acceptor.local_endpoint().port();
    accept();
}

void StandinServer::Impl::accept() {
    acceptor.async_accept([self = this](beast::error_code ec, tcp::socket socket) {
        if (ec)
            return;  // the acceptor was closed
        serve_connection(std::move(socket), self);
        // Each completed accept starts the next one, so one is pending at a time; an error ends
        // the chain until open_acceptor starts it anew.
        self->accept();
    });
}

HttpResponse StandinServer::Impl::route(const HttpRequest& request) {
    std::vector<Route> current;
    {
        MutexLock lock(mutex);
        // Handlers run on this copy, so one may add a route without deadlock; the new route is
        // first tried for the next request. A route removed after the copy is still turned away by
        // its gate.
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
    // Binding happens before the thread starts, so a port already in use throws from the
    // constructor, and port() holds the real number once construction is done.
    impl_->open_acceptor();
    impl_->thread = std::thread([impl = impl_.get()] {
        logging::set_thread_name("standin-io");
        prepare_thread_for_file_sends();
        impl->ioc.run();
    });
}

StandinServer::~StandinServer() {
    // Handlers hold a plain pointer: the state owns the I/O context that holds them.
    asio::post(impl_->ioc, [impl = impl_.get()] {
        beast::error_code ignored;
        impl->acceptor.close(ignored);
        MutexLock lock(impl->mutex);
        // The session's drop only posts the work, so holding the mutex here is harmless; the
        // socket is closed in a later turn of the I/O thread, for which the pause below leaves
        // time.
        if (impl->link)
            impl->link->drop();
    });
    // Give the drop a moment to go out, then stop whatever is still pending.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The work guard would keep run() going for good; stop makes it return so that the join can
    // finish.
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
    MutexLock lock(impl_->mutex);
    // Removed routes are cleared out here, since a registration knows only its gate, not the
    // server. The locks are taken in the order server mutex, then gate mutex.
    std::erase_if(impl_->routes, [](const Route& route) { return route.gate->is_closed(); });
    impl_->routes.push_back({gate, std::move(handler)});
    return Registration(gate);
}

std::vector<Frame> StandinServer::frames() const {
    MutexLock lock(impl_->mutex);
    return impl_->frames;
}

bool StandinServer::wait_for_frame_count(size_t count, std::chrono::milliseconds timeout) const {
    MutexLock lock(impl_->mutex);
    // The condition is tested before sleeping, so a count already reached returns at once; on
    // timeout the result is its last value.
    return impl_->changed.wait_for(lock.native(), timeout, [&]() REQUIRES(impl_->mutex) {
        return impl_->frames.size() >= count;
    });
}

int StandinServer::connections() const {
    MutexLock lock(impl_->mutex);
    return impl_->connections;
}

bool StandinServer::link_open() const {
    MutexLock lock(impl_->mutex);
    return impl_->link != nullptr;
}

std::optional<Frame> StandinServer::wait_for_frame(const std::function<bool(const Frame&)>& match,
                                                   std::chrono::milliseconds timeout) const {
    MutexLock lock(impl_->mutex);
    std::optional<Frame> found;
    impl_->changed.wait_for(lock.native(), timeout, [&]() REQUIRES(impl_->mutex) {
        // Every wake scans the record from the start, so the earliest match wins. The predicate
        // runs with the server mutex held and must not call methods that lock it, such as
        // frames().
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
    MutexLock lock(impl_->mutex);
    return impl_->changed.wait_for(lock.native(), timeout, [&]() REQUIRES(impl_->mutex) {
        return impl_->connections >= count;
    });
}

bool StandinServer::wait_for_link_closed(std::chrono::milliseconds timeout) const {
    MutexLock lock(impl_->mutex);
    // Also true at once when no link has opened yet; wait for the connection first when testing
    // that one closes.
    return impl_->changed.wait_for(lock.native(), timeout,
                                   [&]() REQUIRES(impl_->mutex) { return impl_->link == nullptr; });
}

bool StandinServer::send(const std::string& text) {
    MutexLock lock(impl_->mutex);
    if (!impl_->link)
        return false;
    // True means the text was handed to the session, not that it was sent: the write follows on
    // the I/O thread and may still fail.
    impl_->link->send(text);
    return true;
}

bool StandinServer::send(const Json& message) {
    return send(message.dump());
}

void StandinServer::drop_link() {
    MutexLock lock(impl_->mutex);
    if (impl_->link)
        impl_->link->drop();
}

void StandinServer::close_link() {
    MutexLock lock(impl_->mutex);
    if (impl_->link)
        impl_->link->close();
}

void StandinServer::refuse_connections(bool refuse) {
    std::promise<void> done;
    // `done` is captured by reference, which holds because this call does not return before the
    // posted work has set it.
    asio::post(impl_->ioc, [impl = impl_.get(), refuse, &done] {
        beast::error_code ignored;
        if (refuse) {
            // Closing ends the pending accept with an error; links already open go on.
            impl->acceptor.close(ignored);
        } else if (!impl->acceptor.is_open()) {
            // Reached only when the acceptor is closed, so resuming twice does not open it a
            // second time.
            impl->open_acceptor();
        }
        done.set_value();
    });
    done.get_future().wait();
}

void StandinServer::receive_uploads_into(std::filesystem::path folder, std::uint64_t larger_than) {
    MutexLock lock(impl_->mutex);
    impl_->upload_folder = std::move(folder);
    impl_->upload_in_memory_limit = larger_than;
}

Registration StandinServer::on_event(std::function<void(const std::string&)> listener) {
    auto gate = std::make_shared<Registration::Gate>();
    MutexLock lock(impl_->mutex);
    // The replaced listener's gate stays with its own registration, so resetting that one later
    // does not touch the new listener.
    impl_->listener = {gate, std::move(listener)};
    return Registration(gate);
}

uint16_t free_loopback_port() {
    asio::io_context ioc;
    // Port 0 lets the system choose. The acceptor closes on return, so the port is not reserved
    // and another process may take it.
    tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

bool frame_has(const Frame& frame, const std::string& key) {
    // Text that is not valid JSON parses to a discarded value instead of throwing, and so gives
    // false.
    Json json = frame.json();
    return json.is_object() && json.contains(key);
}

}  // namespace orx::standin
