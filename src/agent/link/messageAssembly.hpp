// Puts together the messages a WebSocket stream delivers in parts and hands them to the incoming
// queue: a text message whole, a text over the message limit as its first bytes and its size,
// a binary message not at all. A text that is not UTF-8 is refused: Beast checks each fragment's
// bytes, but not that the sequence is complete when the last fragment is empty. A template over the
// stream, so that the link's TLS and plain streams (and an in-memory one) share it. Used on the
// link's I/O thread only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "agent/link/incomingQueue.hpp"
#include "common/text/utf8.hpp"
#include "settings/limits.hpp"

namespace orx::agent {

class MessageAssembly {
  public:
    enum class Next {
        Read,    // read the next part
        Pause,   // the message was handed on and the queue is over its bound: read nothing more
        Refuse,  // a text that is not UTF-8 came, and was not handed on: fail the link
    };

    explicit MessageAssembly(const LinkLimits& limits) : limits_(limits) {}

    // Takes the `bytes` just read by `ws.async_read_some` into `buffer` (which then holds the
    // message so far, or nothing of a message being dropped).
    template <class WebSocketStream>
    Next take(WebSocketStream& ws, boost::beast::flat_buffer& buffer, size_t bytes,
              IncomingQueue& events) {
        namespace beast = boost::beast;
        message_bytes_ += bytes;
        if (!ws.got_text()) {
            buffer.consume(buffer.size());  // binary messages mean nothing here
        } else if (message_bytes_ > limits_.max_message_bytes) {
            if (!oversized_) {
                oversized_ = true;
                const size_t kept = std::min(buffer.size(), limits_.message_head_bytes);
                head_ = beast::buffers_to_string(beast::buffers_prefix(kept, buffer.data()));
            }
            buffer.consume(buffer.size());
        }
        if (!ws.is_message_done())
            return Next::Read;
        Next next = Next::Read;
        if (oversized_) {
            if (events.push({LinkEvent::Oversized, std::move(head_), {}, message_bytes_}))
                next = Next::Pause;
        } else if (ws.got_text()) {
            std::string text = beast::buffers_to_string(buffer.data());
            if (!utf8::is_valid(text))
                next = Next::Refuse;
            else if (events.push({LinkEvent::Message, std::move(text), {}}))
                next = Next::Pause;
        }
        buffer.consume(buffer.size());
        if (buffer.capacity() > kKeptBufferBytes)
            buffer.shrink_to_fit();
        message_bytes_ = 0;
        oversized_ = false;
        head_.clear();
        return next;
    }

    // A message is read in parts of at most this size, so that one over the limit is dropped as
    // it streams in instead of being held whole.
    static constexpr size_t kReadPartBytes = 1 << 20;

  private:
    // A read buffer that grew beyond this for a large message is given back once the message is
    // handed on.
    static constexpr size_t kKeptBufferBytes = 1 << 20;

    LinkLimits limits_;
    size_t message_bytes_ = 0;  // of the message being read
    bool oversized_ = false;
    std::string head_;  // of an oversized message
};

}  // namespace orx::agent
