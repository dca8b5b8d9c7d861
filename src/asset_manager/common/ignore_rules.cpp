/*
 * Reads and writes the text form of ignore patterns and splits a folder's files into ignored and
 * noticed ones. Both file queries first compile the patterns and gather the selected entries and
 * folders. The ignored files are then collected by walking the selected folders, the noticed ones
 * by walking the whole folder and skipping what is covered. The asset client's own folder is part
 * of every rule set built from patterns.
 */
#include "asset_manager/common/ignore_rules.hpp"

#include <iterator>
#include <system_error>

#include "asset_manager/common/asset_folder_names.hpp"
#include "asset_manager/common/index_utils.hpp"
#include "common/files/text_file.hpp"
#include "common/text/utf8.hpp"

namespace orx::asset_manager {

namespace fs = std::filesystem;
namespace ps = path_style;

namespace {

// One code point of valid UTF-8 text at `pos`, and the position after it.
char32_t decode_at(std::string_view text, size_t& pos) {
    char32_t cp = 0;
    pos += utf8::decode(text, pos, cp);
    return cp;
}

// The line boundaries of Unicode text (CR LF counts as one).
bool is_line_boundary(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || (c >= 0x1C && c <= 0x1E) || c == 0x85 || c == 0x2028 ||
           c == 0x2029;
}

bool is_existing_folder(const fs::path& folder) {
    std::error_code ec;
    // With an error code, a missing or unreadable path gives false instead of an exception.
    return fs::is_directory(fs::status(folder, ec));
}

// A regular file, or a link to one.
bool is_file(const ScanEntry& entry) {
    if (entry.kind == ScanKind::File)
        return true;
    std::error_code ec;
    // Following the link tells a link to a file from one to a folder; a dangling link counts as no
    // file.
    return entry.kind == ScanKind::Link && fs::is_regular_file(fs::status(entry.path, ec));
}

// The regular files and links to them below `folder` that `ignored` does not cover; folders it
// covers are not walked.
std::set<fs::path> files_outside(const fs::path& folder, const IgnoredEntries& ignored) {
    std::set<fs::path> files;
    if (!is_existing_folder(folder))
        return files;
    scantree(folder, [&](const ScanEntry& entry) {
        // Tested before the kind, so that a covered folder returns false and is not entered.
        if (ignored.covers(entry.relative))
            return false;
        if (entry.kind == ScanKind::Folder)
            return true;
        if (is_file(entry))
            files.insert(entry.path);
        return false;
    });
    return files;
}

}  // namespace

IgnoreRules::IgnoreRules(const std::vector<std::string>& patterns)
    : patterns_(patterns.begin(), patterns.end()) {
    // Added even to an empty list, so rules made from no patterns still print as "IgnoreRules<1
    // pattern>".
    patterns_.insert(std::string(JIR_DIR_NAME) + "/");
}

std::string IgnoreRules::str() const {
    const size_t n = patterns_.size();
    return "IgnoreRules<" + std::to_string(n) + " pattern" + (n == 1 ? "" : "s") + ">";
}

IgnoreRules IgnoreRules::read_jir_ignore(std::istream& in) {
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Must precede the loop below, since decode_at expects valid UTF-8.
    if (!utf8::is_valid(text))
        throw text_file::TextEncodingError("the ignore file is not UTF-8 text");
    std::vector<std::string> patterns;
    auto take_line = [&](std::string_view line) {
        // Tested before blanks are stripped: "#a" is a comment, while " #a" gives the pattern
        // "#a". write_jir_ignore depends on this.
        if (line.empty() || line.front() == '#')
            return;
        const std::string_view pattern = utf8::strip_white_space(line);
        if (!pattern.empty())
            patterns.emplace_back(pattern);
    };
    size_t line_start = 0;
    for (size_t pos = 0; pos < text.size();) {
        const size_t start = pos;
        const char32_t c = decode_at(text, pos);
        if (!is_line_boundary(c))
            continue;
        take_line(std::string_view(text).substr(line_start, start - line_start));
        // For "a\r\nb" the CR is found at 1 and pos is 2; skipping the LF starts the next line at
        // 3.
        if (c == '\r' && pos < text.size() && text[pos] == '\n')
            ++pos;
        line_start = pos;
    }
    // The text after the last boundary is a line too; when the text ends with a boundary it is
    // empty and take_line drops it.
    take_line(std::string_view(text).substr(line_start));
    return IgnoreRules(patterns);
}

void IgnoreRules::write_jir_ignore(std::ostream& out) const {
    bool first = true;
    // Line breaks go between patterns only, so the output does not end with one.
    for (const auto& pattern : patterns_) {
        if (!first)
            out << '\n';
        // At the start of a line "#" begins a comment; after a blank it begins the pattern.
        if (pattern.starts_with('#'))
            out << ' ';
        out << pattern;
        first = false;
    }
}

IgnoredEntries IgnoreRules::ignored_entries(const fs::path& folder, ps::PathStyle style,
                                            std::stop_token stop) const {
    // All patterns are compiled before the folder is looked at, so an invalid one throws without
    // any matching done.
    std::vector<IgnorePattern> compiled;
    for (const auto& pattern : patterns_)
        compiled.emplace_back(pattern, style);
    refuse_nul(folder);
    IgnoredEntries ignored(style);
    for (const auto& pattern : compiled)
        pattern.select(folder, ignored, stop);
    return ignored;
}

std::set<fs::path> IgnoreRules::get_ignored_files(const fs::path& folder,
                                                  ps::PathStyle style) const {
    // Runs before the existence check, so an invalid pattern throws even when the folder is
    // missing.
    const IgnoredEntries ignored = ignored_entries(folder, style);
    std::set<fs::path> files;
    if (!is_existing_folder(folder))
        return files;
    // Selected entries are taken as they are, without asking whether they are regular files. Their
    // names are joined by "/" on every platform, hence the Posix style here.
    for (const auto& entry : ignored.outermost_entries())
        files.insert(folder / ps::to_fs_path(entry, ps::PathStyle::Posix));
    for (const auto& relative : ignored.outermost_folders()) {
        // An empty name stands for the folder itself, which the pattern "**" selects, for example.
        const fs::path selected =
            relative.empty() ? folder : folder / ps::to_fs_path(relative, ps::PathStyle::Posix);
        try {
            scantree(
                selected,
                [&](const ScanEntry& entry) {
                    // Folders are walked through but not listed themselves; everything else below
                    // them is, links included.
                    if (entry.kind != ScanKind::Folder)
                        files.insert(entry.path);
                    return true;
                },
                ScanErrors::Skip);
        } catch (const fs::filesystem_error&) {
            // a selected folder that cannot be listed shows no files
        }
    }
    return files;
}

std::set<fs::path> IgnoreRules::get_noticed_files(const fs::path& folder,
                                                  ps::PathStyle style) const {
    return files_outside(folder, ignored_entries(folder, style));
}

std::set<fs::path> detail::_get_all_files(const fs::path& folder) {
    refuse_nul(folder);
    // With nothing ignored, the files below ".jir" are listed as well, unlike in
    // get_noticed_files.
    return files_outside(folder, IgnoredEntries(ps::host_path_style()));
}

IgnoreRules qrt_suite_ignore_rules() {
    // Matching starts at the top of the folder, so "Results/" does not reach the one inside
    // "a.suite"; the last pattern does. With the constructor's own pattern the set holds five.
    return IgnoreRules({"Results/", ".DS_Store", ".timestamp", "*.suite/Results/"});
}

}  // namespace orx::asset_manager
