// Reads a JSON text whose top object holds one long list (an index of many files) without ever
// holding the list whole: its elements are handed over one at a time as each is read, and the
// text itself may arrive in pieces (an answer while it is received, a file a block at a time),
// of which only the value under way is kept. Reads as json_reader::parse reads, with the same
// strictness, nesting limit and errors.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/text/json_reader.hpp"
#include "common/text/json_reader_detail.hpp"

namespace orx::json_reader {

// What the reader of one streamed list is told while the text is read.
struct StreamedList {
    std::string_view key;  // the member of the top object whose list is streamed
    // The member `key` was met (again: a repeated key replaces the earlier value, as in a tree),
    // whatever its value; the elements handed over so far no longer count.
    std::function<void()> on_member;
    // One whole element of that list, in order.
    std::function<void(Json&& element)> on_element;
};

// Reads one text fed to it in pieces. When the top value is an object whose member `list.key` is
// an array, the array's elements go to `list.on_element` one by one as each is complete, and the
// member is left as an empty array in the value finish() returns; any other text is read as
// parse reads it. Holds the members of the top object other than the list, and of the text only
// the one value (a member, an element) that the pieces so far end inside.
// One text at a time, from one thread; not copyable (the list's callbacks are the caller's).
class StreamingListReader {
  public:
    explicit StreamingListReader(StreamedList list, size_t max_depth = kDefaultMaxDepth);
    StreamingListReader(const StreamingListReader&) = delete;
    StreamingListReader& operator=(const StreamingListReader&) = delete;

    // The next piece of the text. Throws JsonReadError as soon as what has come cannot begin a
    // JSON text (a nesting too deep among it, found before its end comes); what the callbacks
    // throw passes through. After a throw, only restart() is of use.
    void feed(std::string_view piece);
    // The text has ended: its value, the streamed list left empty. Throws JsonReadError.
    Json finish();
    // Forgets everything fed: a new text begins.
    void restart();

  private:
    enum class Step {
        Start,         // before the top value
        Whole,         // the top value is not an object: kept whole, read at the end
        FirstName,     // after the top object's '{'
        Name,          // after a ',' between members
        Colon,         // after a member's name
        Value,         // after the ':'
        AfterMember,   // after a member's value
        FirstElement,  // after the streamed list's '['
        Element,       // after a ',' between elements
        AfterElement,  // after an element
        Trailing,      // after the top object: white space only
    };
    // How far the token under way (a name, a value, an element) has been looked through, and
    // what was open there.
    struct Scan {
        size_t length = 0;  // bytes looked through; once whole, the token's length
        size_t nesting = 0;
        bool in_string = false;
        bool escaped = false;
    };

    size_t consume(std::string_view text);
    bool advance(std::string_view text, size_t& at);
    bool skip_byte_order_mark(std::string_view text, size_t& at) const;
    bool open_top(std::string_view text, size_t& at);
    bool read_name(std::string_view text, size_t& at);
    bool read_colon(std::string_view text, size_t& at);
    bool read_member_value(std::string_view text, size_t& at);
    bool after_member(std::string_view text, size_t& at);
    bool read_element(std::string_view text, size_t& at);
    bool after_element(std::string_view text, size_t& at);
    void end_list();
    bool scan(std::string_view text, size_t at, size_t depth);
    bool scan_nested(std::string_view token, size_t at, size_t depth);
    [[noreturn]] void refuse_nesting(std::string_view token, size_t at, size_t depth) const;
    Json take_token(std::string_view text, size_t& at, size_t depth);
    std::string_view fault_at_end() const;
    [[noreturn]] void fail(size_t at, std::string_view what) const;

    StreamedList list_;
    size_t max_depth_;
    Step step_ = Step::Start;
    bool ended_ = false;  // finish() was called: a number at the end of what came is whole
    Scan scan_;
    std::string pending_;  // what came and is not read yet: the start of the token under way
    size_t offset_ = 0;    // where the text being consumed begins in the whole text
    detail::ObjectBuilder top_;
    std::string key_;  // of the member whose value is under way
};

// The value of a whole text, read as StreamingListReader reads it in one piece.
Json parse_streaming_list(std::string_view text, const StreamedList& list,
                          size_t max_depth = kDefaultMaxDepth);

}  // namespace orx::json_reader
