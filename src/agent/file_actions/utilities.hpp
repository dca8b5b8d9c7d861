// The agent core's small helpers: the 25-bit text hash of script and CSV files and two path
// helpers that follow a PathStyle. Mixed into Top; stateless, safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "common/files/path_style.hpp"

namespace orx::agent {

using path_style::PathStyle;

class Utilities {
  public:
    // Hash of UTF-8 text: bytes above 127 are skipped, a line feed counts as CR LF, each byte
    // folds in as hash = (31 * hash + byte) mod 2^25. "abc" gives 96354.
    static int64_t calculateCRC(std::string_view text);

    // (folder part, name), split at the last separator. For a path that ends with a separator
    // the name is the folder part's last component.
    static std::pair<std::string, std::string> fileNameFromPath(
        std::string_view path, PathStyle style = path_style::host_path_style());

    // The path's components joined with "/" (a root or drive prefix is kept at the front).
    static std::string toForwardSlash(std::string_view path,
                                      PathStyle style = path_style::host_path_style());
};

}  // namespace orx::agent
