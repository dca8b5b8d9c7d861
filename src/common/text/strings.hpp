// ASCII case and blank handling for protocol text (header names, encodings, keys, option names):
// one definition of "equal but for case", "lower-cased" and "trimmed" for the whole agent.
// Unicode white space is utf8::strip_white_space's. Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace orx::text {

// The ASCII white-space characters (what C's isspace accepts in the "C" locale).
inline constexpr std::string_view kAsciiWhiteSpace = " \t\n\v\f\r";
// Blanks of a header or parameter value: spaces and tabs.
inline constexpr std::string_view kBlanks = " \t";

// True when both texts are equal once ASCII letters are folded to lower case; other bytes
// compare as they are.
bool iequals(std::string_view a, std::string_view b);

// The text with its ASCII letters in lower (upper) case; other bytes as they are.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// The text without the characters of `blanks` at either end (at its end only: trim_end).
std::string_view trim(std::string_view text, std::string_view blanks = kAsciiWhiteSpace);
std::string_view trim_end(std::string_view text, std::string_view blanks = kAsciiWhiteSpace);

}  // namespace orx::text
