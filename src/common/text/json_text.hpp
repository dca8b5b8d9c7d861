// The exact JSON texts the agent writes, over nlohmann's ordered_json (member order kept):
//   link_form    indent 2, "," and ":" without blanks  (every message to the server)
//   compact_form one line, ", " and ": "               (result maps, REST bodies)
//   record_form  compact_form with keys sorted by code point at every level (records)
//   debug_form   indent 2, "," and ": "                (debug log of received requests)
// All escape every character outside printable ASCII as \uXXXX (UTF-16 surrogates beyond
// U+FFFF), write each byte that is not part of well-formed UTF-8 as the lone surrogate
// \udc80-\udcff (as CPython's surrogateescape does; json_reader reads it back), and write floats
// as Python's repr does. Stateless; safe from any thread.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orx::json_text {

using Json = nlohmann::ordered_json;

// A value that has no JSON text: binary data.
struct JsonTextError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string link_form(const Json& value);
std::string compact_form(const Json& value);
std::string record_form(const Json& value);
std::string debug_form(const Json& value);

// A JSON string literal with the quotes, escaped as above.
std::string quote(std::string_view utf8);

// Python's repr of a float: shortest round-trip digits, ".0" on integral values, exponent form
// below 1e-4 and from 1e16 ("1e-05", "1e+16"), "NaN", "Infinity", "-Infinity".
std::string python_float(double value);

}  // namespace orx::json_text
