// Reading multipart/form-data bodies (RFC 7578) as the stand-in's upload endpoints receive them:
// text fields and file parts with their names, file names and content types. Stateless; safe
// from any thread.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orx::standin {

struct FormPart {
    std::string name;
    std::optional<std::string> filename;  // present for file parts
    std::string content_type;             // "" when the part names none
    std::string content;
};

// The body does not match its content type's boundary, or a part lacks its headers.
struct MultipartError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The parts of a body whose "Content-Type" header is `content_type`
// ("multipart/form-data; boundary=..."), in order. Throws MultipartError.
std::vector<FormPart> parse_multipart_form(std::string_view content_type, std::string_view body);

// The first part of that name, or null.
const FormPart* find_part(const std::vector<FormPart>& parts, std::string_view name);

}  // namespace orx::standin
