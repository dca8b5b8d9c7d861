/*
 * Parses JSON text, whole or in pieces, and reports malformed input as JsonDecodeError. The
 * piecewise path holds back the first three bytes until pass_head() has checked them, then feeds
 * reader_ directly.
 */
#include "utils/records/json_list_stream.hpp"

#include <algorithm>

namespace orx::utils {

Json parse_json_text_streaming_list(std::string_view text, const StreamedList& list) {
    return decode_json_text(text, [&] { return json_reader::parse_streaming_list(text, list); });
}

void StreamingJsonText::feed(std::string_view piece) {
    if (!head_passed_) {
        const size_t taken = std::min(kHeadSize - head_.size(), piece.size());
        head_.append(piece.substr(0, taken));
        piece.remove_prefix(taken);
        if (head_.size() < kHeadSize)
            return;
        pass_head();
    }
    decoding_json([&] { reader_.feed(piece); });
}

Json StreamingJsonText::finish() {
    // A text shorter than three bytes, such as "[]", is still held in head_ and reaches the reader
    // only here.
    if (!head_passed_)
        pass_head();
    Json value = decoding_json([&] { return reader_.finish(); });
    // Skipped when the reader throws, so restart() is then needed before a new text.
    head_.clear();
    head_passed_ = false;
    return value;
}

void StreamingJsonText::restart() {
    head_.clear();
    head_passed_ = false;
    reader_.restart();
}

void StreamingJsonText::pass_head() {
    head_passed_ = true;
    refuse_byte_order_mark(head_);
    decoding_json([&] { reader_.feed(head_); });
}

}  // namespace orx::utils
