// Conversion between UTF-8 and the platform's default text encoding (the system code page on
// Windows, UTF-8 elsewhere). Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace orx::text_encoding {

// The text in the platform's default encoding. Throws text_file::TextEncodingError when the
// input is not UTF-8 or a character has no form in that encoding.
std::string to_default_encoding(std::string_view utf8);

// Text in the platform's default encoding as UTF-8. Throws text_file::TextEncodingError when the
// bytes are not text in that encoding.
std::string from_default_encoding(std::string_view bytes);

}  // namespace orx::text_encoding
