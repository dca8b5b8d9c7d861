// One WebSocket link to the server's "/ttws": registers the agent once open, hands every received
// text to the message callback, and sends JSON messages with the identity fields merged in.
//
// Threads: frames are read, pings sent and pong deadlines checked on the link's own I/O thread;
// every callback runs on the thread that called run(), one at a time in order of arrival.
// send() and close() are for that thread; interrupt() may be called from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "common/json_text.hpp"

namespace orx::agent {

using Json = nlohmann::ordered_json;

struct LinkTimings {
    std::chrono::milliseconds ping_interval{30000};
    std::chrono::milliseconds pong_timeout{20000};
    std::chrono::milliseconds handshake_timeout{30000};
};

// A send on a link that is not open (never opened, or closed meanwhile).
struct LinkClosedError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class WebSocketConnection {
  public:
    using MessageCallback = std::function<void(const std::string&)>;
    using Callback = std::function<void()>;

    // serverName is the value of "protocol", then "host", then "/ttws". Connects nothing.
    WebSocketConnection(const Json& qrtIdent, MessageCallback messageCallback,
                        Callback openCallback, Callback closureCallback, LinkTimings timings = {});
    ~WebSocketConnection();
    WebSocketConnection(const WebSocketConnection&) = delete;
    WebSocketConnection& operator=(const WebSocketConnection&) = delete;

    // Connects and serves the link until it has closed; returns after the closure callback.
    void run();
    // Merges the identity fields into the message and sends it as one text frame.
    void send(Json message);
    // Closes the link (from any state); run() then returns once the closure is reported.
    void close();
    // From any thread: makes run() call the interrupt callback on its own thread.
    void interrupt(Callback callback);

    const std::string& serverName() const { return serverName_; }

  private:
    struct Impl;
    std::string serverName_;
    const Json& qrtIdent_;
    MessageCallback messageCallback_;
    Callback openCallback_;
    Callback closureCallback_;
    LinkTimings timings_;
    std::unique_ptr<Impl> impl_;

    void on_open();
    void on_message(const std::string& text);
};

}  // namespace orx::agent
