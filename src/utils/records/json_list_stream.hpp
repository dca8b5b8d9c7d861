// JSON text read without building the tree of one large list: the elements of the list under
// one key of the top object are handed over one at a time as the parser completes them, so that
// a record of 20,000 list elements never exists as 20,000 JSON objects at once. Stateless; safe
// from any thread.
#pragma once

#include <functional>
#include <string_view>

#include "utils/records/record_errors.hpp"

namespace orx::utils {

// What the streamed list's reader is told while the text is parsed.
struct StreamedList {
    std::string_view key;  // the member of the top object whose list is streamed
    // The member `key` was met (again: a repeated key replaces the earlier value, as parsing to a
    // tree does), whatever its value; the elements handed over so far no longer count.
    std::function<void()> on_member;
    // One whole element of that list, in order.
    std::function<void(Json&& element)> on_element;
};

// Parses JSON text as parse_json_text does (through json_reader, with its nesting limit), with
// the same errors, except that when the top value
// is an object whose member `list.key` is a list, its elements go to `list.on_element` and the
// member is left as an empty list in the value returned. Throws JsonDecodeError for a malformed
// text; what the callbacks throw passes through (an nlohmann error
// among it becomes JsonDecodeError too).
Json parse_json_text_streaming_list(std::string_view text, const StreamedList& list);

}  // namespace orx::utils
