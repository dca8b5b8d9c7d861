/*
 * Turns JSON and XML-RPC values into Python-style text for log lines. The public functions start
 * an empty string and pass it down by reference; the two write overloads, one per value type,
 * append to it and call themselves for nested items. Texts and map keys meet in quote_text, which
 * reads its input through next_code_point, so both value types share one set of quoting rules. No
 * state outlives a call.
 */
#include "agent/pythonRepr.hpp"

#include <fmt/format.h>

#include "common/json_text.hpp"

namespace orx::agent {

namespace {

// Decodes one UTF-8 sequence at s[i] into cp; returns its length, or 0 for a byte that does
// not start a valid sequence.
size_t next_code_point(std::string_view s, size_t i, char32_t& cp) {
    const auto lead = static_cast<unsigned char>(s[i]);
    // The high bits of the lead byte give the length: 110xxxxx starts two bytes, 1110xxxx three,
    // 11110xxx four. A continuation byte (10xxxxxx) matches none of these and gives 0.
    const size_t len = lead < 0x80           ? 1
                       : (lead >> 5) == 0x6  ? 2
                       : (lead >> 4) == 0xE  ? 3
                       : (lead >> 3) == 0x1E ? 4
                                             : 0;
    // Tested before any continuation byte is read, so a sequence cut off by the end of the text
    // gives 0 and nothing past the end is touched.
    if (len == 0 || i + len > s.size())
        return 0;
    // The mask drops the length bits of the lead byte. For C3 A9 the length is 2, the mask 0x1F
    // and the start value 3; the loop then makes (3 << 6) | 0x29 = 0xE9.
    cp = len == 1 ? lead : lead & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
        const auto cont = static_cast<unsigned char>(s[i + k]);
        if ((cont & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (cont & 0x3F);
    }
    return len;
}

// Appends to out and never clears it, so callers can build a larger text around it. The prefix
// goes before the opening quote.
void quote_text(std::string& out, std::string_view s, const char* prefix = "") {
    const bool has_single = s.find('\'') != std::string_view::npos;
    const bool has_double = s.find('"') != std::string_view::npos;
    // Double quotes are used only when the text holds a single quote and no double one. With both
    // present, single quotes stay and the inner ones are escaped: a'b"c becomes 'a\'b"c'.
    const char q = has_single && !has_double ? '"' : '\'';
    out += prefix;
    out.push_back(q);
    for (size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        const size_t len = next_code_point(s, i, cp);
        if (len == 0) {
            out += fmt::format("\\udc{:02x}", static_cast<unsigned char>(s[i]));
            ++i;
            continue;
        }
        // Only the quote chosen above is escaped; the other kind passes through unchanged.
        if (cp == '\\' || cp == static_cast<char32_t>(q)) {
            out.push_back('\\');
            out.push_back(static_cast<char>(cp));
        } else if (cp == '\n') {
            out += "\\n";
        } else if (cp == '\r') {
            out += "\\r";
        } else if (cp == '\t') {
            // Newline, return and tab must be handled before the range test below, which would
            // otherwise write them as \x0a, \x0d and \x09.
            out += "\\t";
        } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0xA0) || cp == 0xAD) {
            // The escape shows the code point, not its bytes: a no-break space, C2 A0 in UTF-8,
            // becomes \xa0.
            out += fmt::format("\\x{:02x}", static_cast<uint32_t>(cp));
        } else if (cp == 0x2028 || cp == 0x2029) {
            // The Unicode line and paragraph separators, escaped so that they cannot break the
            // line the text is shown in.
            out += fmt::format("\\u{:04x}", static_cast<uint32_t>(cp));
        } else {
            // Copies the original bytes, so printable non-ASCII text stays readable UTF-8.
            out.append(s.substr(i, len));
        }
        i += len;
    }
    out.push_back(q);
}

// Recurses once per nesting level, so stack use grows with the depth of the value.
void write(std::string& out, const nlohmann::ordered_json& v) {
    using T = nlohmann::ordered_json::value_t;
    switch (v.type()) {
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
        // Kept apart from the signed case because values above the int64_t maximum would come out
        // negative there.
        case T::number_unsigned:
            out += std::to_string(v.get<uint64_t>());
            break;
        case T::number_float:
            out += json_text::python_float(v.get<double>());
            break;
        case T::string:
            quote_text(out, v.get_ref<const std::string&>());
            break;
        case T::binary: {
            const auto& bytes = v.get_binary();
            quote_text(out,
                       std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                       "b");
            break;
        }
        case T::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& item : v) {
                if (!first)
                    out += ", ";
                first = false;
                write(out, item);
            }
            out.push_back(']');
            break;
        }
        case T::object: {
            out.push_back('{');
            bool first = true;
            // An ordered_json object iterates in insertion order, so keys appear as they were
            // added, not sorted.
            for (const auto& [key, item] : v.items()) {
                if (!first)
                    out += ", ";
                first = false;
                quote_text(out, key);
                out += ": ";
                write(out, item);
            }
            out.push_back('}');
            break;
        }
    }
}

// The branch is picked at compile time by the exact type held, so a bool cannot slip into the
// integer branch. Arrays and maps come back here through their items.
void write(std::string& out, const xmlrpc::Value& v) {
    std::visit(
        [&](const auto& d) {
            using D = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<D, xmlrpc::Nil>) {
                out += "None";
            } else if constexpr (std::is_same_v<D, bool>) {
                out += d ? "True" : "False";
            } else if constexpr (std::is_same_v<D, int64_t>) {
                out += std::to_string(d);
            } else if constexpr (std::is_same_v<D, double>) {
                out += json_text::python_float(d);
            } else if constexpr (std::is_same_v<D, std::string>) {
                quote_text(out, d);
            } else if constexpr (std::is_same_v<D, xmlrpc::Binary>) {
                quote_text(out, d.bytes, "b");
            } else if constexpr (std::is_same_v<D, xmlrpc::DateTime>) {
                out += "<DateTime ";
                quote_text(out, d.text);
                out += ">";
            } else if constexpr (std::is_same_v<D, xmlrpc::Array>) {
                out.push_back('[');
                for (size_t i = 0; i < d.size(); ++i) {
                    if (i)
                        out += ", ";
                    write(out, d[i]);
                }
                out.push_back(']');
            } else {
                // Takes every type not named above and treats it as a sequence of key and value
                // pairs. A new kind of value needs its own branch before this one.
                out.push_back('{');
                for (size_t i = 0; i < d.size(); ++i) {
                    if (i)
                        out += ", ";
                    quote_text(out, d[i].first);
                    out += ": ";
                    write(out, d[i].second);
                }
                out.push_back('}');
            }
        },
        v.data);
}

}  // namespace

std::string python_text_repr(std::string_view text) {
    std::string out;
    quote_text(out, text);
    return out;
}

// An empty list gives "[]"; the separator goes before each item except the first.
std::string python_list_repr(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += ", ";
        quote_text(out, items[i]);
    }
    return out + "]";
}

std::string python_repr(const nlohmann::ordered_json& value) {
    std::string out;
    write(out, value);
    return out;
}

std::string python_repr(const xmlrpc::Value& value) {
    std::string out;
    write(out, value);
    return out;
}

// Only an outermost text stays bare: the string abc gives abc, while a list holding it gives
// ['abc'], because nested items go through python_repr.
std::string python_str(const nlohmann::ordered_json& value) {
    return value.is_string() ? value.get<std::string>() : python_repr(value);
}

std::string python_str(const xmlrpc::Value& value) {
    if (const auto* s = value.get_if<std::string>())
        return *s;
    return python_repr(value);
}

}  // namespace orx::agent
