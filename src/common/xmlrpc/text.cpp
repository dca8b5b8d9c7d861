#include "common/xmlrpc/text.hpp"

#include <cmath>

#include <fmt/format.h>

#include "common/json_text.hpp"

namespace orx::xmlrpc {
namespace {

std::string float_text(double d) {
    if (std::isnan(d))
        return "nan";
    if (std::isinf(d))
        return d > 0 ? "inf" : "-inf";
    return json_text::python_float(d);
}

// Quoted as a script language prints a string literal: single quotes unless the text holds a
// single quote and no double quote; control bytes escaped.
std::string quoted(std::string_view s, bool bytes_literal) {
    const bool use_double =
        s.find('\'') != std::string_view::npos && s.find('"') == std::string_view::npos;
    const char q = use_double ? '"' : '\'';
    std::string out;
    if (bytes_literal)
        out += 'b';
    out += q;
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == q || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (u < 0x20 || u == 0x7f || (bytes_literal && u >= 0x80)) {
            out += fmt::format("\\x{:02x}", u);
        } else {
            out += c;
        }
    }
    out += q;
    return out;
}

struct Text {
    bool nested;

    std::string operator()(const Nil&) const { return "None"; }
    std::string operator()(bool b) const { return b ? "True" : "False"; }
    std::string operator()(int64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const { return float_text(d); }
    std::string operator()(const std::string& s) const { return nested ? quoted(s, false) : s; }
    std::string operator()(const Binary& b) const { return quoted(b.bytes, true); }
    std::string operator()(const DateTime& d) const {
        return nested ? quoted(d.text, false) : d.text;
    }
    std::string operator()(const Array& a) const {
        std::string out = "[";
        for (size_t i = 0; i < a.size(); ++i) {
            if (i)
                out += ", ";
            out += repr(a[i]);
        }
        return out + "]";
    }
    std::string operator()(const Struct& s) const {
        std::string out = "{";
        for (size_t i = 0; i < s.size(); ++i) {
            if (i)
                out += ", ";
            out += quoted(s[i].first, false) + ": " + repr(s[i].second);
        }
        return out + "}";
    }
};

}  // namespace

std::string str(const Value& value) {
    return std::visit(Text{false}, value.data);
}
std::string repr(const Value& value) {
    return std::visit(Text{true}, value.data);
}

}  // namespace orx::xmlrpc
