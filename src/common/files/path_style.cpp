/*
 * Treats paths as text under the rules of a given style, without asking the file system anything.
 * drive_prefix cuts off a Windows drive or share first, and the functions that split, join or
 * normalize work on what remains. components feeds normalized, which resolves ".." for both
 * normalize and relative. Only host_path_style and to_fs_path depend on the platform of the build;
 * elsewhere the style argument decides.
 */
#include "common/files/path_style.hpp"

#include <algorithm>

namespace orx::path_style {

PathStyle host_path_style() {
#ifdef _WIN32
    return PathStyle::Windows;
#else
    return PathStyle::Posix;
#endif
}

char separator(PathStyle style) {
    return style == PathStyle::Windows ? '\\' : '/';
}

bool is_separator(char c, PathStyle style) {
    return c == '/' || (style == PathStyle::Windows && c == '\\');
}

// The result is a view into `path` and lives no longer than its text. "C:x" gives "C:", and
// "\\host\share\f" gives "\\host\share". A host without a share, as in "\\host", gives no prefix.
std::string_view drive_prefix(std::string_view path, PathStyle style) {
    if (style != PathStyle::Windows)
        return {};
    auto sep = [](char c) { return c == '\\' || c == '/'; };
    if (path.size() >= 2 && path[1] == ':')
        return path.substr(0, 2);
    // UNC: two separators, a host, a separator, a share.
    if (path.size() > 2 && sep(path[0]) && sep(path[1]) && !sep(path[2])) {
        size_t host_end = 2;
        while (host_end < path.size() && !sep(path[host_end]))
            ++host_end;
        if (host_end >= path.size())
            return {};
        size_t share_end = host_end + 1;
        while (share_end < path.size() && !sep(path[share_end]))
            ++share_end;
        if (share_end == host_end + 1)
            return {};
        return path.substr(0, share_end);
    }
    return {};
}

SplitPath split(std::string_view path, PathStyle style) {
    std::string_view drive = drive_prefix(path, style);
    std::string_view rest = path.substr(drive.size());
    // Scans back to the last separator, then trims the separators that end the head. "a//b" gives
    // "a" and "b"; "C:\x" gives "C:\" and "x", because a head made only of separators is kept;
    // "C:x" gives "C:" and "x".
    size_t i = rest.size();
    while (i > 0 && !is_separator(rest[i - 1], style))
        --i;
    std::string_view head = rest.substr(0, i);
    std::string_view tail = rest.substr(i);
    size_t end = head.size();
    while (end > 0 && is_separator(head[end - 1], style))
        --end;
    if (end > 0)
        head = head.substr(0, end);  // all separators: the root keeps them
    return {std::string(drive) + std::string(head), std::string(tail)};
}

// A drive alone does not make a path absolute: "C:x" is relative to that drive's current folder,
// while "\x" counts as absolute without a drive.
bool is_absolute(std::string_view path, PathStyle style) {
    std::string_view rest = path.substr(drive_prefix(path, style).size());
    return !rest.empty() && is_separator(rest.front(), style);
}

std::string join(std::string_view folder, std::string_view name, PathStyle style) {
    if (is_absolute(name, style) || !drive_prefix(name, style).empty())
        return std::string(name);
    std::string out(folder);
    // A bare drive gets no separator, since "C:" with "x" means "C:x" and "C:\x" would be another
    // place. The size test confines this to drives: a share "\\h\s" becomes "\\h\s\x". An empty
    // name leaves the separator at the end, so "a" becomes "a/".
    if (!out.empty() && !is_separator(out.back(), style) &&
        !(style == PathStyle::Windows && out == drive_prefix(out, style) && out.size() == 2)) {
        out.push_back(separator(style));
    }
    out.append(name);
    return out;
}

bool names_entry_inside(std::string_view folder, std::string_view name, PathStyle style) {
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos)
        return false;
    // Joins and splits again, so the check follows the same rules as join. With folder "C:\a", the
    // name "D:x" comes back as the tail "x" and is refused. Normalizing both heads lets a folder
    // given as "a/" equal the head "a".
    const SplitPath joined = split(join(folder, name, style), style);
    return joined.tail == name && normalize(joined.head, style) == normalize(folder, style);
}

std::string fold_case(std::string_view name, PathStyle style) {
    std::string out(name);
    if (style == PathStyle::Windows) {
        // Bytes of non-ASCII UTF-8 characters fall outside A to Z and pass unchanged.
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
            if (c == '/')
                c = '\\';
        }
    }
    return out;
}

// The parts no longer tell whether the path was rooted or had a drive, so callers that need this
// must ask separately. ".." is kept as a part.
std::vector<std::string> components(std::string_view path, PathStyle style) {
    std::string_view rest = path.substr(drive_prefix(path, style).size());
    std::vector<std::string> out;
    size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && is_separator(rest[i], style))
            ++i;
        size_t start = i;
        while (i < rest.size() && !is_separator(rest[i], style))
            ++i;
        std::string_view part = rest.substr(start, i - start);
        if (!part.empty() && part != ".")
            out.emplace_back(part);
    }
    return out;
}

namespace {

std::vector<std::string> normalized(std::string_view path, PathStyle style) {
    std::vector<std::string> out;
    for (auto& part : components(path, style)) {
        // A ".." removes the part before it unless there is none or that is itself a kept "..".
        // "a/../../b" becomes "..", "b".
        if (part == ".." && !out.empty() && out.back() != "..") {
            out.pop_back();
        } else {
            out.push_back(std::move(part));
        }
    }
    return out;
}

}  // namespace

std::string normalize(std::string_view path, PathStyle style) {
    std::string out(drive_prefix(path, style));
    if (style == PathStyle::Windows)
        std::replace(out.begin(), out.end(), '/', '\\');
    const bool rooted = is_absolute(path, style);
    if (rooted)
        out.push_back(separator(style));
    bool first = true;
    for (const auto& part : normalized(path, style)) {
        // `first` stays true when a part is skipped, so no extra separator appears: "C:/a/../../b"
        // starts as "C:\", drops the remaining ".." and ends as "C:\b".
        if (rooted && part == "..")
            continue;  // nothing lies above the root
        if (!first)
            out.push_back(separator(style));
        out.append(part);
        first = false;
    }
    return out.empty() ? "." : out;
}

// Climbs from `base` to the last shared folder, then descends: "/a/b/c" relative to "/a/d" is
// "../b/c". Drives and roots take no part in the comparison, so both paths must lie under the same
// one.
std::string relative(std::string_view path, std::string_view base, PathStyle style) {
    auto p = normalized(path, style);
    auto b = normalized(base, style);
    size_t common = 0;
    while (common < p.size() && common < b.size() &&
           fold_case(p[common], style) == fold_case(b[common], style)) {
        ++common;
    }
    std::string out;
    auto add = [&](std::string_view part) {
        if (!out.empty())
            out.push_back(separator(style));
        out.append(part);
    };
    for (size_t i = common; i < b.size(); ++i)
        add("..");
    for (size_t i = common; i < p.size(); ++i)
        add(p[i]);
    return out.empty() ? "." : out;
}

std::filesystem::path to_fs_path(std::string_view path, PathStyle style) {
    // The u8string makes the path constructor read the bytes as UTF-8; plain char text would be
    // read in the platform's narrow encoding, which on Windows may differ.
    std::u8string text(path.begin(), path.end());
    if (style == PathStyle::Windows && host_path_style() == PathStyle::Posix) {
        std::replace(text.begin(), text.end(), u8'\\', u8'/');
    }
    return std::filesystem::path(text);
}

std::string from_fs_path(const std::filesystem::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace orx::path_style
