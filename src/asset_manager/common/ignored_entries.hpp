// What a set of ignore rules selected in one asset folder: folders, which cover everything
// below them, and other entries (files, links, special files), which cover themselves. Paths are
// relative to the folder, names joined by "/", and compare as the path style compares them
// (without case on Windows). Read-only once filled; safe to read from several threads.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/files/path_style.hpp"

namespace orx::asset_manager {

class IgnoredEntries {
  public:
    explicit IgnoredEntries(path_style::PathStyle style) : style_(style) {}

    // "" is the folder itself.
    void add_folder(std::string_view relative);
    void add_entry(std::string_view relative);

    // True when the entry at `relative` is selected itself or lies below a selected folder.
    bool covers(std::string_view relative) const;

    // The selected folders that lie below no other selected folder, as selected (a name
    // written in the pattern keeps the pattern's spelling).
    std::vector<std::string> outermost_folders() const;
    // The selected entries that lie below no selected folder.
    std::vector<std::string> outermost_entries() const;

  private:
    // Keys are looked up by string_view: the walk asks once per file, and a copy each time
    // would cost more than the look-up.
    struct KeyHash {
        using is_transparent = void;
        size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
    };
    using KeySet = std::unordered_set<std::string, KeyHash, std::equal_to<>>;

    // The selected folders as a tree of names, so that the folders above an entry are looked up
    // one name at a time: looking up every leading part of a deep path whole would cost the
    // square of its length.
    struct FolderNode {
        std::unordered_map<std::string, size_t, KeyHash, std::equal_to<>> children;
        bool selected = false;
    };

    std::string key(std::string_view relative) const;
    // True when a folder strictly above the entry of this key is selected.
    bool below_selected_folder(std::string_view key) const;

    path_style::PathStyle style_;
    bool root_ = false;
    KeySet folder_keys_;
    std::vector<FolderNode> folder_tree_{FolderNode{}};
    KeySet entry_keys_;
    std::vector<std::string> folders_;
    std::vector<std::string> entries_;
};

}  // namespace orx::asset_manager
