/*
 * Builds Python-style repr text for strings, byte strings, floats, lists and JSON values. The
 * public functions hand one growing string to the append helpers, which only add at its end, so
 * append_value can recurse through nested arrays and objects without joining partial results.
 * Texts are decoded character by character through utf8::decode, while byte strings are escaped
 * byte by byte. Finite floats take their digits from json_text::python_float, so both notations
 * agree on them.
 */
#include "common/text/python_text.hpp"

#include <cmath>

#include <fmt/format.h>

#include "common/text/json_text.hpp"
#include "common/text/utf8.hpp"

namespace orx::python_text {
namespace {

// A text is quoted with single quotes unless it holds a single quote and no double quote.
char quote_for(std::string_view s) {
    // When both kinds of quote occur, the single quote still encloses the text and the ones inside
    // get a backslash: a'b"c becomes 'a\'b"c'.
    const bool has_single = s.find('\'') != std::string_view::npos;
    const bool has_double = s.find('"') != std::string_view::npos;
    return has_single && !has_double ? '"' : '\'';
}

// Characters that repr escapes although they are not ASCII control characters: C1 controls,
// the soft hyphen and the line and paragraph separators.
bool unprintable(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0xA0) || cp == 0xAD || cp == 0x2028 || cp == 0x2029;
}

// Appends s as a quoted literal. The quote is chosen from the whole text before the first
// character is written, because the loop must know which quote to escape.
void append_text(std::string& out, std::string_view s) {
    const char q = quote_for(s);
    out.push_back(q);
    for (size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        const size_t len = utf8::decode(s, i, cp);
        if (len == 0) {
            fmt::format_to(std::back_inserter(out), "\\udc{:02x}",
                           static_cast<unsigned char>(s[i]));
            ++i;
            continue;
        }
        // The order of the tests matters: unprintable also covers newline, carriage return and
        // tab, and would write them as \x0a, \x0d and \x09 if it came first.
        if (cp == '\\' || cp == static_cast<char32_t>(q)) {
            out.push_back('\\');
            out.push_back(static_cast<char>(cp));
        } else if (cp == '\n') {
            out += "\\n";
        } else if (cp == '\r') {
            out += "\\r";
        } else if (cp == '\t') {
            out += "\\t";
        } else if (unprintable(cp)) {
            // Of the characters unprintable accepts, only U+2028 and U+2029 need the four-digit
            // form; the soft hyphen gives \xad.
            if (cp < 0x100) {
                fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<uint32_t>(cp));
            } else {
                fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<uint32_t>(cp));
            }
        } else {
            out.append(s.substr(i, len));
        }
        i += len;
    }
    out.push_back(q);
}

// Nothing is decoded here, so a character beyond ASCII shows as its separate bytes: U+00E9, stored
// as 0xC3 0xA9, gives b'\xc3\xa9'.
void append_bytes(std::string& out, std::string_view s) {
    const char q = quote_for(s);
    out.push_back('b');
    out.push_back(q);
    for (const char c : s) {
        // Where char is signed, bytes from 0x80 up are negative; the unsigned copy makes the range
        // test and the two hex digits come out right.
        const auto u = static_cast<unsigned char>(c);
        if (c == q || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (u < 0x20 || u >= 0x7F) {
            fmt::format_to(std::back_inserter(out), "\\x{:02x}", u);
        } else {
            out.push_back(c);
        }
    }
    out.push_back(q);
}

// Appends the repr of v, calling itself for array items and member values, so the call depth
// follows the nesting of the value. Members keep the order in which the ordered_json holds them.
void append_value(std::string& out, const nlohmann::ordered_json& v) {
    using T = nlohmann::ordered_json::value_t;
    switch (v.type()) {
        // A discarded value prints like null here, whereas json_text throws for it.
        case T::null:
        case T::discarded:
            out += "None";
            break;
        case T::boolean:
            out += v.get<bool>() ? "True" : "False";
            break;
        case T::number_integer:
            out += std::to_string(v.get<int64_t>());
            break;
        case T::number_unsigned:
            out += std::to_string(v.get<uint64_t>());
            break;
        case T::number_float:
            out += float_repr(v.get<double>());
            break;
        case T::string:
            append_text(out, v.get_ref<const std::string&>());
            break;
        case T::binary: {
            const auto& bytes = v.get_binary();
            append_bytes(
                out, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            break;
        }
        case T::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& item : v) {
                if (!first)
                    out += ", ";
                first = false;
                append_value(out, item);
            }
            out.push_back(']');
            break;
        }
        case T::object: {
            out.push_back('{');
            bool first = true;
            for (const auto& [key, item] : v.items()) {
                if (!first)
                    out += ", ";
                first = false;
                // Keys are quoted like any other text, so the quote may differ from one key to the
                // next.
                append_text(out, key);
                out += ": ";
                append_value(out, item);
            }
            out.push_back('}');
            break;
        }
    }
}

}  // namespace

std::string repr(std::string_view text) {
    std::string out;
    append_text(out, text);
    return out;
}

std::string bytes_repr(std::string_view bytes) {
    std::string out;
    append_bytes(out, bytes);
    return out;
}

std::string float_repr(double value) {
    // These must be caught before the call below, since python_float spells them in the JSON
    // manner, NaN and Infinity.
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    return json_text::python_float(value);
}

// The quote is chosen per item: the texts it's and a give ["it's", 'a']. An empty list gives [].
std::string list_repr(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += ", ";
        append_text(out, items[i]);
    }
    return out + "]";
}

std::string repr(const nlohmann::ordered_json& value) {
    std::string out;
    append_value(out, value);
    return out;
}

std::string str(const nlohmann::ordered_json& value) {
    // Only a string at the top level is shown bare; strings inside an array or object keep their
    // quotes, so an array holding a gives ['a'].
    return value.is_string() ? value.get<std::string>() : repr(value);
}

std::string str(bool value) {
    return value ? "True" : "False";
}

std::string str(const std::optional<std::string>& value) {
    return value.value_or("None");
}

}  // namespace orx::python_text
