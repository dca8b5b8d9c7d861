// Reading multipart/form-data bodies (RFC 7578) as the stand-in's upload endpoints receive them:
// text fields and file parts with their names, file names and content types. The body may be held
// in memory or lie in a file; a file is scanned in pieces, and the large parts stay in it as byte
// ranges. Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "standin/server/file_range.hpp"

namespace orx::standin {

struct FormPart {
    std::string name;
    std::optional<std::string> filename;  // present for file parts
    std::string content_type;             // "" when the part names none
    std::string content;                  // the content, unless it stays in the body's file:
    std::optional<FileRange> in_file;     // ... then it lies there

    // The content, read from the file when it lies there. Throws MultipartError when it cannot
    // be read.
    std::string text() const;
};

// Parts of a body in a file larger than this stay in the file.
inline constexpr std::uint64_t kPartInMemoryLimit = std::uint64_t{1} << 20;

// The body does not match its content type's boundary, or a part lacks its headers.
struct MultipartError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Whether a "Content-Type" header value names a multipart/form-data body (case does not matter).
bool is_multipart_form(std::string_view content_type);

// The parts of a body whose "Content-Type" header is `content_type`
// ("multipart/form-data; boundary=..."), in order. Throws MultipartError.
std::vector<FormPart> parse_multipart_form(std::string_view content_type, std::string_view body);
// The same of a body in `file`, which must stay until the parts are used.
std::vector<FormPart> parse_multipart_file(std::string_view content_type,
                                           const std::filesystem::path& file);

// The first part of that name, or null.
const FormPart* find_part(const std::vector<FormPart>& parts, std::string_view name);

}  // namespace orx::standin
