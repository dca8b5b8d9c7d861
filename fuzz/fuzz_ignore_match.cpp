// Arbitrary ignore-file patterns matched against arbitrary names, one component at a time, as the
// ignore rules and the file search match them: the first byte picks the path style, the rest is
// the pattern, a newline, and the name. Every pair is answered (no text makes the matcher slow),
// and for plain ASCII the answer is the C library's fnmatch without escapes (and without case on
// Windows); a name always matches itself written as a pattern of one-character sets.
#include <fnmatch.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/files/file_search.hpp"

namespace {

using orx::file_search::match_name;
using orx::path_style::PathStyle;

void check(bool condition, int line = __builtin_LINE()) {
    if (!condition) {
        std::fprintf(stderr, "check failed on line %d\n", line);
        std::abort();
    }
}

bool plain_ascii(std::string_view text) {
    for (const char c : text) {
        // Separators never reach a component (Windows folds one into the other).
        if (c < 0x20 || c > 0x7e || c == '/' || c == '\\')
            return false;
    }
    // Character classes ("[:alpha:]" and the like) and "[^" for "[!" are the C library's own.
    return text.find("[:") == std::string_view::npos && text.find("[=") == std::string_view::npos &&
           text.find("[.") == std::string_view::npos && text.find('^') == std::string_view::npos;
}

// "[a][b]...": each character as a set of itself ("]" and "!" placed where they are members).
std::string as_sets(std::string_view name) {
    std::string pattern;
    for (const char c : name)
        pattern += std::string("[") + c + "]";
    return pattern;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const PathStyle style = data[0] & 1 ? PathStyle::Windows : PathStyle::Posix;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t split = std::min(input.find('\n'), input.size());
    const std::string pattern(input.substr(0, split));
    const std::string name(input.substr(std::min(split + 1, input.size())));

    const bool matched = match_name(name, pattern, style);
    if (plain_ascii(pattern) && plain_ascii(name)) {
        const int flags = FNM_NOESCAPE | (style == PathStyle::Windows ? FNM_CASEFOLD : 0);
        check(matched == (::fnmatch(pattern.c_str(), name.c_str(), flags) == 0));
        if (name.find('!') == std::string::npos)
            check(match_name(name, as_sets(name), style));
    }
    return 0;
}
