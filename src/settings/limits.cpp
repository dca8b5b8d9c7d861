#include "settings/limits.hpp"

#include <charconv>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace orx::agent {

LinkLimits link_limits_from_environment() {
    LinkLimits out;
    const std::string name(limits::kMaxMessageBytesVariable);
    const char* value = std::getenv(name.c_str());
    if (!value)
        return out;
    const std::string_view text(value);
    size_t bytes = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), bytes);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || bytes == 0) {
        throw std::invalid_argument(name + " must be a whole number of bytes from 1 on, not '" +
                                    std::string(text) + "'");
    }
    out.max_message_bytes = bytes;
    return out;
}

}  // namespace orx::agent
