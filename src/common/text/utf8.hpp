// UTF-8 as the agent meets it: well-formed text (no overlong forms, no surrogates, nothing above
// U+10FFFF), and bytes from outside that are not, which every caller either refuses, replaces or
// carries through as the lone surrogates U+DC80 to U+DCFF (one per undecodable byte).
// Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orx::utf8 {

// The length (1 to 4) of the well-formed sequence that starts at text[i], with its code point
// in `cp`; 0 when no well-formed sequence starts there. `i` must be below text.size().
size_t decode(std::string_view text, size_t i, char32_t& cp);

// The offset where the character that ends at `end` begins: the start of the well-formed
// sequence that ends there, or end - 1 for a byte that ends none. `end` must be above 0.
size_t previous_start(std::string_view text, size_t end);

// True for the code points that Unicode text tools count as white space (Python's
// str.isspace: the ASCII controls TAB to CR and FS to US, space, NEL, NBSP, the Zs spaces and the
// line and paragraph separators).
bool is_white_space(char32_t cp);

// The text without the white space at both ends (Python's str.strip()). Bytes that are not
// well-formed are never white space.
std::string_view strip_white_space(std::string_view text);

// The offset of the first byte that is not part of well-formed UTF-8, or npos.
size_t first_invalid(std::string_view text);
inline bool is_valid(std::string_view text) {
    return first_invalid(text) == std::string_view::npos;
}

// Appends the UTF-8 form of a code point (surrogates included, so that a lone surrogate that
// stands for a raw byte keeps its value).
void append(std::string& out, char32_t cp);

// The text with every undecodable byte replaced by U+FFFD.
std::string replace_invalid(std::string_view text);

// The code points of the text; an undecodable byte b becomes the lone surrogate U+DC00 + b, so
// that no byte is lost and a name in another encoding still compares byte for byte.
std::u32string to_code_points(std::string_view text);

}  // namespace orx::utf8
