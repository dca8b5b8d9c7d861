// Reads every JSON text that comes from outside the process (the link's messages, REST answers,
// tokens, files written by earlier runs) into nlohmann's ordered_json (member order kept; a key
// given twice keeps its first place and its last value). Strict JSON, as nlohmann reads it, with
// one addition: a lone surrogate escape \udc80 to \udcff stands for the raw byte 0x80 to 0xff,
// the form in which the JSON writers of json_text carry bytes that are not UTF-8, so that a path
// the agent sent can come back and reach the same file. Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orx::json_reader {

using Json = nlohmann::ordered_json;

// The nesting that any text we read may reach: far beyond any answer of the services we talk
// to, far below what exhausts a thread's stack in the code that walks the value afterwards.
inline constexpr size_t kDefaultMaxDepth = 200;

// A text that is not one JSON value, or nests deeper than allowed. The message names the offset.
struct JsonReadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The value of the text (leading and trailing white space allowed, and a leading byte-order
// mark). Arrays and objects nested deeper than max_depth are refused before any recursion goes
// further, so a hostile text cannot exhaust the stack. Throws JsonReadError.
Json parse(std::string_view text, size_t max_depth = kDefaultMaxDepth);

// The members of the object that `head`, the start of a longer JSON text, begins with, as far as
// they stand whole in it: each member followed by its ',' or the closing '}'. A member cut off by
// the end of the head, or one that is not well-formed, ends the reading. An empty object when the
// head does not begin an object.
Json leading_members(std::string_view head, size_t max_depth = kDefaultMaxDepth);

}  // namespace orx::json_reader
