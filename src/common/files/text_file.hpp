// Whole-file text reading and writing as the file actions need it: UTF-8 in with line ends made
// LF, the platform's encoding and line ends out, and writes that never leave a half-written file.
// Stateless; safe from any thread (concurrent writes to one file: the last rename wins).
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/files/path_style.hpp"

namespace orx::text_file {

// The file could not be opened, read, written or renamed.
struct TextFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// The bytes are not valid UTF-8, or the text has no form in the target encoding.
struct TextEncodingError : TextFileError {
    using TextFileError::TextFileError;
};

// Drops a leading byte-order mark and turns every CR LF and lone CR into LF. Throws
// TextEncodingError when the bytes are not UTF-8.
std::string decode_utf8_text(std::string_view bytes);

// Reads the file as UTF-8 text (decode_utf8_text). Throws TextFileError / TextEncodingError.
std::string read_text(const std::filesystem::path& path);

// Reads the file's bytes unchanged. Throws TextFileError.
std::string read_bytes(const std::filesystem::path& path);

// The text with every LF written as the style's line end (CR LF for Windows).
std::string with_line_ends(std::string_view text, path_style::PathStyle style);

// The bytes that write_text stores for the UTF-8 text: every LF as the style's line end (CR LF
// for Windows), in the platform's default text encoding. Throws TextEncodingError.
std::string encode_platform_text(std::string_view utf8, path_style::PathStyle style);

// Replaces the file's content with `bytes`. The new content is written to a new file in the same
// folder, which then takes the place of the old one with the old one's mode (and owner and group
// where the process may set them), so a failed write leaves the old content whole. A link is
// written through to its target. A file that the process could not open for writing is refused
// and kept as it is; a file with several hard links is rewritten in place, so that the links
// stay one file. A path holding a NUL character is refused before anything is touched.
// Throws TextFileError.
void replace_file(const std::filesystem::path& path, std::string_view bytes);

// encode_platform_text, then replace_file: an encoding failure never touches the file.
void write_text(const std::filesystem::path& path, std::string_view utf8,
                path_style::PathStyle style = path_style::host_path_style());

}  // namespace orx::text_file
