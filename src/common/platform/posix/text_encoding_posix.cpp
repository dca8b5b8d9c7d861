#include "common/files/text_file.hpp"
#include "common/platform/text_encoding.hpp"
#include "common/text/utf8.hpp"

namespace orx::text_encoding {

// Linux and macOS agents run with UTF-8 as the default text encoding, so encoding is checking.
std::string to_default_encoding(std::string_view utf8) {
    if (!utf8::is_valid(utf8)) {
        throw text_file::TextEncodingError("text is not valid UTF-8");
    }
    return std::string(utf8);
}

std::string from_default_encoding(std::string_view bytes) {
    if (!utf8::is_valid(bytes)) {
        throw text_file::TextEncodingError("text is not valid UTF-8");
    }
    return std::string(bytes);
}

}  // namespace orx::text_encoding
