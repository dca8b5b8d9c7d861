// Conversion of UTF-8 text to the platform's default text encoding (the system code page on
// Windows, UTF-8 elsewhere). Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace orx::text_encoding {

// The text in the platform's default encoding. Throws text_file::TextEncodingError when the
// input is not UTF-8 or a character has no form in that encoding.
std::string to_default_encoding(std::string_view utf8);

}  // namespace orx::text_encoding
