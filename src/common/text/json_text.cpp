#include "common/text/json_text.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "common/text/utf8.hpp"

namespace orx::json_text {
namespace {

struct Style {
    int indent;  // < 0: one line
    std::string_view item_separator;
    std::string_view key_separator;
    bool sort_keys;
};

constexpr Style kLink{2, ",", ":", false};
constexpr Style kCompact{-1, ", ", ": ", false};
constexpr Style kRecord{-1, ", ", ": ", true};
constexpr Style kDebug{2, ",", ": ", false};

// The text under way. Small pieces (escapes, separators, short runs) gather in a block and reach
// the string a block at a time; long runs go straight in. One string append per few kilobytes
// instead of one or two per line of a file's contents.
class Pieces {
  public:
    explicit Pieces(std::string& out) : out_(out) {}
    Pieces(const Pieces&) = delete;
    Pieces& operator=(const Pieces&) = delete;

    void push_back(char c) {
        if (used_ == kBlock)
            flush();
        block_[used_++] = c;
    }
    void append(const char* text, size_t n) {
        if (n > kBlock - used_) {
            flush();
            if (n > kBlock / 4) {
                out_.append(text, n);
                return;
            }
        }
        std::memcpy(block_ + used_, text, n);
        used_ += n;
    }
    void append(size_t count, char c) {
        while (count > 0) {
            if (used_ == kBlock)
                flush();
            const size_t n = std::min(count, kBlock - used_);
            std::memset(block_ + used_, c, n);
            used_ += n;
            count -= n;
        }
    }
    Pieces& operator+=(std::string_view text) {
        append(text.data(), text.size());
        return *this;
    }
    // Must be called once the text is complete.
    void flush() {
        out_.append(block_, used_);
        used_ = 0;
    }

  private:
    static constexpr size_t kBlock = 8192;
    std::string& out_;
    size_t used_ = 0;
    char block_[kBlock];
};

// What follows the backslash for the bytes below 0x80 that cannot stand as they are; 'u' for
// \u00XX; 0 for the printable ones that are copied.
constexpr std::array<char, 128> kEscapes = [] {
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
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x80; ++c)
        table[c] = kEscapes[c] == 0;
    return table;
}();

// The bytes of a word that are not plain (below 0x20, the quote, the backslash, 0x7F and above),
// as the high bit of each such byte. Borrows and carries only run towards higher bytes, so the
// lowest bit set marks the first such byte exactly (the ones above it may be false alarms).
uint64_t special_bytes(uint64_t word) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHighs = 0x8080808080808080ULL;
    auto zero_bytes = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    const uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighs;
    const uint64_t above_tilde = ((word + kOnes * (127 - 0x7E)) | word) & kHighs;
    return below_space | above_tilde | zero_bytes(word ^ (kOnes * '"')) |
           zero_bytes(word ^ (kOnes * '\\'));
}

// The end of the run of plain bytes that starts at i, found eight bytes at a time, so that long
// texts (base64, file contents) are scanned at memory speed.
size_t plain_run_end(const unsigned char* p, size_t i, size_t n) {
    static_assert(std::endian::native == std::endian::little, "byte order of the word scan");
    for (; i + 8 <= n; i += 8) {
        uint64_t word = 0;
        std::memcpy(&word, p + i, 8);
        if (const uint64_t special = special_bytes(word))
            return i + static_cast<size_t>(std::countr_zero(special) / 8);
    }
    while (i < n && kPlain[p[i]])
        ++i;
    return i;
}

void append_escaped_unit(Pieces& out, uint32_t unit) {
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
void append_quoted(Pieces& out, std::string_view s) {
    out.push_back('"');
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        const size_t run = i;
        i = plain_run_end(p, i, n);
        out.append(s.data() + run, i - run);
        if (i == n)
            break;
        const unsigned char c = p[i];
        if (c < 0x80) {
            const char escape = kEscapes[c];
            if (escape == 'u') {
                append_escaped_unit(out, c);
            } else {
                out.push_back('\\');
                out.push_back(escape);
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
void append_integer(Pieces& out, Integer value) {
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, static_cast<size_t>(end - text));
}

// A little more than the text will take when few characters need escaping, so that the text is
// written into one allocation in the common case.
size_t estimated_size(const Json& v, const Style& style, int depth) {
    const size_t line = style.indent >= 0 ? 1 + static_cast<size_t>(style.indent * (depth + 1)) : 0;
    switch (v.type()) {
        case Json::value_t::string: {
            const size_t size = v.get_ref<const std::string&>().size();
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
            return 24;
    }
}

void newline(Pieces& out, const Style& style, int depth) {
    out.push_back('\n');
    out.append(static_cast<size_t>(style.indent) * static_cast<size_t>(depth), ' ');
}

void write(Pieces& out, const Json& v, const Style& style, int depth);

void write_array(Pieces& out, const Json& v, const Style& style, int depth) {
    if (v.empty()) {
        out += "[]";
        return;
    }
    out.push_back('[');
    bool first = true;
    for (const auto& item : v) {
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
}

void write_object(Pieces& out, const Json& v, const Style& style, int depth) {
    if (v.empty()) {
        out += "{}";
        return;
    }
    out.push_back('{');
    bool first = true;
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
}

void write(Pieces& out, const Json& v, const Style& style, int depth) {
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
        case Json::value_t::array:
            return write_array(out, v, style, depth);
        case Json::value_t::object:
            return write_object(out, v, style, depth);
    }
}

std::string render(const Json& v, const Style& style) {
    std::string out;
    out.reserve(estimated_size(v, style, 0));
    Pieces pieces(out);
    write(pieces, v, style, 0);
    pieces.flush();
    return out;
}

}  // namespace

std::string link_form(const Json& value) {
    return render(value, kLink);
}
std::string compact_form(const Json& value) {
    return render(value, kCompact);
}
std::string record_form(const Json& value) {
    return render(value, kRecord);
}
std::string debug_form(const Json& value) {
    return render(value, kDebug);
}

std::string quote(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size() + 2);
    Pieces pieces(out);
    append_quoted(pieces, utf8);
    pieces.flush();
    return out;
}

std::string python_float(double value) {
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "Infinity" : "-Infinity";

    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(end - buf));
    // sci looks like "-1.2345e+07" or "5e-324".
    std::string out;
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
    if (exp_text.front() == '+')
        exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    const int decpt = exponent + 1;  // value = 0.digits * 10^decpt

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
        out += "0.";
        out.append(static_cast<size_t>(-decpt), '0');
        out += digits;
    } else if (decpt >= ndigits) {
        out += digits;
        out.append(static_cast<size_t>(decpt - ndigits), '0');
        out += ".0";
    } else {
        out.append(digits, 0, static_cast<size_t>(decpt));
        out.push_back('.');
        out.append(digits, static_cast<size_t>(decpt));
    }
    return out;
}

}  // namespace orx::json_text
