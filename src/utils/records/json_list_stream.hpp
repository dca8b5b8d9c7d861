// JSON text read without building the tree of one large list: the elements of the list under
// one key of the top object are handed over one at a time as the parser completes them, so that
// a record of 20,000 list elements never exists as 20,000 JSON objects at once. The text may
// come whole or in pieces (then not even the text is held whole).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/text/json_stream_reader.hpp"
#include "utils/records/record_errors.hpp"

namespace orx::utils {

// What the streamed list's reader is told while the text is parsed (json_reader's own).
using StreamedList = json_reader::StreamedList;

// Parses JSON text as parse_json_text does (through json_reader, with its nesting limit), with
// the same errors, except that when the top value
// is an object whose member `list.key` is a list, its elements go to `list.on_element` and the
// member is left as an empty list in the value returned. Throws JsonDecodeError for a malformed
// text; what the callbacks throw passes through (an nlohmann error
// among it becomes JsonDecodeError too). Stateless; safe from any thread.
Json parse_json_text_streaming_list(std::string_view text, const StreamedList& list);

// The same reading of a text that comes in pieces, each read as it comes. One text at a time,
// from one thread.
class StreamingJsonText {
  public:
    explicit StreamingJsonText(const StreamedList& list) : reader_(list) {}

    // The next piece. Throws JsonDecodeError as soon as what has come cannot begin a JSON text
    // (a byte-order mark among that); after a throw, only restart() is of use.
    void feed(std::string_view piece);
    // The text has ended: its value, as parse_json_text_streaming_list returns it for the whole
    // text. Throws JsonDecodeError.
    Json finish();
    // Forgets everything fed: a new text begins.
    void restart();

  private:
    // The first bytes, held until they tell whether the text begins with a byte-order mark.
    static constexpr size_t kHeadSize = 3;
    std::string head_;
    bool head_passed_ = false;
    json_reader::StreamingListReader reader_;

    void pass_head();
};

}  // namespace orx::utils
