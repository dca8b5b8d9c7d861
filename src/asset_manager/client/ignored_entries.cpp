/*
 * Collects folders and single entries to be ignored and answers whether a relative path falls
 * under them. Comparison uses folded keys kept in sets, while the lists keep the spelling and
 * order in which paths were first added.
 */
#include "asset_manager/client/ignored_entries.hpp"

namespace orx::asset_manager {

namespace ps = path_style;

std::string IgnoredEntries::key(std::string_view relative) const {
    return ps::fold_case(relative, style_);
}

void IgnoredEntries::add_folder(std::string_view relative) {
    if (relative.empty()) {
        // The empty path means the whole tree, so from here on every path is covered.
        root_ = true;
        return;
    }
    if (folder_keys_.insert(key(relative)).second)
        folders_.emplace_back(relative);
}

void IgnoredEntries::add_entry(std::string_view relative) {
    if (entry_keys_.insert(key(relative)).second)
        entries_.emplace_back(relative);
}

bool IgnoredEntries::below_selected_folder(std::string_view key) const {
    if (root_)
        return true;
    if (folder_keys_.empty())
        return false;
    // Folding keeps the text's length, so the folder keys above are prefixes of this key.
    for (size_t i = 0; i < key.size(); ++i) {
        // Tests proper parents only: for "a/b/c" it looks up "a" and then "a/b", not "a/b/c"
        // itself. That lets outermost_folders check a folder against the set that contains it
        // without dropping it.
        if (ps::is_separator(key[i], style_) && folder_keys_.contains(key.substr(0, i)))
            return true;
    }
    return false;
}

bool IgnoredEntries::covers(std::string_view relative) const {
    if (!root_ && folder_keys_.empty() && entry_keys_.empty())
        return false;
    std::string folded;
    std::string_view k = relative;
    // Other styles look up the text as given, which saves a copy.
    if (style_ == ps::PathStyle::Windows) {
        folded = key(relative);
        k = folded;
    }
    return folder_keys_.contains(k) || entry_keys_.contains(k) || below_selected_folder(k);
}

std::vector<std::string> IgnoredEntries::outermost_folders() const {
    if (root_)
        return {""};
    std::vector<std::string> out;
    for (const auto& folder : folders_) {
        if (!below_selected_folder(key(folder)))
            out.push_back(folder);
    }
    return out;
}

std::vector<std::string> IgnoredEntries::outermost_entries() const {
    std::vector<std::string> out;
    for (const auto& entry : entries_) {
        if (!below_selected_folder(key(entry)))
            out.push_back(entry);
    }
    return out;
}

}  // namespace orx::asset_manager
