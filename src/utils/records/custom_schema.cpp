/*
 * Compares and hashes JSON by content, and loads URL fields. json_equal() and json_hash() recurse
 * through objects and arrays and leave other values to the JSON library. Both disregard member
 * order, so a change to one calls for a matching change to the other.
 */
#include "utils/records/custom_schema.hpp"

#include <cctype>

namespace orx::utils {
namespace {

bool has_white_space(const std::string& text) {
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

namespace detail {

bool json_equal(const Json& a, const Json& b) {
    if (a.is_object() && b.is_object()) {
        if (a.size() != b.size())
            return false;
        // Looked up by key because the ordered JSON type's own == also compares member order.
        // Sizes are equal and keys unique, so one direction is enough.
        for (const auto& [key, value] : a.items()) {
            auto other = b.find(key);
            if (other == b.end() || !json_equal(value, *other))
                return false;
        }
        return true;
    }
    if (a.is_array() && b.is_array()) {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i) {
            if (!json_equal(a[i], b[i]))
                return false;
        }
        return true;
    }
    return a == b;
}

std::size_t json_hash(const Json& value) {
    if (value.is_object()) {
        // A sum does not depend on the members' order.
        std::size_t sum = 0x2545F491U;
        for (const auto& [key, member] : value.items()) {
            std::size_t h = std::hash<std::string>{}(key);
            // Ties the value to its key: summed separately, {"a":1,"b":2} and {"a":2,"b":1} would
            // hash the same.
            hash_combine(h, json_hash(member));
            sum += h;
        }
        return sum;
    }
    if (value.is_array()) {
        // Element order counts here, as each step mixes into the seed left by the one before.
        std::size_t seed = value.size();
        for (const auto& item : value)
            hash_combine(seed, json_hash(item));
        return seed;
    }
    return std::hash<Json>{}(value);
}

}  // namespace detail

std::string UrlField::load(const Json& value) {
    if (!value.is_string())
        throw detail::field_error("Not a valid URL.");
    const auto& text = value.get_ref<const std::string&>();
    if (text.empty() || has_white_space(text) || !(text.front() == '/' || is_absolute_url(text))) {
        throw detail::field_error("Not a valid URL.");
    }
    return text;
}

}  // namespace orx::utils
