/*
 * Turns JSON text into an ordered Json tree by recursive descent, working on a string_view that it
 * does not own. A Reader is made for one call: parse() and leading_members() take a text from its
 * start, and the detail functions read single values out of a longer text for StreamingListReader.
 * The reading methods share the cursor pos_; each starts on the first byte of its item and leaves
 * pos_ just past it, which is where the next one goes on. Members are gathered by ObjectBuilder,
 * which settles repeated keys. A fault in the text is thrown as JsonReadError with its offset in
 * the whole text; only leading_members() catches it and returns what it has so far.
 */
#include "common/text/json_reader.hpp"

#include <array>
#include <charconv>
#include <string>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "common/text/json_reader_detail.hpp"
#include "common/text/utf8.hpp"

namespace orx::json_reader {
namespace {

// Bytes that end a run of string content copied as it is: the quote, the backslash, control
// characters and the first byte of a multi-byte sequence (checked for well-formed UTF-8).
constexpr std::array<bool, 256> kStringStop = [] {
    // Built at compile time and indexed by unsigned byte value, so a lookup must not use a plain
    // char, which may be negative.
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[c] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
    return table;
}();

// Objects up to this size find a repeated key by a linear search; larger ones keep an index.
constexpr size_t kIndexFrom = 16;

// Good for one reading only, since nothing sets pos_ back. The text must stay alive while the
// Reader works on it; the Json it returns holds its own copies of the strings.
class Reader {
  public:
    Reader(std::string_view text, size_t max_depth, size_t offset = 0)
        : text_(text), max_depth_(max_depth), offset_(offset) {}

    Json document() {
        if (text_.substr(0, 3) == "\xEF\xBB\xBF")
            pos_ = 3;
        skip_space();
        // Depth counts the containers open around a value, so the top value is met at 0. With a
        // max_depth of 0 a bare number or string is still read, but any array or object is
        // refused.
        Json value = read_value(0);
        skip_space();
        if (pos_ != text_.size())
            fail("text after the value");
        return value;
    }

    // The value that begins the text, met at `depth` of the whole text; the bytes it takes.
    Json leading_value(size_t depth, size_t& used) {
        // White space is not skipped, so the text must start on the value's first byte. A number
        // that runs up to the end of the text is taken as complete; the caller has to know that it
        // is.
        Json value = read_value(depth);
        used = pos_;
        return value;
    }

    // The value of a piece that holds one value whole, met at `depth` of the whole text.
    Json piece(size_t depth) {
        // Unlike document(), this passes over no byte-order mark: StreamingListReader drops one
        // itself before it hands the piece on.
        skip_space();
        Json value = read_value(depth);
        skip_space();
        if (pos_ != text_.size())
            fail("text after the value");
        return value;
    }

    // Follows the loop of read_object(), but a missing byte ends the reading where read_object()
    // would fail. For {"a":1,"b":2 it returns only "a", because nothing after the 2 shows that the
    // number is over.
    Json leading_members() {
        detail::ObjectBuilder object;
        if (text_.substr(0, 3) == "\xEF\xBB\xBF")
            pos_ = 3;
        skip_space();
        if (at_end() || peek() != '{')
            return object.take();
        ++pos_;
        // The builder is declared outside the try block, so the members added before a throw are
        // still there for the handler to return.
        try {
            for (;;) {
                skip_space();
                if (at_end() || peek() != '"')
                    return object.take();
                std::string key = read_string();
                skip_space();
                if (at_end() || text_[pos_] != ':')
                    return object.take();
                ++pos_;
                skip_space();
                Json value = read_value(1);
                skip_space();
                // Only a member whose end is seen is whole: "12" may be the start of "123".
                if (at_end() || (text_[pos_] != ',' && text_[pos_] != '}'))
                    return object.take();
                // Added only once its end has been seen, whereas read_object() adds at once: there
                // a later fault discards the whole object anyway.
                object.add(std::move(key), std::move(value));
                if (text_[pos_++] == '}')
                    return object.take();
            }
        } catch (const JsonReadError&) {
            return object.take();  // the head ends inside this member
        }
    }

  private:
    std::string_view text_;
    size_t max_depth_;
    size_t offset_;  // of text_ in the whole text, for the errors
    // Never passes text_.size(), which the substr(pos_, ...) calls rely on, as substr throws for a
    // start beyond the end.
    size_t pos_ = 0;

    [[noreturn]] void fail(std::string_view what) const { detail::fail_at(offset_ + pos_, what); }

    bool at_end() const { return pos_ >= text_.size(); }
    // Must not be called at the end of the text. The cast keeps bytes from 0x80 up positive.
    unsigned char peek() const { return static_cast<unsigned char>(text_[pos_]); }

    void skip_space() {
        while (!at_end()) {
            const char c = text_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                return;
            ++pos_;
        }
    }

    // The cursor stays on the word's first byte on failure, so the error points there. A text that
    // ends too soon gives a shorter substr and fails the same way. What follows the word is not
    // looked at: in "truex" the x is left for the caller to refuse.
    void expect_word(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word)
            fail("unknown literal");
        pos_ += word.size();
    }

    // Expects white space to be skipped already. Here `depth` is that of the surroundings;
    // read_array() and read_object() get it with themselves counted in and pass it on unchanged to
    // what they hold.
    Json read_value(size_t depth) {
        if (at_end())
            fail("unexpected end of text");
        switch (peek()) {
            case '{':
                return read_object(depth + 1);
            case '[':
                return read_array(depth + 1);
            case '"':
                return Json(read_string());
            case 't':
                expect_word("true");
                return Json(true);
            case 'f':
                expect_word("false");
                return Json(false);
            case 'n':
                expect_word("null");
                return Json(nullptr);
            default:
                // Takes digits and '-', but also any byte that can begin no value, such as a stray
                // ']' or a letter; read_number() finds no digit there and reports "unexpected
                // character".
                return read_number();
        }
    }

    Json read_array(size_t depth) {
        // Checked before anything inside is read, so the recursion never goes more than max_depth_
        // containers deep. With a limit of 200, the 200th nested bracket is accepted and the 201st
        // refused.
        if (depth > max_depth_)
            fail("nested too deeply");
        ++pos_;  // [
        Json array = Json::array();
        skip_space();
        // Only here may ']' come in place of a value. After a comma the loop goes straight to
        // read_value(), so "[1,]" is refused.
        if (!at_end() && peek() == ']') {
            ++pos_;
            return array;
        }
        for (;;) {
            skip_space();
            array.push_back(read_value(depth));
            skip_space();
            if (at_end())
                fail("unexpected end of text");
            // The byte is consumed before it is judged, so the error below names the offset after
            // it. StreamingListReader::after_element() counts the same way, and the two must agree
            // for their messages to match.
            const char c = text_[pos_++];
            if (c == ']')
                return array;
            if (c != ',')
                fail("expected ',' or ']'");
        }
    }

    Json read_object(size_t depth) {
        if (depth > max_depth_)
            fail("nested too deeply");
        ++pos_;  // {
        detail::ObjectBuilder object;
        skip_space();
        if (!at_end() && peek() == '}') {
            ++pos_;
            return object.take();
        }
        for (;;) {
            skip_space();
            // A name is required after each comma too, so {"a":1,} fails here: the closing brace
            // is accepted only right after the opening one or after a value.
            if (at_end() || peek() != '"')
                fail("expected a member name");
            std::string key = read_string();
            skip_space();
            if (at_end() || text_[pos_] != ':')
                fail("expected ':'");
            ++pos_;
            skip_space();
            Json value = read_value(depth);
            object.add(std::move(key), std::move(value));
            skip_space();
            if (at_end())
                fail("unexpected end of text");
            const char c = text_[pos_++];
            if (c == '}')
                return object.take();
            if (c != ',')
                fail("expected ',' or '}'");
        }
    }

    uint32_t read_hex4() {
        uint32_t unit = 0;
        for (int k = 0; k < 4; ++k) {
            // Digit by digit: what is wrong is the first digit that is wrong, wherever the
            // text ends (a piece of a streamed text ends sooner than the text).
            if (at_end())
                fail("truncated \\u escape");
            const char c = text_[pos_++];
            // The first digit ends up highest: for 20AC, unit goes 0x2, 0x20, 0x20A, 0x20AC.
            unit <<= 4;
            if (c >= '0' && c <= '9')
                unit |= static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                unit |= static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                unit |= static_cast<uint32_t>(c - 'A' + 10);
            else
                fail("bad \\u escape");
        }
        return unit;
    }

    // After the "\u" of an escape.
    void read_unicode_escape(std::string& out) {
        const uint32_t unit = read_hex4();
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // The second escape must follow at once. substr gives a shorter view near the end of
            // the text, so a cut-off pair fails here and nothing is read past the end.
            if (text_.substr(pos_, 2) != "\\u")
                fail("high surrogate without its low half");
            pos_ += 2;
            const uint32_t low = read_hex4();
            if (low < 0xDC00 || low > 0xDFFF)
                fail("high surrogate without its low half");
            utf8::append(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        } else if (unit >= 0xDC80 && unit <= 0xDCFF) {
            out.push_back(static_cast<char>(unit - 0xDC00));  // a byte that is not UTF-8
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            fail("lone low surrogate that stands for no byte");
        } else {
            utf8::append(out, unit);
        }
    }

    // The escape after a backslash at pos_, decoded onto `out`.
    void read_escape(std::string& out) {
        // Steps over the backslash first; a text that ends right after it has no escape to read.
        if (++pos_ >= text_.size())
            fail("unterminated string");
        const char c = text_[pos_++];
        switch (c) {
            case '"':
            case '\\':
            case '/':
                out.push_back(c);
                return;
            case 'b':
                out.push_back('\b');
                return;
            case 'f':
                out.push_back('\f');
                return;
            case 'n':
                out.push_back('\n');
                return;
            case 'r':
                out.push_back('\r');
                return;
            case 't':
                out.push_back('\t');
                return;
            case 'u':
                read_unicode_escape(out);
                return;
            default:
                fail("unknown escape");
        }
    }

    // Starts on the opening quote. A string without escapes or multi-byte characters is copied in
    // one go; any other is put together from plain runs, with each stop byte dealt with in
    // between.
    std::string read_string() {
        ++pos_;  // "
        const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
        const size_t n = text_.size();
        size_t run = pos_;
        while (pos_ < n && !kStringStop[p[pos_]])
            ++pos_;
        if (pos_ < n && p[pos_] == '"') {  // the common case: nothing to decode
            // The length is worked out from pos_ before the increment, which then moves the cursor
            // past the closing quote.
            return std::string(text_.substr(run, pos_++ - run));
        }
        std::string out;
        out.reserve(closing_quote() - run);
        for (;;) {
            // The first pass copies what the scan above already covered. Later runs may be empty,
            // as between two escapes in a row.
            out.append(text_.data() + run, pos_ - run);
            if (pos_ >= n)
                fail("unterminated string");
            const unsigned char c = p[pos_];
            if (c == '"') {
                ++pos_;
                return out;
            }
            if (c < 0x20)
                fail("control character in a string");
            if (c >= 0x80) {
                char32_t cp = 0;
                const size_t len = utf8::decode(text_, pos_, cp);
                if (len == 0)
                    fail("ill-formed UTF-8");
                // The bytes are copied as they stand; decode() serves only to check them and to
                // give their length, and cp is not used.
                out.append(text_.data() + pos_, len);
                pos_ += len;
            } else {
                read_escape(out);
            }
            run = pos_;
            while (pos_ < n && !kStringStop[p[pos_]])
                ++pos_;
        }
    }

    // The offset of the quote that ends the string under way (or the end of the text): an upper
    // bound of its decoded size, so that it is decoded into one allocation.
    size_t closing_quote() const {
        size_t i = pos_;
        while (i < text_.size()) {
            const size_t found = text_.find_first_of("\"\\", i);
            if (found == std::string_view::npos || text_[found] == '"')
                return found == std::string_view::npos ? text_.size() : found;
            // Steps over the backslash and the byte it escapes, so an escaped quote does not end
            // the search. In a\"b" the backslash is at 1, the search goes on from 3 and finds the
            // quote at 4. A backslash as the last byte puts i beyond the end, which the loop
            // condition catches.
            i = found + 2;
        }
        return text_.size();
    }

    // Checks the JSON grammar by hand first, because from_chars is looser and would accept "01" or
    // "1.". Only then is the checked range converted.
    Json read_number() {
        const size_t start = pos_;
        const bool negative = !at_end() && text_[pos_] == '-';
        if (negative)
            ++pos_;
        auto digits = [&] {
            const size_t from = pos_;
            while (!at_end() && text_[pos_] >= '0' && text_[pos_] <= '9')
                ++pos_;
            return pos_ - from;
        };
        const size_t int_start = pos_;
        const size_t int_digits = digits();
        if (int_digits == 0)
            fail("unexpected character");
        // Counted from after the sign, so "-01" is refused as well, while "0", "-0" and "0.5"
        // pass.
        if (int_digits > 1 && text_[int_start] == '0')
            fail("leading zero in a number");
        bool integral = true;
        if (!at_end() && text_[pos_] == '.') {
            ++pos_;
            integral = false;
            if (digits() == 0)
                fail("no digit after the decimal point");
        }
        if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            ++pos_;
            // An exponent makes a float even of a whole value: "100" is stored as an integer,
            // "1e2" as a double.
            integral = false;
            if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-'))
                ++pos_;
            if (digits() == 0)
                fail("no digit in the exponent");
        }
        const char* first = text_.data() + start;
        const char* last = text_.data() + pos_;
        if (integral) {
            // The sign picks the type, so the full range of both is exact: 18446744073709551615
            // still fits uint64_t, and -9223372036854775808 fits int64_t.
            if (negative) {
                int64_t value = 0;
                if (std::from_chars(first, last, value).ec == std::errc())
                    return Json(value);
            } else {
                uint64_t value = 0;
                if (std::from_chars(first, last, value).ec == std::errc())
                    return Json(value);
            }
            // Too large for 64 bits: a float, as other readers do.
        }
        double value = 0;
        const auto result = std::from_chars(first, last, value);
        // from_chars gives this one code for both too large and too small and leaves value
        // untouched, so the text itself has to tell: 1e400 is an error, while 1e-400 becomes 0.0
        // and -1e-400 becomes -0.0.
        if (result.ec == std::errc::result_out_of_range) {
            if (overflows(std::string_view(first, static_cast<size_t>(last - first))))
                fail("number out of range");
            return Json(negative ? -0.0 : 0.0);
        }
        if (result.ec != std::errc())
            fail("unreadable number");
        return Json(value);
    }

    // For a number that does not fit a double: true when it is too large, false when too small.
    static bool overflows(std::string_view number) {
        const size_t e = number.find_first_of("eE");
        const std::string_view mantissa = number.substr(0, e);
        long exponent = 0;
        if (e != std::string_view::npos) {
            std::string_view exp_text = number.substr(e + 1);
            // JSON allows a plus sign in the exponent, but from_chars does not accept one.
            if (!exp_text.empty() && exp_text.front() == '+')
                exp_text.remove_prefix(1);
            if (std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent).ec !=
                std::errc()) {
                return exp_text.front() != '-';  // beyond any long: the sign decides
            }
        }
        // The power of ten of the first significant digit.
        const size_t point = mantissa.find('.');
        const size_t int_end = point == std::string_view::npos ? mantissa.size() : point;
        long position = 0;
        for (size_t i = 0; i < mantissa.size(); ++i) {
            const char c = mantissa[i];
            // Passes over the minus sign, leading zeros and the point, none of which affect the
            // size.
            if (c < '1' || c > '9')
                continue;
            position =
                i < int_end ? static_cast<long>(int_end - i) - 1 : -static_cast<long>(i - int_end);
            break;
        }
        // For 0.001e400 the first significant digit is at -3, and -3 + 400 = 397 means too large;
        // 1e-400 gives -400, too small. Zero is enough as the border, since the number is known to
        // be out of range and one of at least 1 cannot be too small.
        return position + exponent >= 0;
    }
};

}  // namespace

namespace detail {

void ObjectBuilder::add(std::string key, Json value) {
    // ordered_map is a vector of members; filling the vector directly, with an index of the
    // names once there are many, keeps a large object linear.
    Json::object_t::Container& members = object_.get_ref<Json::object_t&>();
    // index_ stays empty below this size, and from then on it must hold the name of every member.
    if (members.size() < kIndexFrom) {
        for (auto& member : members) {
            if (member.first == key) {
                member.second = std::move(value);
                return;
            }
        }
        members.emplace_back(std::move(key), std::move(value));
        // Reached once per object, when the 16th member goes in; later calls skip this branch and
        // use the index.
        if (members.size() == kIndexFrom) {
            for (size_t i = 0; i < members.size(); ++i)
                index_.emplace(members[i].first, i);
        }
        return;
    }
    // The key is copied into the index because it is still needed for the member itself. Positions
    // are stored, not pointers, as the vector moves its members when it grows; size() is the place
    // the new member is about to take.
    const auto [it, added] = index_.emplace(key, members.size());
    if (!added) {
        members[it->second].second = std::move(value);
        return;
    }
    members.emplace_back(std::move(key), std::move(value));
}

Json ObjectBuilder::take() {
    // The positions belong to the object being handed out and would point at nothing in the next
    // one.
    index_.clear();
    // Leaves an empty object behind, not a moved-from value, so add() can start again;
    // StreamingListReader::restart() also calls take() just to drop what was gathered.
    return std::exchange(object_, Json::object());
}

Json read_piece(std::string_view piece, size_t depth, size_t max_depth, size_t offset) {
    return Reader(piece, max_depth, offset).piece(depth);
}

Json read_leading_value(std::string_view piece, size_t depth, size_t max_depth, size_t offset,
                        size_t& used) {
    // `used` is set only when the value was read. It may be less than the piece: for "1.5.5" it is
    // 3, and the caller goes on from there.
    return Reader(piece, max_depth, offset).leading_value(depth, used);
}

void fail_at(size_t offset, std::string_view what) {
    throw JsonReadError(fmt::format("JSON text unreadable at offset {}: {}", offset, what));
}

}  // namespace detail

Json parse(std::string_view text, size_t max_depth) {
    return Reader(text, max_depth).document();
}

Json leading_members(std::string_view head, size_t max_depth) {
    return Reader(head, max_depth).leading_members();
}

}  // namespace orx::json_reader
