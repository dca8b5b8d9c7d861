// One ignore pattern: its components, checked once, and the entries it selects in a folder.
// Matching starts at the top of the folder; "**" alone is any depth of folders; a component with
// "*", "?" or "[" is a wildcard over whole names (leading points included; without case on
// Windows); any other component is a name looked up as written. Matching never leaves the
// folder: links to folders are not entered and ".." selects nothing. Immutable; safe from any
// thread.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "asset_manager/common/ignored_entries.hpp"
#include "common/files/path_style.hpp"

namespace orx::asset_manager {

// A pattern that is empty, absolute (or with a drive on Windows), made only of "." components,
// with "**" inside a longer component, or with a NUL character.
struct InvalidPatternError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

class IgnorePattern {
  public:
    // Throws InvalidPatternError.
    IgnorePattern(std::string_view text, path_style::PathStyle style);

    // Adds what the pattern selects below `folder` to `out`: a selected real folder covers
    // everything below it, any other selected entry covers itself. Folders that cannot be
    // listed select nothing. Each folder is entered at most once per component, however many
    // "**" components the pattern has. Throws TaskCancelled once `stop` is requested.
    void select(const std::filesystem::path& folder, IgnoredEntries& out,
                std::stop_token stop = {}) const;

  private:
    std::vector<std::string> components_;
    path_style::PathStyle style_;
};

}  // namespace orx::asset_manager
