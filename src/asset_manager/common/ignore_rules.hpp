// The rules that leave files out of an asset: not uploaded, and skipped when a folder is
// compared with an index. A set of patterns (see IgnorePattern) that always holds ".jir/", kept
// in the asset folder as the ignore file ".jirignore". Immutable once built; safe to use from
// several threads.
#pragma once

#include <filesystem>
#include <istream>
#include <ostream>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "asset_manager/common/ignore_pattern.hpp"
#include "asset_manager/common/ignored_entries.hpp"
#include "common/files/path_style.hpp"

namespace orx::asset_manager {

class IgnoreRules {
  public:
    // The patterns and ".jir/".
    explicit IgnoreRules(const std::vector<std::string>& patterns = {});

    const std::set<std::string>& patterns() const { return patterns_; }

    // "IgnoreRules<N patterns>" ("1 pattern" for one).
    std::string str() const;

    // The ignore file's text: lines split at every Unicode line boundary; blank lines and lines
    // whose first character is "#" skipped; the others trimmed of white space. Accepts any line
    // (an invalid pattern shows when the rules are matched). Throws text_file::TextEncodingError
    // when the text is not UTF-8; a byte-order mark stays part of the first line.
    static IgnoreRules read_jir_ignore(std::istream& in);

    // The patterns sorted by code point, one per line, no line end after the last; a pattern
    // that begins with "#" after a blank, so that it reads back as a pattern. A stream in text
    // mode writes the platform's line ends (open_file_for_writing gives one).
    void write_jir_ignore(std::ostream& out) const;

    // What the rules select in `folder` (see IgnoredEntries). Throws InvalidPatternError
    // before looking at the folder when any pattern is invalid; std::filesystem_error when the
    // folder path holds a NUL; TaskCancelled once `stop` is requested.
    IgnoredEntries ignored_entries(const std::filesystem::path& folder,
                                   path_style::PathStyle style = path_style::host_path_style(),
                                   std::stop_token stop = {}) const;

    // Every entry under `folder` that the rules cover and that a folder walk meets as a file
    // (regular files, links of any kind, special files), joined to `folder`. Folders below a
    // selected one that cannot be listed are passed over. A folder that does not exist gives
    // none. Throws as ignored_entries.
    std::set<std::filesystem::path> get_ignored_files(
        const std::filesystem::path& folder,
        path_style::PathStyle style = path_style::host_path_style()) const;

    // detail::_get_all_files minus what the rules cover: the files an asset is made of. A folder
    // that does not exist gives none. Throws as ignored_entries, and std::filesystem_error when a
    // folder the rules do not cover cannot be listed.
    std::set<std::filesystem::path> get_noticed_files(
        const std::filesystem::path& folder,
        path_style::PathStyle style = path_style::host_path_style()) const;

    friend bool operator==(const IgnoreRules& a, const IgnoreRules& b) {
        return a.patterns_ == b.patterns_;
    }

  private:
    std::set<std::string> patterns_;
};

// The rules of engine suites and the default rules of asset creation: "Results/", ".DS_Store",
// ".timestamp", "*.suite/Results/" and ".jir/".
IgnoreRules qrt_suite_ignore_rules();

namespace detail {

// Every regular file and link to a regular file at any depth below `folder`; folders
// reached only through a link are not entered. A folder that does not exist gives none.
// Throws std::filesystem_error when a folder below cannot be listed.
std::set<std::filesystem::path> _get_all_files(const std::filesystem::path& folder);

}  // namespace detail

}  // namespace orx::asset_manager
