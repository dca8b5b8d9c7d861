// The link's message assembly over a real Beast client stream whose server side is in memory:
// what the server's bytes become in the incoming queue.
#include "agent/link/messageAssembly.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/websocket.hpp>

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using orx::agent::IncomingQueue;
using orx::agent::LinkEvent;
using orx::agent::LinkLimits;
using orx::agent::MessageAssembly;

// An unmasked frame as a server sends it (payloads under 126 bytes).
std::string frame(unsigned char first, const std::string& payload) {
    return std::string(1, static_cast<char>(first)) +
           static_cast<char>(static_cast<unsigned char>(payload.size())) + payload;
}

// Reads the server's `bytes` on an open client stream until the stream ends or the assembly
// refuses, and tells what the queue got: "text", "oversized:HEAD:SIZE", then "refused" if so.
std::vector<std::string> assembled(const std::string& bytes, LinkLimits limits) {
    boost::asio::io_context ioc;
    websocket::stream<beast::test::stream> client(ioc);
    websocket::stream<beast::test::stream> server(ioc);
    client.next_layer().connect(server.next_layer());
    client.async_handshake("127.0.0.1", "/ttws", [](beast::error_code ec) { EXPECT_FALSE(ec); });
    server.async_accept([](beast::error_code) {});
    ioc.run();
    ioc.restart();
    client.read_message_max(0);
    client.next_layer().append(bytes);
    client.next_layer().close_remote();

    IncomingQueue events({1 << 20, 1000});
    MessageAssembly assembly(limits);
    beast::flat_buffer buffer;
    bool refused = false;
    for (;;) {
        beast::error_code ec;
        const size_t bytes_read = client.read_some(buffer, MessageAssembly::kReadPartBytes, ec);
        if (ec)
            break;
        if (assembly.take(client, buffer, bytes_read, events) == MessageAssembly::Next::Refuse) {
            refused = true;
            break;
        }
    }
    events.push({LinkEvent::Closed, {}, {}});
    std::vector<std::string> got;
    for (LinkEvent event = events.pop(); event.kind != LinkEvent::Closed; event = events.pop()) {
        if (event.kind == LinkEvent::Oversized)
            got.push_back("oversized:" + event.text + ":" + std::to_string(event.size));
        else
            got.push_back(event.text);
    }
    if (refused)
        got.push_back("refused");
    return got;
}

TEST(MessageAssembly, HandsOnTextsWholeDropsBinaryAndCutsOversizedOnesToTheirHead) {
    const LinkLimits limits{10, 4, 1 << 20, 1000};
    struct Case {
        std::string bytes;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {frame(0x81, "{}"), {"{}"}},
        {frame(0x01, "ab") + frame(0x89, "p") + frame(0x80, "cd"), {"abcd"}},
        {frame(0x82, "\xff\xfe") + frame(0x81, "caf\xc3\xa9"), {"caf\xc3\xa9"}},
        {frame(0x81, "0123456789") + frame(0x81, "0123456789x") + frame(0x81, "ok"),
         {"0123456789", "oversized:0123:11", "ok"}},
        {frame(0x01, "012345") + frame(0x80, "6789yz"), {"oversized:0123:12"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(assembled(c.bytes, limits), c.expected) << c.bytes;
}

TEST(MessageAssembly, RefusesATextWhoseLastEmptyFragmentLeavesItsUtf8Incomplete) {
    const LinkLimits limits{100, 10, 1 << 20, 1000};
    // Beast checks the bytes of each fragment that has some, so only an empty last fragment
    // reaches the assembly with a cut sequence; the text is refused and nothing is handed on.
    EXPECT_EQ(assembled(frame(0x01, "ok\xe2\x82") + frame(0x80, "") + frame(0x81, "after"), limits),
              std::vector<std::string>{"refused"});
    EXPECT_EQ(assembled(frame(0x01, "\xe2\x82") + frame(0x80, "\xac"), limits),
              std::vector<std::string>{"\xe2\x82\xac"});
}

}  // namespace
