// Arbitrary bytes as what the server sends on an open link: a client WebSocket stream over an
// in-memory stream completes its handshake, then reads the bytes as frames (fragments, control
// frames, masks, lengths, close codes, invalid UTF-8) and hands each message to the link's own
// message assembly and incoming queue, pausing and resuming as the queue's bound says. Whatever the
// bytes, the reading ends in an error, a refusal or the end of the stream, and every text handed
// on is within the message limit and valid UTF-8; an oversized one is reported by its head and its
// size only.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "agent/link/incomingQueue.hpp"
#include "agent/link/messageAssembly.hpp"
#include "common/text/utf8.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using orx::agent::IncomingQueue;
using orx::agent::LinkEvent;
using orx::agent::MessageAssembly;

// Small bounds, so that short inputs reach the oversized message and the full queue.
constexpr orx::agent::LinkLimits kLimits{512, 32, 1024, 3};

void check(bool condition, int line = __builtin_LINE()) {
    if (!condition) {
        std::fprintf(stderr, "check failed on line %d\n", line);
        std::abort();
    }
}

void check_event(const LinkEvent& event) {
    if (event.kind == LinkEvent::Message) {
        check(event.text.size() <= kLimits.max_message_bytes);
        check(orx::utf8::is_valid(event.text));
    } else if (event.kind == LinkEvent::Oversized) {
        check(event.size > kLimits.max_message_bytes);
        check(event.text.size() <= kLimits.message_head_bytes);
    } else {
        check(event.kind == LinkEvent::Note);
    }
}

// Takes every event that waits, as the link's running thread would.
void drain(IncomingQueue& events) {
    events.push({LinkEvent::Note, {}, {}});
    for (;;) {
        const LinkEvent event = events.pop();
        check_event(event);
        if (event.kind == LinkEvent::Note)
            return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    asio::io_context ioc;
    websocket::stream<beast::test::stream> client(ioc);
    websocket::stream<beast::test::stream> server(ioc);
    client.next_layer().connect(server.next_layer());

    bool opened = false;
    client.async_handshake("127.0.0.1", "/ttws", [&](beast::error_code ec) { opened = !ec; });
    server.async_accept([](beast::error_code) {});
    ioc.run();
    check(opened);
    ioc.restart();

    // As the link sets its stream up once open: sizes are checked by the assembly.
    client.read_message_max(0);
    client.control_callback([](websocket::frame_type, beast::string_view) {});

    // The server's bytes after the handshake, then the end of the stream.
    client.next_layer().append(std::string_view(reinterpret_cast<const char*>(data), size));
    client.next_layer().close_remote();

    IncomingQueue events({kLimits.queue_bytes, kLimits.queue_frames});
    MessageAssembly assembly(kLimits);
    beast::flat_buffer buffer;
    bool ended = false;
    std::function<void()> read = [&] {
        client.async_read_some(buffer, MessageAssembly::kReadPartBytes,
                               [&](beast::error_code ec, size_t bytes) {
                                   if (ec) {
                                       ended = true;
                                       return;
                                   }
                                   const auto next = assembly.take(client, buffer, bytes, events);
                                   if (next == MessageAssembly::Next::Refuse) {
                                       ended = true;  // the link closes
                                       return;
                                   }
                                   if (next == MessageAssembly::Next::Pause)
                                       return;  // read again once resumed
                                   read();
                               });
    };
    events.set_resume([&] { read(); });
    read();
    for (;;) {
        ioc.run();
        ioc.restart();
        drain(events);  // resumes a paused reader
        if (ended && ioc.poll() == 0)
            break;
    }
    drain(events);
    return 0;
}
