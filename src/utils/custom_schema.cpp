/*
 * Checks that a JSON value is a usable URL: a string without white space that starts with "/" or
 * with a scheme, "://" and a host character.
 */
#include "utils/custom_schema.hpp"

#include <cctype>

namespace orx::utils {
namespace {

bool has_white_space(const std::string& text) {
    // Taken as unsigned char because isspace() on a negative char is undefined.
    for (unsigned char c : text) {
        if (std::isspace(c))
            return true;
    }
    return false;
}

bool is_absolute_url(const std::string& text) {
    auto colon = text.find("://");
    if (colon == std::string::npos || colon == 0)
        return false;
    if (!std::isalpha(static_cast<unsigned char>(text[0])))
        return false;
    for (size_t i = 1; i < colon; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
            return false;
    }
    // Something must follow as the host.
    return colon + 3 < text.size() && text[colon + 3] != '/';
}

}  // namespace

std::string UrlField::load(const Json& value) {
    if (!value.is_string())
        throw detail::field_error("Not a valid URL.");
    const auto& text = value.get_ref<const std::string&>();
    // The empty test must come first, since front() on an empty string is undefined. A leading "/"
    // skips the scheme check.
    if (text.empty() || has_white_space(text) || !(text.front() == '/' || is_absolute_url(text))) {
        throw detail::field_error("Not a valid URL.");
    }
    return text;
}

}  // namespace orx::utils
