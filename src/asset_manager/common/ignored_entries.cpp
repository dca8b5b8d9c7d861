/*
 * Records the folders and entries that were selected and answers whether a path falls under them.
 * Each selection is stored twice: its folded key goes into a hash set for exact matches, its
 * spelling into a list for output. Folder keys also go into a tree of names, which
 * below_selected_folder walks down to find a selected ancestor. The covers and outermost queries
 * all rest on that walk, so they reflect what has been added so far.
 */
#include "asset_manager/common/ignored_entries.hpp"

namespace orx::asset_manager {

namespace ps = path_style;

std::string IgnoredEntries::key(std::string_view relative) const {
    return ps::fold_case(relative, style_);
}

void IgnoredEntries::add_folder(std::string_view relative) {
    if (relative.empty()) {
        root_ = true;
        return;
    }
    std::string k = key(relative);
    // A repeat under the same key is dropped, so the first spelling added is the one reported.
    if (!folder_keys_.insert(k).second)
        return;
    folders_.emplace_back(relative);
    size_t node = 0;
    const std::string_view path = k;
    for (size_t start = 0; start <= path.size();) {
        size_t end = start;
        while (end < path.size() && !ps::is_separator(path[end], style_))
            ++end;
        const std::string_view name = path.substr(start, end - start);
        auto it = folder_tree_[node].children.find(name);
        if (it == folder_tree_[node].children.end()) {
            // Growing the vector can move every node, so children hold indexes and the parent is
            // looked up again afterwards.
            folder_tree_.emplace_back();
            it = folder_tree_[node]
                     .children.emplace(std::string(name), folder_tree_.size() - 1)
                     .first;
        }
        node = it->second;
        start = end + 1;
    }
    folder_tree_[node].selected = true;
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
    // Every name but the last leads to a folder above the entry.
    size_t node = 0;
    for (size_t start = 0;;) {
        size_t end = start;
        while (end < key.size() && !ps::is_separator(key[end], style_))
            ++end;
        // The last name is never looked up, so a selected folder is not below itself: with "a/b"
        // selected, "a/b/c" gives true and "a/b" gives false.
        if (end == key.size())
            return false;
        const auto& children = folder_tree_[node].children;
        const auto it = children.find(key.substr(start, end - start));
        if (it == children.end())
            return false;
        node = it->second;
        if (folder_tree_[node].selected)
            return true;
        start = end + 1;
    }
}

bool IgnoredEntries::covers(std::string_view relative) const {
    if (!root_ && folder_keys_.empty() && entry_keys_.empty())
        return false;
    std::string folded;
    std::string_view k = relative;
    // Other styles skip the copy, which relies on fold_case leaving their text unchanged.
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
        // With the root selected, every entry counts as below it and the result is empty.
        if (!below_selected_folder(key(entry)))
            out.push_back(entry);
    }
    return out;
}

}  // namespace orx::asset_manager
