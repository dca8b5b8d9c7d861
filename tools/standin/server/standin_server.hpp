// The stand-in ORX server: a real HTTP and WebSocket server on 127.0.0.1 (plain or TLS) that
// serves the agent's link on "/ttws" and whatever HTTP routes are added to it. It records every
// frame the agent sends, answers registrations, and lets its driver send messages, drop the link or
// refuse connections. Tests drive it in-process; orx-standin drives it from the command line.
//
// Thread-safe: every public operation may be called from any thread; the server works on its own
// I/O thread, where route handlers run.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "standin/server/body_file.hpp"
#include "standin/server/served_file.hpp"

namespace orx::standin {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

struct HttpRequest {
    std::string method;
    std::string target;                          // path and query, as sent
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;                            // empty when the body went to a file:
    std::shared_ptr<const BodyFile> body_file;   // ... the body received into a file, or null
    std::string path() const { return target.substr(0, target.find('?')); }
    std::string header(const std::string& lower_name) const {
        auto it = headers.find(lower_name);
        return it == headers.end() ? std::string() : it->second;
    }
};

struct HttpResponse {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
    std::chrono::milliseconds delay{0};                        // wait before answering
    std::vector<std::pair<std::string, std::string>> headers;  // further headers of the answer
    // Faults of the body, as a slow or broken peer shows them: the body goes out in pieces of
    // 1 KiB with this wait before each, and/or the connection is closed once this many of its
    // bytes went out (the header still announces the whole length).
    std::chrono::milliseconds body_pace{0};
    std::optional<std::size_t> drop_after{};
    // When set, the body is this file's bytes, sent from the disk as they are read (`body` and
    // the faults above are not used).
    std::shared_ptr<const ServedFile> file{};
};

using HttpHandler = std::function<std::optional<HttpResponse>(const HttpRequest&)>;

// What a server hands out for a handler it will call (a route, an event listener). While the
// registration lives, the handler may run on the server's I/O thread; its destruction (or
// reset()) removes the handler and waits for a call under way to return. Whatever the handler
// refers to may therefore be destroyed right after its registration, whichever of the server and
// the service goes first: a service keeps its registrations as its last members, so they go
// before anything its handlers use. Move-only; reset() may be called from any thread, also from
// within the handler itself (it then does not wait for its own call).
class Registration {
  public:
    struct Gate;  // the handler's state of use, shared with the server

    Registration() = default;
    explicit Registration(std::shared_ptr<Gate> gate);
    Registration(Registration&&) noexcept = default;
    Registration& operator=(Registration&& other) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();

    void reset();

  private:
    std::shared_ptr<Gate> gate_;
};

struct ServerOptions {
    uint16_t port = 0;  // 0: any free port
    bool tls = false;
    std::string cert_file;  // PEM certificate chain, with tls
    std::string key_file;   // PEM private key, with tls
    bool answer_registrations = true;
    bool read_frames = true;   // false: frames (and so pings) go unread, as from a hung server
    bool answer_close = true;  // false: the agent's close frame makes the server drop the TCP
                               // connection without answering it
    Json register_flags = Json::object();  // the "flags" of the "registered" answer
    // When set, every WebSocket upgrade on "/ttws" is refused with this HTTP status.
    std::optional<int> upgrade_refusal;
};

// One text frame received from the agent.
struct Frame {
    int connection;  // 1 for the first link, 2 for the next, ...
    std::string text;
    Json json() const { return Json::parse(text, nullptr, false); }
};

class StandinServer {
  public:
    explicit StandinServer(ServerOptions options);
    ~StandinServer();
    StandinServer(const StandinServer&) = delete;
    StandinServer& operator=(const StandinServer&) = delete;

    uint16_t port() const;
    std::string base_url() const;  // "http(s)://127.0.0.1:port"

    // Routes are tried in the order added; a handler that returns nothing passes the request on.
    // Unmatched requests get 404. The route stays while the registration lives.
    [[nodiscard]] Registration add_route(HttpHandler handler);
    // From now on the bodies of multipart/form-data requests (uploads) longer than `larger_than`
    // bytes, or of a length not announced, are received into files in `folder` as they arrive
    // (HttpRequest::body_file), which go once the request is answered.
    void receive_uploads_into(std::filesystem::path folder,
                              std::uint64_t larger_than = kUploadInMemoryLimit);

    static constexpr std::uint64_t kUploadInMemoryLimit = std::uint64_t{1} << 20;

    // The link.
    std::vector<Frame> frames() const;
    int connections() const;  // links accepted so far
    bool link_open() const;
    // Waits until a frame satisfies the predicate (frames seen before count too) and returns it.
    std::optional<Frame> wait_for_frame(const std::function<bool(const Frame&)>& match,
                                        std::chrono::milliseconds timeout = 10s) const;
    // Waits until the agent has sent `count` frames in all (cheap at any count, for benchmarks).
    bool wait_for_frame_count(size_t count, std::chrono::milliseconds timeout = 10s) const;
    bool wait_for_connections(int count, std::chrono::milliseconds timeout = 10s) const;
    bool wait_for_link_closed(std::chrono::milliseconds timeout = 10s) const;
    // Sends a text frame on the current link; false when no link is open.
    bool send(const std::string& text);
    bool send(const Json& message);
    // Breaks the current link without a closing handshake.
    void drop_link();
    // Closes the current link with a closing handshake.
    void close_link();
    // Stops or resumes accepting connections (refused while stopped).
    void refuse_connections(bool refuse);
    // Called on the I/O thread for every event worth a transcript line, while the registration
    // lives (one listener at a time: a new one replaces the last).
    [[nodiscard]] Registration on_event(std::function<void(const std::string&)> listener);

    struct Impl;  // the server's state, shared with its sessions

  private:
    std::shared_ptr<Impl> impl_;
};

// A TCP port on 127.0.0.1 that was free a moment ago (for a stand-in engine's drive port).
uint16_t free_loopback_port();

// True when the frame is a JSON object holding the key.
bool frame_has(const Frame& frame, const std::string& key);

}  // namespace orx::standin
