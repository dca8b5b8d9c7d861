// One WebSocket link to the server's "/ttws": registers the agent once open, hands every received
// text to the message callback, and sends JSON messages with the identity fields merged in.
// A text over the message limit is not kept: its first bytes go to the oversized callback. While
// the received texts that wait pass the queue bounds, the link reads nothing more (the pings of
// the server then go unanswered and our pong check waits) until the running thread catches up.
//
// Threads: frames are read, pings sent and pong deadlines checked on the link's own I/O thread;
// every callback runs on the thread that called run(), one at a time in order of arrival.
// send() and close() are for that thread; interrupt() may be called from any thread. Destroying a
// link that still runs sends its close frame first (waiting at most the close timeout).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/link/incomingQueue.hpp"
#include "agent/link/link.hpp"
#include "common/http/proxy.hpp"
#include "common/text/json_text.hpp"
#include "settings/limits.hpp"

namespace orx::agent {

struct LinkTimings {
    std::chrono::milliseconds ping_interval{30000};
    std::chrono::milliseconds pong_timeout{20000};
    std::chrono::milliseconds handshake_timeout{30000};
    // How long a link that is destroyed while open waits for its close frame to go out.
    std::chrono::milliseconds close_timeout{2000};
};

// A send on a link that is not open (never opened, or closed meanwhile).
struct LinkClosedError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class WebSocketConnection : public Link {
  public:
    // serverName is the value of "protocol", then "host", then "/ttws". Connects nothing.
    // Without proxy settings, those of the process are read at each run().
    WebSocketConnection(const Json& qrtIdent, Callbacks callbacks, LinkTimings timings = {},
                        LinkLimits limits = {},
                        std::optional<http::ProxySettings> proxy = std::nullopt);
    ~WebSocketConnection() override;
    WebSocketConnection(const WebSocketConnection&) = delete;
    WebSocketConnection& operator=(const WebSocketConnection&) = delete;

    // Connects and serves the link until it has closed; returns after the closure callback.
    void run() override;
    // Merges the identity fields into the message and sends it as one text frame.
    void send(Json message) override;
    // Closes the link (from any state); run() then returns once the closure is reported.
    void close() override;
    // From any thread: makes run() call the interrupt callback on its own thread.
    void interrupt(Callback callback) override;

    const std::string& serverName() const { return serverName_; }

  private:
    struct Impl;
    std::string serverName_;
    const Json& qrtIdent_;
    Callbacks callbacks_;
    LinkTimings timings_;
    LinkLimits limits_;
    std::optional<http::ProxySettings> proxy_;
    std::unique_ptr<Impl> impl_;

    // Sets up the session of this run and starts it on the I/O thread; false (with the failure
    // and the closure queued) when it cannot start.
    bool start_session(const std::string& ca_bundle);
    void dispatch(LinkEvent& event);
    // After the closure: stops the I/O thread and reports the closure.
    void end_run();
    void on_open();
    void on_message(const std::string& text);
    void on_oversized(const std::string& head, size_t size);
};

}  // namespace orx::agent
