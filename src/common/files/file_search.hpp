// File pattern search: "*", "?" and "[...]" in any component (the folder text included), "**"
// for recursion, hidden names left to patterns that ask for them, results in file system order.
// Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/files/path_style.hpp"

namespace orx::file_search {

using path_style::PathStyle;

// True when the text holds "*", "?" or "[".
bool has_magic(std::string_view text);

// Whether one name matches one pattern component: "*" any run of characters, "?" any one,
// "[abc]" / "[a-z]" / "[!abc]" one of (or none of) a set; a "[" without its "]" is literal.
// Windows style compares without case.
bool match_name(std::string_view name, std::string_view pattern,
                PathStyle style = path_style::host_path_style());

// Every existing path that matches the pattern. The pattern's folder text and names are split by
// the style's separators; results are formed by joining the matched components with the style's
// separator onto the pattern's own text, so they start with the folder text as given.
//
// - A component without magic is matched by existence alone (the file system decides on case).
// - A wildcard never matches a name that begins with ".", unless the pattern component itself
//   begins with "."; a recursive search does not enter such folders.
// - With `recursive`, a "**" component matches the folder itself and every folder below it, at
//   any depth: the folder first, then each subfolder depth-first before its own subfolders.
//   Without it, "**" is the same as "*".
// - Links to folders are followed; a link back to a folder being searched is not entered again.
// - Folders that cannot be read are skipped.
std::vector<std::string> search(std::string_view pattern, bool recursive,
                                PathStyle style = path_style::host_path_style());

}  // namespace orx::file_search
