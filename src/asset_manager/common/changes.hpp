// A change set of an asset folder relative to an index: the files added, deleted and modified.
// Downloads fetch and remove files by it; a save uploads it as "changes.json". A value; not
// shared between threads while it changes.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "asset_manager/common/index_entry.hpp"

namespace orx::asset_manager {

struct CombinedChanges;

class Changes : public utils::Record<Changes> {
  public:
    Changes() = default;
    Changes(std::vector<std::string> added_, std::vector<IndexEntry> deleted_,
            std::vector<IndexEntry> modified_)
        : added(std::move(added_)), deleted(std::move(deleted_)), modified(std::move(modified_)) {}

    std::vector<std::string> added;   // local paths of files the index lacks
    std::vector<IndexEntry> deleted;  // the index's entries of files the folder lacks
    // The index's entries of files whose content differs (with the index's size and SHA-1).
    std::vector<IndexEntry> modified;

    std::vector<std::string> deleted_local_paths() const;
    std::vector<std::string> modified_local_paths() const;
    // The paths of all three lists together.
    std::set<std::string> all_paths() const;

    // This change set followed by `later`, which was taken relative to the folder this one
    // produced: the change set from this one's start to `later`'s end, with the paths whose
    // current files the service must store and those whose stored files it must remove.
    CombinedChanges combine(const Changes& later) const;

    static const utils::CustomSchema<Changes>& schema();
};

struct CombinedChanges {
    Changes changes;
    std::vector<std::string> add_to_s3;
    std::vector<std::string> delete_from_s3;
};

}  // namespace orx::asset_manager
