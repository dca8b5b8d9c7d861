// Path rules of the two path families the agent meets (separators, splitting, joining, case
// folding), as values, so that Windows rules are exercised on any host. Stateless; safe from any
// thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orx::path_style {

enum class PathStyle { Posix, Windows };

// The style of the platform this agent was built for.
PathStyle host_path_style();

// The separator written when joining ("/" or "\\").
char separator(PathStyle style);
// Posix: "/" only; Windows: "\\" and "/".
bool is_separator(char c, PathStyle style);

struct SplitPath {
    std::string head;  // folder part; a drive or root keeps its separator ("C:\\", "/")
    std::string tail;  // the last component; empty when the path ends with a separator
};

// Splits at the last separator. The head loses its trailing separators unless it is the root
// (or drive root) alone. On Windows a drive ("C:") or UNC share ("\\\\host\\share") prefix stays
// with the head.
SplitPath split(std::string_view path, PathStyle style);

// The drive or UNC share prefix of a Windows path ("" for Posix and for paths without one).
std::string_view drive_prefix(std::string_view path, PathStyle style);

// True for a path that starts at a root (after its drive prefix, on Windows).
bool is_absolute(std::string_view path, PathStyle style);

// Appends `name` to `folder` with the style's separator, adding none when `folder` is empty or
// already ends with a separator. A rooted `name` replaces the folder.
std::string join(std::string_view folder, std::string_view name, PathStyle style);

// Whether `name` joined to `folder` gives a path whose parent is `folder` itself, so that it
// names an entry directly inside the folder: not empty, "." or "..", no NUL, no separator, and
// no root or drive that would replace the folder in the join (Windows: "D:x", "\\x").
bool names_entry_inside(std::string_view folder, std::string_view name, PathStyle style);

// The key under which names are compared: unchanged for Posix; for Windows lower-cased (ASCII)
// with "/" read as "\\", since Windows file systems compare names without case.
std::string fold_case(std::string_view name, PathStyle style);

// The path's components after its drive/root prefix, with empty and "." components dropped.
std::vector<std::string> components(std::string_view path, PathStyle style);

// The path with repeated separators merged, "." components dropped and every component followed
// by ".." cancelled with it, joined with the style's separator. A rooted path keeps its drive and
// root and drops ".." components at the root; a relative one keeps its leading ".." components.
// An empty result is ".".
std::string normalize(std::string_view path, PathStyle style);

// `path` relative to `base`, lexically ("." and ".." resolved as text, no file system access),
// components joined with the style's separator; "." when they are the same.
std::string relative(std::string_view path, std::string_view base, PathStyle style);

// The path as the host's file system API wants it (UTF-8 text). For Windows-style text on a
// Posix host the backslashes become "/", so Windows rules can be tried on a Posix file system.
std::filesystem::path to_fs_path(std::string_view path, PathStyle style);
// UTF-8 text of a file system path.
std::string from_fs_path(const std::filesystem::path& path);

}  // namespace orx::path_style
