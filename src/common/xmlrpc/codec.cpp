/*
 * Writes values as XML-RPC documents by appending to one string, and reads documents by parsing
 * them into a pugixml tree that is walked recursively into values. On the way in, parse settles
 * the encoding before any value is built, then read_value and read_typed call each other down the
 * tree. The nodes are handles into the parsed document, so the decoders hold it until the values
 * have been copied out. Malformed input ends in ParseError, while a well-formed fault response
 * ends in Fault.
 */
#include "common/xmlrpc/codec.hpp"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "common/text/base64.hpp"
#include "common/text/json_text.hpp"
#include "common/text/strings.hpp"
#include "common/text/utf8.hpp"

namespace orx::xmlrpc {
namespace {

// Quotes pass unchanged because the writer puts this text between tags, not inside attributes.
void append_escaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
}

// Python's repr of a float, which is what the peer writes and reads back.
std::string double_text(double d) {
    // NaN and the infinities are handled before the general formatter; the sign test tells the two
    // infinities apart.
    if (std::isnan(d))
        return "nan";
    if (std::isinf(d))
        return d > 0 ? "inf" : "-inf";
    return json_text::python_float(d);
}

// Visits a value and picks the write overload for the type it holds. Arrays and structs come back
// through value() for their items, so a whole tree lands in the one string that out refers to,
// which must outlive the writer.
struct Writer {
    std::string& out;

    void value(const Value& v) {
        std::visit([this](const auto& x) { write(x); }, v.data);
    }
    void write(const Nil&) { out += "<value><nil/></value>"; }
    void write(bool b) {
        out +=
            b ? "<value><boolean>1</boolean></value>\n" : "<value><boolean>0</boolean></value>\n";
    }
    void write(int64_t i) {
        // The plain int tag is limited to 32 bits: 2147483647 goes out as int, 2147483648 as i8.
        // The reader takes both back into int64.
        const bool fits =
            i >= std::numeric_limits<int32_t>::min() && i <= std::numeric_limits<int32_t>::max();
        const char* tag = fits ? "int" : "i8";
        out += fmt::format("<value><{0}>{1}</{0}></value>\n", tag, i);
    }
    void write(double d) { out += "<value><double>" + double_text(d) + "</double></value>\n"; }
    void write(const std::string& s) {
        out += "<value><string>";
        append_escaped(out, s);
        out += "</string></value>\n";
    }
    void write(const Binary& b) {
        out += "<value><base64>\n";
        // Lines of 76 characters carry 57 bytes each, since four characters hold three bytes.
        base64::append_encoded_lines(out, b.bytes, 76);
        out += "</base64></value>\n";
    }
    void write(const DateTime& d) {
        out += "<value><dateTime.iso8601>";
        append_escaped(out, d.text);
        out += "</dateTime.iso8601></value>\n";
    }
    void write(const Array& a) {
        out += "<value><array><data>\n";
        for (const auto& item : a)
            value(item);
        out += "</data></array></value>\n";
    }
    void write(const Struct& s) {
        out += "<value><struct>\n";
        // Members go out in stored order, and a repeated name is written again rather than merged.
        for (const auto& [name, member] : s) {
            out += "<member>\n<name>";
            append_escaped(out, name);
            out += "</name>\n";
            value(member);
            out += "</member>\n";
        }
        out += "</struct></value>\n";
    }
};

constexpr std::string_view kHeader = "<?xml version='1.0'?>\n";

// An empty list still produces the params element, with nothing inside.
void write_params(std::string& out, const std::vector<Value>& params) {
    out += "<params>\n";
    Writer w{out};
    for (const auto& p : params) {
        out += "<param>\n";
        w.value(p);
        out += "</param>\n";
    }
    out += "</params>\n";
}

// ---- reading ----

std::string text_of(const pugi::xml_node& node) {
    // Text may be split over several nodes, for instance plain text next to a CDATA section, so
    // the pieces are joined in order. Child elements and their text are left out.
    std::string text;
    for (auto child : node.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            text += child.value();
        }
    }
    return text;
}

// Skips the white-space text nodes that parse keeps between elements. Without an element it
// returns a null node, which tests as false.
pugi::xml_node first_element(const pugi::xml_node& node) {
    for (auto child : node.children()) {
        if (child.type() == pugi::node_element)
            return child;
    }
    return {};
}

pugi::xml_node required_child(const pugi::xml_node& node, const char* name) {
    pugi::xml_node child = node.child(name);
    if (!child)
        throw ParseError(fmt::format("<{}> without <{}>", node.name(), name));
    return child;
}

// XML's white space.
std::string_view trimmed(std::string_view s) {
    return text::trim(s, " \t\r\n");
}

int64_t read_int(std::string_view raw, std::string_view type) {
    std::string_view t = trimmed(raw);
    // from_chars accepts a minus sign but no plus, so a leading plus is removed first: " +42\n"
    // reads as 42.
    if (!t.empty() && t.front() == '+')
        t.remove_prefix(1);
    int64_t v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // The number must fill the whole trimmed text. "12x" stops early and is refused, as is a
    // number outside int64, which from_chars reports through ec.
    if (t.empty() || ec != std::errc() || end != t.data() + t.size()) {
        throw ParseError(fmt::format("bad {} value '{}'", type, raw));
    }
    return v;
}

double read_double(std::string_view raw) {
    // strtod needs a terminated string, hence the copy. It also accepts "nan", "inf" and "-inf",
    // the forms that double_text writes.
    const std::string t(trimmed(raw));
    if (t.empty())
        throw ParseError("bad double value ''");
    char* end = nullptr;
    errno = 0;
    const double d = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size())
        throw ParseError(fmt::format("bad double value '{}'", raw));
    return d;
}

// Declared ahead because read_typed and read_value call each other for nested values.
Value read_value(const pugi::xml_node& value_node, int depth);

Value read_typed(const pugi::xml_node& typed, int depth) {
    const std::string_view type = typed.name();
    if (type == "string")
        return Value(text_of(typed));
    // The integer tags all lead to int64; the tag name serves the error message and does not
    // narrow the accepted range.
    if (type == "int" || type == "i4" || type == "i8" || type == "i1" || type == "i2") {
        return Value(read_int(text_of(typed), type));
    }
    if (type == "boolean") {
        // The text is compared untrimmed, so " 1" is refused here although an integer may have
        // white space around it.
        const std::string t = text_of(typed);
        if (t == "0")
            return Value(false);
        if (t == "1")
            return Value(true);
        throw ParseError(fmt::format("bad boolean value '{}'", t));
    }
    if (type == "double")
        return Value(read_double(text_of(typed)));
    // The text is stored as it came, with no check of its format.
    if (type == "dateTime.iso8601")
        return Value(DateTime{text_of(typed)});
    if (type == "base64") {
        // A screen capture is megabytes of text: decode it where the parser left it.
        const pugi::xml_node only = typed.first_child();
        // With exactly one text node the decoder can read the parser's own buffer. An empty
        // element or split text takes the joined copy instead, which is declared outside the try
        // block so that the view on it stays valid during decoding.
        const bool single_text =
            only && !only.next_sibling() &&
            (only.type() == pugi::node_pcdata || only.type() == pugi::node_cdata);
        std::string joined;
        if (!single_text)
            joined = text_of(typed);
        try {
            return Value(Binary{
                base64::decode_lenient(single_text ? std::string_view(only.value()) : joined)});
        } catch (const base64::DecodeError& e) {
            // Callers then have a single error type to handle for an unreadable document.
            throw ParseError(std::string("bad base64 value: ") + e.what());
        }
    }
    if (type == "nil")
        return Value();
    if (type == "array") {
        Array items;
        // Looking up children by name passes over the white-space nodes between items. An empty
        // data element gives an empty array, but a missing one is an error.
        for (auto item : required_child(typed, "data").children("value")) {
            items.push_back(read_value(item, depth + 1));
        }
        return Value(std::move(items));
    }
    if (type == "struct") {
        Struct members;
        for (auto member : typed.children("member")) {
            // Members are appended in document order without looking for duplicates, and one that
            // lacks a name or a value fails the whole document.
            members.emplace_back(text_of(required_child(member, "name")),
                                 read_value(required_child(member, "value"), depth + 1));
        }
        return Value(std::move(members));
    }
    throw ParseError(fmt::format("unknown XML-RPC type <{}>", type));
}

Value read_value(const pugi::xml_node& value_node, int depth) {
    // Deep nesting only comes from a hostile or broken peer; stop before the stack does.
    if (depth > 200)
        throw ParseError("XML-RPC value nested too deeply");
    // Once a typed element is found, text beside it is ignored. An empty value element has none
    // and so reads as an empty string.
    pugi::xml_node typed = first_element(value_node);
    if (!typed)
        return Value(text_of(value_node));  // a bare <value> is a string
    return read_typed(typed, depth);
}

// The encoding that the XML declaration names, lower-cased; empty when it names none.
std::string declared_encoding(std::string_view document) {
    if (!document.starts_with("<?xml"))
        return {};
    // If the closing mark is missing, find returns npos and substr takes the whole document.
    const std::string_view declaration = document.substr(0, document.find("?>"));
    const size_t name = declaration.find("encoding");
    if (name == std::string_view::npos)
        return {};
    const size_t open = declaration.find_first_of("'\"", name);
    if (open == std::string_view::npos)
        return {};
    // The closing quote must be the same character as the opening one, so encoding='UTF-8' and
    // encoding="UTF-8" both give "utf-8". Without a closing quote the count is clamped and the
    // name runs to the end of the declaration.
    const size_t close = declaration.find(declaration[open], open + 1);
    return text::to_lower(declaration.substr(open + 1, close - open - 1));
}

pugi::xml_document parse(std::string_view document) {
    // A document that names no other encoding is UTF-8; pugixml would pass ill-formed bytes on
    // into the values, where a conforming reader refuses the document.
    const std::string encoding = declared_encoding(document);
    // These names mean that the input bytes can be checked directly, which also lets the error
    // give the offset in the original document.
    const bool utf8_document = encoding.empty() || encoding == "utf-8" || encoding == "utf8";
    if (utf8_document) {
        if (const size_t bad = utf8::first_invalid(document); bad != std::string_view::npos)
            throw ParseError(
                fmt::format("not an XML document: ill-formed UTF-8 at offset {}", bad));
    }
    pugi::xml_document doc;
    // By default pugixml drops text that is only white space; keeping it preserves a string value
    // made of spaces. The price is extra text nodes between elements, which the readers have to
    // skip.
    const auto flags = pugi::parse_default | pugi::parse_ws_pcdata;
    pugi::xml_parse_result result = doc.load_buffer(document.data(), document.size(), flags);
    if (!result) {
        throw ParseError(fmt::format("not an XML document: {} at offset {}", result.description(),
                                     result.offset));
    }
    // pugixml converts the encodings it knows into UTF-8 and passes the bytes of any other on
    // unchanged: what it read must be UTF-8 all the same.
    if (!utf8_document) {
        // The tree is written out as UTF-8 so that one check covers its names and text together.
        std::ostringstream text;
        doc.save(text, "", pugi::format_raw, pugi::encoding_utf8);
        if (!utf8::is_valid(text.str()))
            throw ParseError(
                "not an XML document: its text does not read in its declared encoding");
    }
    return doc;
}

// A missing params element gives an empty list. That is a valid call without arguments, whereas
// decode_response then refuses it for not having exactly one value.
std::vector<Value> read_params(const pugi::xml_node& parent) {
    std::vector<Value> values;
    pugi::xml_node params = parent.child("params");
    if (!params)
        return values;
    for (auto param : params.children("param")) {
        // Depth starts at 0 for each parameter, so values nested down to level 200 are read and
        // level 201 is refused.
        values.push_back(read_value(required_child(param, "value"), 0));
    }
    return values;
}

}  // namespace

// The base class is initialised before the members, so the message is formatted from fault_string
// before it is moved away.
Fault::Fault(int64_t fault_code, std::string fault_string)
    : std::runtime_error(fmt::format("<Fault {}: '{}'>", fault_code, fault_string)),
      code(fault_code),
      string(std::move(fault_string)) {}

std::string encode_request(std::string_view method, const std::vector<Value>& params) {
    std::string out(kHeader);
    out += "<methodCall>\n<methodName>";
    append_escaped(out, method);
    out += "</methodName>\n";
    write_params(out, params);
    out += "</methodCall>\n";
    return out;
}

std::string encode_response(const Value& value) {
    std::string out(kHeader);
    out += "<methodResponse>\n";
    // The braces make a one-element list, because a response carries its result as a single
    // parameter.
    write_params(out, {value});
    out += "</methodResponse>\n";
    return out;
}

std::string encode_fault(int64_t code, std::string_view text) {
    std::string out(kHeader);
    out += "<methodResponse>\n<fault>\n";
    // The fault goes through the ordinary struct writer, so its text is escaped and a code beyond
    // 32 bits gets the i8 tag like any other integer.
    Writer{out}.value(Value(Struct{{"faultCode", Value(code)}, {"faultString", Value(text)}}));
    out += "</fault>\n</methodResponse>\n";
    return out;
}

Value decode_response(std::string_view document) {
    pugi::xml_document doc = parse(document);
    pugi::xml_node response = doc.child("methodResponse");
    if (!response)
        throw ParseError("not an XML-RPC response: no <methodResponse>");
    // The fault is looked for first, since such a response has no params and would otherwise be
    // reported as having 0 values.
    if (pugi::xml_node fault = response.child("fault")) {
        Value detail = read_value(required_child(fault, "value"), 0);
        const Value* code = detail.find("faultCode");
        const Value* text = detail.find("faultString");
        // Both types are checked before the pointers from get_if are followed. A faultCode sent as
        // a string is therefore a ParseError, not a Fault.
        if (!code || !code->is<int64_t>() || !text || !text->is<std::string>()) {
            throw ParseError("fault without faultCode and faultString");
        }
        throw Fault(*code->get_if<int64_t>(), *text->get_if<std::string>());
    }
    std::vector<Value> values = read_params(response);
    if (values.size() != 1) {
        throw ParseError(fmt::format("XML-RPC response with {} values", values.size()));
    }
    // The list is local, so its only value is moved out rather than copied, which matters for
    // large binary answers.
    return std::move(values.front());
}

MethodCall decode_request(std::string_view document) {
    pugi::xml_document doc = parse(document);
    pugi::xml_node call = doc.child("methodCall");
    if (!call)
        throw ParseError("not an XML-RPC call: no <methodCall>");
    // Braced initialisers run left to right, so a missing methodName is reported before a bad
    // parameter.
    return MethodCall{text_of(required_child(call, "methodName")), read_params(call)};
}

}  // namespace orx::xmlrpc
