#include "agent/file_actions/utilities.hpp"

#include <vector>

namespace orx::agent {

namespace ps = path_style;

namespace {

// The hash of a stretch of text started from 0, and 31 to the power of the steps it took: the
// hash of two stretches in a row is first.hash * second.factor + second.hash. All arithmetic is
// modulo 2^32, which keeps it exact modulo 2^25.
struct CrcPart {
    uint32_t hash = 0;
    uint32_t factor = 1;

    void add(unsigned char c) {
        if (c > 127)
            return;
        if (c == '\n') {
            hash = 31 * hash + '\r';
            factor *= 31;
        }
        hash = 31 * hash + c;
        factor *= 31;
    }
};

}  // namespace

int64_t Utilities::calculateCRC(std::string_view text) {
    // Four quarters hashed side by side, then joined: one long chain of multiplications would
    // leave the processor waiting on each step.
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t quarter = text.size() / 4;
    CrcPart a, b, c, d;
    for (size_t i = 0; i < quarter; ++i) {
        a.add(s[i]);
        b.add(s[quarter + i]);
        c.add(s[2 * quarter + i]);
        d.add(s[3 * quarter + i]);
    }
    for (size_t i = 4 * quarter; i < text.size(); ++i)
        d.add(s[i]);
    uint32_t hash = a.hash;
    for (const CrcPart& part : {b, c, d})
        hash = hash * part.factor + part.hash;
    return hash & ((1u << 25) - 1);
}

std::pair<std::string, std::string> Utilities::fileNameFromPath(std::string_view path,
                                                                PathStyle style) {
    auto [head, tail] = ps::split(path, style);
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
    std::string out;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        if (it != parts.rbegin())
            out.push_back('/');
        out += *it;
    }
    return out;
}

}  // namespace orx::agent
