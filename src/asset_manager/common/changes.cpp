/*
 * Answers path queries on one change set and merges two successive ones into a single set with
 * storage instructions. For a merge, the later set's paths go into look-up sets, then each list of
 * the first set is sorted into groups by what the later set did to its paths. Paths found only in
 * the later set follow, and the groups are finally joined into the result lists. Entries that
 * describe the starting state come from the first set wherever it has one.
 */
#include "asset_manager/common/changes.hpp"

#include <unordered_set>

namespace orx::asset_manager {

namespace {

std::vector<std::string> local_paths(const std::vector<IndexEntry>& entries) {
    std::vector<std::string> paths;
    paths.reserve(entries.size());
    for (const auto& entry : entries)
        paths.push_back(entry.local_path);
    return paths;
}

// The paths of one list, for look-ups.
std::unordered_set<std::string> path_set(const std::vector<std::string>& paths) {
    return {paths.begin(), paths.end()};
}
std::unordered_set<std::string> path_set(const std::vector<IndexEntry>& entries) {
    std::unordered_set<std::string> paths;
    for (const auto& entry : entries)
        paths.insert(entry.local_path);
    return paths;
}

}  // namespace

std::vector<std::string> Changes::deleted_local_paths() const {
    return local_paths(deleted);
}

std::vector<std::string> Changes::modified_local_paths() const {
    return local_paths(modified);
}

// A set, so a path listed more than once appears once, in sorted order.
std::set<std::string> Changes::all_paths() const {
    std::set<std::string> paths(added.begin(), added.end());
    for (const auto& entry : deleted)
        paths.insert(entry.local_path);
    for (const auto& entry : modified)
        paths.insert(entry.local_path);
    return paths;
}

namespace {

template <class T>
std::vector<T> concat(std::vector<T> first, std::initializer_list<const std::vector<T>*> rest) {
    // The further lists come as pointers because an initializer_list of vectors would copy each of
    // them.
    for (const auto* list : rest)
        first.insert(first.end(), list->begin(), list->end());
    return first;
}

// The combination of two change sets, gathered in groups: each result list is the concatenation
// of some groups, each group in its source list's order.
struct Combination {
    // Paths of the later set's three lists. They must be filled before the take_ methods run,
    // which only look them up.
    std::unordered_set<std::string> b_added, b_modified, b_deleted;
    // Every path the first set mentions in some list; it keeps take_later_only from handling a
    // path a second time.
    std::set<std::string> in_a;

    std::vector<std::string> added_kept, added_b;
    std::vector<IndexEntry> modified_kept, modified_from_deleted, modified_b;
    std::vector<IndexEntry> deleted_from_modified, deleted_kept, deleted_b;
    // Paths whose files are to be stored, one group per pair of events: the first set's list, then
    // the later set's. The b groups hold paths the first set does not mention.
    std::vector<std::string> store_added_modified, store_modified_modified, store_deleted_added,
        store_b_added, store_b_modified;
    std::vector<std::string> remove_added, remove_modified;

    // Added in the first set: the later set's added, modified and deleted lists decide, in that
    // order.
    void take_added(const std::vector<std::string>& added) {
        for (const auto& path : added) {
            // The order of the tests matters only for a path on several later lists: one both
            // added and deleted there stays added.
            if (b_added.contains(path)) {
                added_kept.push_back(path);
            } else if (b_modified.contains(path)) {
                added_kept.push_back(path);
                store_added_modified.push_back(path);
            } else if (b_deleted.contains(path)) {
                // Added and then deleted cancel out. If the first set adds "x" and the later one
                // deletes it, "x" is in no change list of the result, only in delete_from_s3.
                remove_added.push_back(path);
            } else {
                added_kept.push_back(path);
            }
        }
    }
    // Modified in the first set: stays modified with its entry unless the later set deleted it.
    void take_modified(const std::vector<IndexEntry>& modified) {
        for (const auto& entry : modified) {
            if (b_modified.contains(entry.local_path)) {
                modified_kept.push_back(entry);
                store_modified_modified.push_back(entry.local_path);
            } else if (b_deleted.contains(entry.local_path)) {
                // The first set's entry is kept because it describes the file before both sets;
                // the later set's entry was taken after the modification.
                deleted_from_modified.push_back(entry);
                remove_modified.push_back(entry.local_path);
            } else {
                modified_kept.push_back(entry);
            }
        }
    }
    // Deleted in the first set: added again later makes it modified, with the first set's entry.
    void take_deleted(const std::vector<IndexEntry>& deleted) {
        for (const auto& entry : deleted) {
            if (b_added.contains(entry.local_path)) {
                // The file existed at the start and exists at the end, so the two events amount to
                // a modification and the new content has to be stored.
                modified_from_deleted.push_back(entry);
                store_deleted_added.push_back(entry.local_path);
            } else {
                deleted_kept.push_back(entry);
            }
        }
    }
    // Listed only in the later set: taken as it is.
    void take_later_only(const Changes& later) {
        // Relies on in_a alone: a path the first set mentions was already decided by the methods
        // above, even when that left it out of every list.
        for (const auto& path : later.added) {
            if (!in_a.contains(path)) {
                added_b.push_back(path);
                store_b_added.push_back(path);
            }
        }
        for (const auto& entry : later.modified) {
            if (!in_a.contains(entry.local_path)) {
                modified_b.push_back(entry);
                store_b_modified.push_back(entry.local_path);
            }
        }
        // A deletion known only to the later set gives no path to remove from storage; removals
        // cover just files the first set added or modified.
        for (const auto& entry : later.deleted) {
            if (!in_a.contains(entry.local_path))
                deleted_b.push_back(entry);
        }
    }

    // Moves the leading groups out, so it can be called only once per combination.
    CombinedChanges result() {
        CombinedChanges result;
        result.changes.added = concat(std::move(added_kept), {&added_b});
        result.changes.modified =
            concat(std::move(modified_kept), {&modified_from_deleted, &modified_b});
        result.changes.deleted =
            concat(std::move(deleted_from_modified), {&deleted_kept, &deleted_b});
        result.add_to_s3 = concat(
            std::move(store_added_modified),
            {&store_modified_modified, &store_deleted_added, &store_b_added, &store_b_modified});
        result.delete_from_s3 = concat(std::move(remove_added), {&remove_modified});
        return result;
    }
};

}  // namespace

CombinedChanges Changes::combine(const Changes& later) const {
    Combination combination;
    combination.b_added = path_set(later.added);
    combination.b_modified = path_set(later.modified);
    combination.b_deleted = path_set(later.deleted);
    // Has to be set before take_later_only; with an empty set, paths of both change sets would be
    // listed twice.
    combination.in_a = all_paths();
    combination.take_added(added);
    combination.take_modified(modified);
    combination.take_deleted(deleted);
    combination.take_later_only(later);
    return combination.result();
}

const utils::CustomSchema<Changes>& Changes::schema() {
    using utils::field;
    static const utils::CustomSchema<Changes> schema({
        field("added", &Changes::added),
        field("deleted", &Changes::deleted),
        field("modified", &Changes::modified),
    });
    return schema;
}

}  // namespace orx::asset_manager
