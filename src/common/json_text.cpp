/*
 * Turns a Json value into text in one of four layouts, and also quotes a single string, formats a
 * double and measures bracket depth. The public forms differ only in the Style they hand to
 * render, which reserves an estimated size and lets write recurse over the value, appending to one
 * string. Strings and keys pass through append_quoted and floats through python_float, so the
 * rendered text is plain ASCII. No call leaves state behind; the tables are compile-time
 * constants.
 */
#include "common/json_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "common/utf8.hpp"

namespace orx::json_text {
namespace {

struct Style {
    // Blanks per nesting level. 0 would still break lines, only without indentation.
    int indent;  // < 0: one line
    std::string_view item_separator;
    std::string_view key_separator;
    // When false, members come out in the order in which Json iterates over them.
    bool sort_keys;
};

// The indented styles need no blank after the comma, since a line break follows it.
constexpr Style kLink{2, ",", ":", false};
constexpr Style kCompact{-1, ", ", ": ", false};
constexpr Style kRecord{-1, ", ", ": ", true};
constexpr Style kDebug{2, ",", ": ", false};

// What follows the backslash for the bytes below 0x80 that cannot stand as they are; 'u' for
// \u00XX; 0 for the printable ones that are copied.
constexpr std::array<char, 128> kEscapes = [] {
    // Starts as all zeros, so a byte that is not set below counts as printable. The short escapes
    // must come after the loop, because they overwrite its 'u' for five of the control characters.
    std::array<char, 128> table{};
    for (int c = 0; c < 0x20; ++c)
        table[c] = 'u';
    table[0x7F] = 'u';
    table['"'] = '"';
    table['\\'] = '\\';
    table['\n'] = 'n';
    table['\r'] = 'r';
    table['\t'] = 't';
    table['\b'] = 'b';
    table['\f'] = 'f';
    return table;
}();

// True for the bytes that are copied unchanged: printable ASCII but the quote and the backslash.
constexpr std::array<bool, 256> kPlain = [] {
    // Bytes from 0x80 up stay false, so that append_quoted stops at them and decodes them.
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x80; ++c)
        table[c] = kEscapes[c] == 0;
    return table;
}();

void append_escaped_unit(std::string& out, uint32_t unit) {
    constexpr std::string_view kHex = "0123456789abcdef";
    const char text[6] = {'\\',
                          'u',
                          kHex[(unit >> 12) & 0xF],
                          kHex[(unit >> 8) & 0xF],
                          kHex[(unit >> 4) & 0xF],
                          kHex[unit & 0xF]};
    out.append(text, sizeof text);
}

// Text that is not UTF-8 travels as it does in the system's other components: each byte that
// does not decode becomes the lone surrogate U+DC00 + byte, so that the peer can send the same
// bytes back.
void append_quoted(std::string& out, std::string_view s) {
    out.push_back('"');
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    // Each pass copies the longest run of plain bytes at once, then handles the one character that
    // ended the run and leaves i just behind it.
    while (i < n) {
        const size_t run = i;
        while (i < n && kPlain[p[i]])
            ++i;
        out.append(s.data() + run, i - run);
        if (i == n)
            break;
        const unsigned char c = p[i];
        if (c < 0x80) {
            const char escape = kEscapes[c];
            if (escape == 'u') {
                append_escaped_unit(out, c);
            } else {
                const char text[2] = {'\\', escape};
                out.append(text, 2);
            }
            ++i;
            continue;
        }
        char32_t cp = 0;
        const size_t len = utf8::decode(s, i, cp);
        if (len == 0) {
            append_escaped_unit(out, 0xDC00 + c);
            ++i;
        } else if (cp >= 0x10000) {
            // Beyond 16 bits a surrogate pair is needed. For U+1F600, v is 0xF600: the upper ten
            // bits give 0xD83D, the lower ten 0xDE00.
            const uint32_t v = cp - 0x10000;
            append_escaped_unit(out, 0xD800 + (v >> 10));
            append_escaped_unit(out, 0xDC00 + (v & 0x3FF));
            i += len;
        } else {
            append_escaped_unit(out, cp);
            i += len;
        }
    }
    out.push_back('"');
}

template <class Integer>
void append_integer(std::string& out, Integer value) {
    // The longest 64-bit integer takes 20 characters, so to_chars cannot run out of room and its
    // error code needs no check.
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, static_cast<size_t>(end - text));
}

// A little more than the text will take when few characters need escaping, so that the text is
// written into one allocation in the common case.
size_t estimated_size(const Json& v, const Style& style, int depth) {
    // One line break plus the indentation of a child: 3 at depth 0 with an indent of 2.
    const size_t line = style.indent >= 0 ? 1 + static_cast<size_t>(style.indent * (depth + 1)) : 0;
    switch (v.type()) {
        case Json::value_t::string: {
            const size_t size = v.get_ref<const std::string&>().size();
            // An eighth extra for escapes and two for the quotes. Text with more escapes makes the
            // string grow later, which costs time but not correctness.
            return size + size / 8 + 2;
        }
        case Json::value_t::array: {
            size_t size = 2 + line;
            for (const auto& item : v)
                size += line + style.item_separator.size() + estimated_size(item, style, depth + 1);
            return size;
        }
        case Json::value_t::object: {
            size_t size = 2 + line;
            for (auto it = v.begin(); it != v.end(); ++it) {
                size += line + style.item_separator.size() + style.key_separator.size() +
                        it.key().size() + it.key().size() / 8 + 2 +
                        estimated_size(it.value(), style, depth + 1);
            }
            return size;
        }
        default:
            // Enough for the longest number, such as -1.7976931348623157e+308.
            return 24;
    }
}

void newline(std::string& out, const Style& style, int depth) {
    // Only for styles with indent >= 0: a negative product would turn into a huge count in the
    // cast.
    out.push_back('\n');
    out.append(static_cast<size_t>(style.indent * depth), ' ');
}

// Appends v to out. depth counts the enclosing containers and affects indentation alone. The
// recursion uses stack for each nesting level of the value.
void write(std::string& out, const Json& v, const Style& style, int depth) {
    switch (v.type()) {
        case Json::value_t::null:
            out += "null";
            return;
        case Json::value_t::boolean:
            out += v.get<bool>() ? "true" : "false";
            return;
        case Json::value_t::number_integer:
            append_integer(out, v.get<int64_t>());
            return;
        case Json::value_t::number_unsigned:
            // Read as unsigned, so that values above 9223372036854775807 do not come out negative.
            append_integer(out, v.get<uint64_t>());
            return;
        case Json::value_t::number_float:
            out += python_float(v.get<double>());
            return;
        case Json::value_t::string:
            append_quoted(out, v.get_ref<const std::string&>());
            return;
        case Json::value_t::binary:
            throw JsonTextError("binary data has no JSON form");
        case Json::value_t::discarded:
            throw JsonTextError("discarded value has no JSON form");
        case Json::value_t::array: {
            // Empty containers stay on one line in the indented styles too.
            if (v.empty()) {
                out += "[]";
                return;
            }
            out.push_back('[');
            bool first = true;
            for (const auto& item : v) {
                // The separator goes before each item but the first, so none trails before the
                // bracket.
                if (!first)
                    out += style.item_separator;
                first = false;
                if (style.indent >= 0)
                    newline(out, style, depth + 1);
                write(out, item, style, depth + 1);
            }
            if (style.indent >= 0)
                newline(out, style, depth);
            out.push_back(']');
            return;
        }
        case Json::value_t::object: {
            if (v.empty()) {
                out += "{}";
                return;
            }
            out.push_back('{');
            bool first = true;
            // Shared by the sorted and unsorted loops; first is captured by reference and carries
            // over from member to member.
            auto write_member = [&](const std::string& key, const Json& value) {
                if (!first)
                    out += style.item_separator;
                first = false;
                if (style.indent >= 0)
                    newline(out, style, depth + 1);
                append_quoted(out, key);
                out += style.key_separator;
                write(out, value, style, depth + 1);
            };
            if (style.sort_keys) {
                // Iterators are sorted instead of members, so no value is copied and v is not
                // changed.
                std::vector<Json::const_iterator> members;
                members.reserve(v.size());
                for (auto it = v.begin(); it != v.end(); ++it)
                    members.push_back(it);
                // Byte order of UTF-8 is code point order.
                std::stable_sort(members.begin(), members.end(),
                                 [](const auto& a, const auto& b) { return a.key() < b.key(); });
                for (const auto& it : members)
                    write_member(it.key(), it.value());
            } else {
                for (auto it = v.begin(); it != v.end(); ++it)
                    write_member(it.key(), it.value());
            }
            if (style.indent >= 0)
                newline(out, style, depth);
            out.push_back('}');
            return;
        }
    }
}

std::string render(const Json& v, const Style& style) {
    std::string out;
    out.reserve(estimated_size(v, style, 0));
    write(out, v, style, 0);
    return out;
}

}  // namespace

// {"a":[1]} takes five lines here, with no blank after the colon.
std::string link_form(const Json& value) {
    return render(value, kLink);
}
std::string compact_form(const Json& value) {
    return render(value, kCompact);
}
// Sorting makes the text independent of the order in which an object holds its members.
std::string record_form(const Json& value) {
    return render(value, kRecord);
}
std::string debug_form(const Json& value) {
    return render(value, kDebug);
}

// Counts brackets outside strings without parsing or recursion, so deep input costs no stack.
// Bracket kinds are not matched and validity is not checked: {"a":[1,"]"]} gives 2, text without
// brackets 0.
size_t nesting_depth(std::string_view text) {
    size_t depth = 0;
    size_t deepest = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                // Skips the escaped character, so that \" does not end the string. A backslash at
                // the very end just ends the loop.
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // A stray closing bracket is ignored below, since the unsigned depth would wrap around
            // at 0.
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

std::string quote(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size() + 2);
    append_quoted(out, utf8);
    return out;
}

// Lays out the shortest digits that read back as the same double the way Python's repr does: 1.0,
// 0.0001, 1e-05, 1e+16.
std::string python_float(double value) {
    // These must be handled first: to_chars writes them without the 'e' that the parsing below
    // relies on.
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "Infinity" : "-Infinity";

    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(end - buf));
    // sci looks like "-1.2345e+07" or "5e-324".
    std::string out;
    // The sign is set aside as text, which also keeps it for negative zero: "-0.0".
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    const size_t e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos)) {
        if (c != '.')
            digits.push_back(c);
    }
    int exponent = 0;
    std::string_view exp_text = sci.substr(e_pos + 1);
    // from_chars accepts a minus sign but not a plus.
    if (exp_text.front() == '+')
        exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    const int decpt = exponent + 1;  // value = 0.digits * 10^decpt

    // Plain notation covers exponents from -4 to 15; 1e15 has decpt 16 and is written out, 1e16
    // has 17 and is not.
    if (decpt <= -4 || decpt > 16) {
        out.push_back(digits[0]);
        if (digits.size() > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        fmt::format_to(std::back_inserter(out), "e{}{:02d}", exponent < 0 ? '-' : '+',
                       std::abs(exponent));
        return out;
    }
    const int ndigits = static_cast<int>(digits.size());
    if (decpt <= 0) {
        // 0.00123 has digits 123 and decpt -2, so two zeros go in between.
        out += "0.";
        out.append(static_cast<size_t>(-decpt), '0');
        out += digits;
    } else if (decpt >= ndigits) {
        // 1200 has digits 12 and decpt 4: two zeros are added, then ".0" marks it as a float.
        out += digits;
        out.append(static_cast<size_t>(decpt - ndigits), '0');
        out += ".0";
    } else {
        // 12.5 has digits 125 and decpt 2, so the point falls inside the digits.
        out.append(digits, 0, static_cast<size_t>(decpt));
        out.push_back('.');
        out.append(digits, static_cast<size_t>(decpt));
    }
    return out;
}

}  // namespace orx::json_text
