// One link to the server as the agent core uses it: served until it closes, with replies sent on
// it, closed on request, and woken from another thread. WebSocketConnection is the real link;
// tests give the core fakes through TopSeams. Threads: as WebSocketConnection states.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace orx::agent {

using Json = nlohmann::ordered_json;

class Link {
  public:
    using MessageCallback = std::function<void(const std::string&)>;
    using Callback = std::function<void()>;

    // What the link reports, on the thread that runs it.
    struct Callbacks {
        MessageCallback message;    // each received text
        Callback open;              // the link opened (the agent has registered)
        Callback closure;           // the link has closed, for whatever reason
        MessageCallback oversized;  // the first bytes of a text over the message limit
    };

    virtual ~Link() = default;

    // Connects and serves the link until it has closed; returns after the closure callback.
    virtual void run() = 0;
    // Merges the identity fields into the message and sends it. Throws when the link is not open.
    virtual void send(Json message) = 0;
    // Closes the link (from any state); run() then returns once the closure is reported.
    virtual void close() = 0;
    // From any thread: makes run() call the callback on its own thread.
    virtual void interrupt(Callback callback) = 0;
};

// Builds the link of one connection attempt; the identity outlives the link.
using LinkFactory =
    std::function<std::unique_ptr<Link>(const Json& qrtIdent, Link::Callbacks callbacks)>;

}  // namespace orx::agent
