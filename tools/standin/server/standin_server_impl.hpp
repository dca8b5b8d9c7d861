// The state of a StandinServer that its sessions share: the acceptor and I/O thread, the record
// of the link, the routes and the event listener. Internal to the server.
//
// The server's I/O thread runs the sessions; `mutex` guards what the driver's threads use too.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "common/async/mutex.hpp"
#include "standin/server/standin_server.hpp"

namespace orx::standin {

using PlainStream = boost::beast::tcp_stream;
using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

// The open link as the driver's threads use it: each call is carried out on the I/O thread.
class Link {
  public:
    virtual ~Link() = default;
    virtual void send(std::string text) = 0;
    virtual void drop() = 0;
    virtual void close() = 0;
};

struct Route {
    std::shared_ptr<Registration::Gate> gate;
    HttpHandler handler;
};

struct Listener {
    std::shared_ptr<Registration::Gate> gate;
    std::function<void(const std::string&)> handler;
};

struct StandinServer::Impl {
    ServerOptions options;
    std::optional<boost::asio::ssl::context> tls;  // outlives the I/O context and its streams
    boost::asio::io_context ioc{1};
    // The I/O thread runs until the server goes, also while it accepts nothing and no link is
    // open (refuse_connections would otherwise post to a context that has returned).
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keep_running{
        ioc.get_executor()};
    boost::asio::ip::tcp::acceptor acceptor{ioc};
    uint16_t bound_port = 0;
    std::thread thread;

    mutable Mutex mutex;
    mutable std::condition_variable changed;  // frames, connections or link changed
    std::vector<Frame> frames GUARDED_BY(mutex);
    int connections GUARDED_BY(mutex) = 0;
    std::shared_ptr<Link> link GUARDED_BY(mutex);
    std::vector<Route> routes GUARDED_BY(mutex);  // removed ones go at the next add_route
    Listener listener GUARDED_BY(mutex);
    // See receive_uploads_into.
    std::optional<std::filesystem::path> upload_folder GUARDED_BY(mutex);
    std::uint64_t upload_in_memory_limit GUARDED_BY(mutex) = 0;

    // Hands a transcript line to the listener, if there is one.
    void event(const std::string& line) EXCLUDES(mutex);
    // Listens on 127.0.0.1 at bound_port (any free port at first) and accepts.
    void open_acceptor();
    void accept();
    // The answer of the first route that takes the request, or 404.
    HttpResponse route(const HttpRequest& request) EXCLUDES(mutex);
};

}  // namespace orx::standin
