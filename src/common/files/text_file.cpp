/*
 * Turns file bytes into LF-only UTF-8 text, and turns such text back into the bytes a platform
 * expects. Reading checks the encoding before it normalises line ends; writing converts the
 * encoding first, adds line ends second and hands the finished bytes to replace_file last. No
 * state is shared between calls.
 */
#include "common/files/text_file.hpp"

#include <fmt/format.h>

#include "common/platform/text_encoding.hpp"
#include "common/text/utf8.hpp"

namespace orx::text_file {

namespace fs = std::filesystem;

std::string decode_utf8_text(std::string_view bytes) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    if (!utf8::is_valid(bytes))
        throw TextEncodingError("file is not valid UTF-8 text");
    // Whole runs between carriage returns are copied at once: CR LF loses its CR, a lone CR
    // becomes LF.
    std::string out;
    out.reserve(bytes.size());
    // For "a\r\nb\rc" the passes append "a" and LF, then "b" and LF, then the rest, "c". The
    // output is never longer than the input, so the reservation suffices.
    while (!bytes.empty()) {
        const size_t cr = bytes.find('\r');
        if (cr == std::string_view::npos) {
            out.append(bytes);
            break;
        }
        out.append(bytes.substr(0, cr));
        out.push_back('\n');
        bytes.remove_prefix(cr + 1);
        if (!bytes.empty() && bytes.front() == '\n')
            bytes.remove_prefix(1);
    }
    return out;
}

std::string read_text(const fs::path& path) {
    std::string bytes = read_bytes(path);
    try {
        return decode_utf8_text(bytes);
    } catch (const TextEncodingError&) {
        throw TextEncodingError(fmt::format("{} is not valid UTF-8 text", path.string()));
    }
}

std::string with_line_ends(std::string_view text, path_style::PathStyle style) {
    if (style != path_style::PathStyle::Windows)
        return std::string(text);
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    // Expects LF-only text: an LF that already follows a CR gains a second CR.
    for (char c : text) {
        if (c == '\n')
            out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

std::string encode_platform_text(std::string_view utf8, path_style::PathStyle style) {
    return with_line_ends(text_encoding::to_default_encoding(utf8), style);
}

void write_text(const fs::path& path, std::string_view utf8, path_style::PathStyle style) {
    std::string bytes = encode_platform_text(utf8, style);
    replace_file(path, bytes);
}

}  // namespace orx::text_file
