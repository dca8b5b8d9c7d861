/*
 * Renders a value as Python-style text by visiting it with Text, whose flag tells a value shown
 * alone from one inside a container. Lists and structs call repr for their items, so the quoted
 * form applies at all deeper levels whichever function was called first.
 */
#include "common/xmlrpc/text.hpp"

#include "common/text/python_text.hpp"

namespace orx::xmlrpc {
namespace {

// nested matters for strings and date-times only: str gives abc for a lone string, while the same
// string in a list gives ['abc'].
struct Text {
    bool nested;

    std::string operator()(const Nil&) const { return "None"; }
    std::string operator()(bool b) const { return python_text::str(b); }
    std::string operator()(int64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const { return python_text::float_repr(d); }
    std::string operator()(const std::string& s) const { return nested ? python_text::repr(s) : s; }
    std::string operator()(const Binary& b) const { return python_text::bytes_repr(b.bytes); }
    std::string operator()(const DateTime& d) const {
        return nested ? python_text::repr(d.text) : d.text;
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
            // Names are quoted like string values, giving {'a': 1}; a repeated name is printed
            // again.
            out += python_text::repr(s[i].first) + ": " + repr(s[i].second);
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
