#include "common/json_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "common/utf8.hpp"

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

void append_escaped_unit(std::string& out, uint32_t unit) {
    fmt::format_to(std::back_inserter(out), "\\u{:04x}", unit);
}

void append_quoted(std::string& out, std::string_view s) {
    out.push_back('"');
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = p[i];
        if (c < 0x80) {
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                default:
                    if (c < 0x20 || c == 0x7F) {
                        append_escaped_unit(out, c);
                    } else {
                        out.push_back(static_cast<char>(c));
                    }
            }
            ++i;
            continue;
        }
        char32_t cp = 0;
        const size_t len = utf8::decode(s, i, cp);
        if (len == 0)
            throw JsonTextError("invalid UTF-8 in JSON string");
        if (cp >= 0x10000) {
            uint32_t v = cp - 0x10000;
            append_escaped_unit(out, 0xD800 + (v >> 10));
            append_escaped_unit(out, 0xDC00 + (v & 0x3FF));
        } else {
            append_escaped_unit(out, cp);
        }
        i += len;
    }
    out.push_back('"');
}

void newline(std::string& out, const Style& style, int depth) {
    out.push_back('\n');
    out.append(static_cast<size_t>(style.indent * depth), ' ');
}

void write(std::string& out, const Json& v, const Style& style, int depth) {
    switch (v.type()) {
        case Json::value_t::null:
            out += "null";
            return;
        case Json::value_t::boolean:
            out += v.get<bool>() ? "true" : "false";
            return;
        case Json::value_t::number_integer:
            out += std::to_string(v.get<int64_t>());
            return;
        case Json::value_t::number_unsigned:
            out += std::to_string(v.get<uint64_t>());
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
            return;
        }
        case Json::value_t::object: {
            if (v.empty()) {
                out += "{}";
                return;
            }
            std::vector<Json::const_iterator> members;
            members.reserve(v.size());
            for (auto it = v.begin(); it != v.end(); ++it)
                members.push_back(it);
            if (style.sort_keys) {
                // Byte order of UTF-8 is code point order.
                std::stable_sort(members.begin(), members.end(),
                                 [](const auto& a, const auto& b) { return a.key() < b.key(); });
            }
            out.push_back('{');
            bool first = true;
            for (const auto& it : members) {
                if (!first)
                    out += style.item_separator;
                first = false;
                if (style.indent >= 0)
                    newline(out, style, depth + 1);
                append_quoted(out, it.key());
                out += style.key_separator;
                write(out, it.value(), style, depth + 1);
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
    write(out, v, style, 0);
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

size_t nesting_depth(std::string_view text) {
    size_t depth = 0;
    size_t deepest = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

std::string quote(std::string_view utf8) {
    std::string out;
    append_quoted(out, utf8);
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
