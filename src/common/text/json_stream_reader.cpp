#include "common/text/json_stream_reader.hpp"

#include <algorithm>
#include <utility>

namespace orx::json_reader {
namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

size_t skip_space(std::string_view text, size_t at) {
    while (at < text.size() && is_space(text[at]))
        ++at;
    return at;
}

// The end of a number or a literal: white space or a structural character.
bool ends_scalar(char c) {
    return is_space(c) || c == ',' || c == ':' || c == '[' || c == ']' || c == '{' || c == '}' ||
           c == '"';
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

StreamingListReader::StreamingListReader(StreamedList list, size_t max_depth)
    : list_(std::move(list)), max_depth_(max_depth) {}

void StreamingListReader::feed(std::string_view piece) {
    // Only what the piece ends inside is copied; the rest is read where it stands.
    if (pending_.empty()) {
        const size_t used = consume(piece);
        pending_.assign(piece.substr(used));
        offset_ += used;
        return;
    }
    pending_.append(piece);
    const size_t used = consume(pending_);
    pending_.erase(0, used);
    offset_ += used;
}

Json StreamingListReader::finish() {
    ended_ = true;
    if (step_ == Step::Start || step_ == Step::Whole) {
        Json value = detail::read_piece(pending_, 0, max_depth_, offset_);
        restart();
        return value;
    }
    // What was kept is read to its end; a number that ended the text is whole now.
    const size_t used = consume(pending_);
    const std::string_view rest = std::string_view(pending_).substr(used);
    offset_ += used;
    if (step_ != Step::Trailing) {
        // The text ends inside the top object: the token under way tells how, else its end does.
        if (!rest.empty()) {
            size_t read = 0;
            const bool in_list = step_ == Step::FirstElement || step_ == Step::Element;
            detail::read_leading_value(rest, in_list ? 2 : 1, max_depth_, offset_, read);
        }
        fail(rest.size(), fault_at_end());
    }
    Json value = top_.take();
    restart();
    return value;
}

// What the whole text's reader says of a text that ends where this step begins.
std::string_view StreamingListReader::fault_at_end() const {
    switch (step_) {
        case Step::FirstName:
        case Step::Name:
            return "expected a member name";
        case Step::Colon:
            return "expected ':'";
        default:
            return "unexpected end of text";
    }
}

void StreamingListReader::restart() {
    step_ = Step::Start;
    ended_ = false;
    scan_ = {};
    pending_.clear();
    offset_ = 0;
    top_.take();
    key_.clear();
}

// Reads as far as the text allows; the bytes used. The rest begins with the token under way.
size_t StreamingListReader::consume(std::string_view text) {
    size_t at = 0;
    while (advance(text, at)) {
    }
    return at;
}

// One step at text[at]; false when the text ends before it can be taken.
bool StreamingListReader::advance(std::string_view text, size_t& at) {
    if (step_ == Step::Whole || !skip_byte_order_mark(text, at))
        return false;
    at = skip_space(text, at);  // a token under way begins at `at`, never with a blank
    if (at == text.size())
        return false;
    switch (step_) {
        case Step::Start:
            return open_top(text, at);
        case Step::FirstName:
        case Step::Name:
            return read_name(text, at);
        case Step::Colon:
            return read_colon(text, at);
        case Step::Value:
            return read_member_value(text, at);
        case Step::AfterMember:
            return after_member(text, at);
        case Step::FirstElement:
        case Step::Element:
            return read_element(text, at);
        case Step::AfterElement:
            return after_element(text, at);
        case Step::Trailing:
            fail(at, "text after the value");
        case Step::Whole:
            break;
    }
    return false;
}

// A byte-order mark that begins the text is passed over; false while too little has come to tell.
bool StreamingListReader::skip_byte_order_mark(std::string_view text, size_t& at) const {
    if (step_ != Step::Start || offset_ + at != 0)
        return true;
    if (text.size() < kByteOrderMark.size() && kByteOrderMark.starts_with(text))
        return false;
    if (text.starts_with(kByteOrderMark))
        at = kByteOrderMark.size();
    return true;
}

bool StreamingListReader::open_top(std::string_view text, size_t& at) {
    if (text[at] != '{') {
        step_ = Step::Whole;  // nothing to stream: the value is read whole at the end
        return false;
    }
    if (max_depth_ < 1)
        fail(at, "nested too deeply");
    ++at;
    step_ = Step::FirstName;
    return true;
}

bool StreamingListReader::read_name(std::string_view text, size_t& at) {
    if (step_ == Step::FirstName && text[at] == '}') {
        ++at;
        step_ = Step::Trailing;
        return true;
    }
    if (text[at] != '"')
        fail(at, "expected a member name");
    if (!scan(text, at, 1))
        return false;
    key_ = take_token(text, at, 1).get<std::string>();
    step_ = Step::Colon;
    return true;
}

bool StreamingListReader::read_colon(std::string_view text, size_t& at) {
    if (text[at] != ':')
        fail(at, "expected ':'");
    ++at;
    if (key_ == list_.key)
        list_.on_member();
    step_ = Step::Value;
    return true;
}

bool StreamingListReader::read_member_value(std::string_view text, size_t& at) {
    if (key_ == list_.key && text[at] == '[') {
        if (max_depth_ < 2)
            fail(at, "nested too deeply");
        ++at;
        step_ = Step::FirstElement;
        return true;
    }
    if (!scan(text, at, 1))
        return false;
    Json value = take_token(text, at, 1);
    top_.add(std::move(key_), std::move(value));
    step_ = Step::AfterMember;
    return true;
}

bool StreamingListReader::after_member(std::string_view text, size_t& at) {
    const char c = text[at++];
    if (c == ',')
        step_ = Step::Name;
    else if (c == '}')
        step_ = Step::Trailing;
    else
        fail(at, "expected ',' or '}'");
    return true;
}

bool StreamingListReader::read_element(std::string_view text, size_t& at) {
    if (step_ == Step::FirstElement && text[at] == ']') {
        ++at;
        end_list();
        return true;
    }
    if (!scan(text, at, 2))
        return false;
    list_.on_element(take_token(text, at, 2));
    step_ = Step::AfterElement;
    return true;
}

bool StreamingListReader::after_element(std::string_view text, size_t& at) {
    const char c = text[at++];
    if (c == ',')
        step_ = Step::Element;
    else if (c == ']')
        end_list();
    else
        fail(at, "expected ',' or ']'");
    return true;
}

void StreamingListReader::end_list() {
    top_.add(std::move(key_), Json::array());
    step_ = Step::AfterMember;
}

// Whether the token at text[at], a value met at `depth`, is whole in the text; looked through
// from where the last look ended. Its length is then scan_.length. Only its extent is found
// here: the token is read, and checked, when it is taken.
bool StreamingListReader::scan(std::string_view text, size_t at, size_t depth) {
    const std::string_view token = text.substr(at);
    if (token[0] == '"' || token[0] == '[' || token[0] == '{')
        return scan_nested(token, at, depth);
    size_t& length = scan_.length;
    length = std::max<size_t>(length, 1);  // whatever it is, the first byte belongs to it
    while (length < token.size() && !ends_scalar(token[length]))
        ++length;
    return length < token.size() || ended_;  // a number may go on in the next piece
}

// The same for a string, an array or an object: up to the quote or bracket that closes it.
bool StreamingListReader::scan_nested(std::string_view token, size_t at, size_t depth) {
    Scan& s = scan_;
    while (s.length < token.size()) {
        if (s.in_string && !s.escaped) {
            // The bulk of an index is strings: skip to the next byte that matters in one.
            const size_t stop = token.find_first_of("\"\\", s.length);
            if (stop == std::string_view::npos) {
                s.length = token.size();
                return false;
            }
            s.length = stop;
        }
        const char c = token[s.length++];
        if (s.in_string) {
            if (s.escaped)
                s.escaped = false;
            else if (c == '\\')
                s.escaped = true;
            else if (c == '"') {
                s.in_string = false;
                if (s.nesting == 0)
                    return true;  // the token was a string
            }
        } else if (c == '"') {
            s.in_string = true;
        } else if (c == '[' || c == '{') {
            if (depth + ++s.nesting > max_depth_)
                refuse_nesting(token.substr(0, s.length), at, depth);
        } else if ((c == ']' || c == '}') && --s.nesting == 0) {
            return true;
        }
    }
    return false;
}

// The token's value. A number or a literal may take less than its token ("1.5.5"): the rest
// is read by the next step, as the whole text would be.
// Too deep a nesting ends the reading where it begins, without waiting for the rest; reading
// the token that far tells whether a fault before it is the one to name, as the whole text would.
void StreamingListReader::refuse_nesting(std::string_view token, size_t at, size_t depth) const {
    size_t used = 0;
    detail::read_leading_value(token, depth, max_depth_, offset_ + at, used);
    fail(at + token.size() - 1, "nested too deeply");
}

Json StreamingListReader::take_token(std::string_view text, size_t& at, size_t depth) {
    size_t used = 0;
    Json value = detail::read_leading_value(text.substr(at, scan_.length), depth, max_depth_,
                                            offset_ + at, used);
    at += used;
    scan_ = {};
    return value;
}

void StreamingListReader::fail(size_t at, std::string_view what) const {
    detail::fail_at(offset_ + at, what);
}

Json parse_streaming_list(std::string_view text, const StreamedList& list, size_t max_depth) {
    StreamingListReader reader(list, max_depth);
    reader.feed(text);
    return reader.finish();
}

}  // namespace orx::json_reader
