/*
 * Computes a text checksum and takes paths apart for either path style, without keeping any state.
 */
#include "agent/utilities.hpp"

#include <vector>

namespace orx::agent {

namespace ps = path_style;

// Each step computes 31 * hash + c and keeps 25 bits, which cannot overflow 32 bits before
// masking. "ab" gives 31 * 97 + 98 = 3105. A newline counts as "\r\n", and bytes above 127 are
// skipped.
int64_t Utilities::calculateCRC(std::string_view text) {
    constexpr uint32_t kMask = (1u << 25) - 1;
    uint32_t hash = 0;
    for (unsigned char c : text) {
        if (c > 127)
            continue;
        if (c == '\n')
            hash = (31 * hash + '\r') & kMask;
        hash = (31 * hash + c) & kMask;
    }
    return hash;
}

std::pair<std::string, std::string> Utilities::fileNameFromPath(std::string_view path,
                                                                PathStyle style) {
    auto [head, tail] = ps::split(path, style);
    // A path that ends in a separator has an empty tail; the name then comes from the head, which
    // is itself returned whole.
    if (tail.empty())
        tail = ps::split(head, style).tail;
    return {std::move(head), std::move(tail)};
}

std::string Utilities::toForwardSlash(std::string_view path, PathStyle style) {
    std::string rest(path);
    // A trailing separator would otherwise split off an empty name forever.
    while (rest.size() > 1 && ps::is_separator(rest.back(), style) &&
           ps::split(rest, style).head != rest) {
        rest.pop_back();
    }
    std::vector<std::string> parts;
    while (!rest.empty()) {
        auto [head, tail] = ps::split(rest, style);
        if (tail.empty()) {
            // The root or drive: keep it without its separators, so "/" does not double.
            while (!head.empty() && ps::is_separator(head.back(), style))
                head.pop_back();
            parts.push_back(head);
            break;
        }
        parts.push_back(std::move(tail));
        rest = std::move(head);
    }
    // The parts were collected last name first, so they are joined in reverse. An empty part for
    // the root gives the leading slash: "", "a", "b" becomes "/a/b".
    std::string out;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        if (it != parts.rbegin())
            out.push_back('/');
        out += *it;
    }
    return out;
}

}  // namespace orx::agent
