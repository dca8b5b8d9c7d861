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

std::set<std::string> Changes::all_paths() const {
    std::set<std::string> paths(added.begin(), added.end());
    for (const auto& entry : deleted)
        paths.insert(entry.local_path);
    for (const auto& entry : modified)
        paths.insert(entry.local_path);
    return paths;
}

CombinedChanges Changes::combine(const Changes& later) const {
    const auto b_added = path_set(later.added);
    const auto b_modified = path_set(later.modified);
    const auto b_deleted = path_set(later.deleted);
    const auto in_a = all_paths();

    // Each result list is gathered in the groups below, each group in its source list's order.
    std::vector<std::string> added_kept, added_b;
    std::vector<IndexEntry> modified_kept, modified_from_deleted, modified_b;
    std::vector<IndexEntry> deleted_from_modified, deleted_kept, deleted_b;
    std::vector<std::string> store_added_modified, store_modified_modified, store_deleted_added,
        store_b_added, store_b_modified;
    std::vector<std::string> remove_added, remove_modified;

    // Added here: the later set's added, modified and deleted lists decide, in that order.
    for (const auto& path : added) {
        if (b_added.contains(path)) {
            added_kept.push_back(path);
        } else if (b_modified.contains(path)) {
            added_kept.push_back(path);
            store_added_modified.push_back(path);
        } else if (b_deleted.contains(path)) {
            remove_added.push_back(path);
        } else {
            added_kept.push_back(path);
        }
    }
    // Modified here: stays modified with this set's entry unless the later set deleted it.
    for (const auto& entry : modified) {
        if (b_modified.contains(entry.local_path)) {
            modified_kept.push_back(entry);
            store_modified_modified.push_back(entry.local_path);
        } else if (b_deleted.contains(entry.local_path)) {
            deleted_from_modified.push_back(entry);
            remove_modified.push_back(entry.local_path);
        } else {
            modified_kept.push_back(entry);
        }
    }
    // Deleted here: added again later makes it modified, with this set's entry.
    for (const auto& entry : deleted) {
        if (b_added.contains(entry.local_path)) {
            modified_from_deleted.push_back(entry);
            store_deleted_added.push_back(entry.local_path);
        } else {
            deleted_kept.push_back(entry);
        }
    }
    // Listed only in the later set: taken as it is.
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
    for (const auto& entry : later.deleted) {
        if (!in_a.contains(entry.local_path))
            deleted_b.push_back(entry);
    }

    auto concat = [](auto first, std::initializer_list<const decltype(first)*> rest) {
        for (const auto* list : rest)
            first.insert(first.end(), list->begin(), list->end());
        return first;
    };
    CombinedChanges result;
    result.changes.added = concat(std::move(added_kept), {&added_b});
    result.changes.modified =
        concat(std::move(modified_kept), {&modified_from_deleted, &modified_b});
    result.changes.deleted = concat(std::move(deleted_from_modified), {&deleted_kept, &deleted_b});
    result.add_to_s3 =
        concat(std::move(store_added_modified),
               {&store_modified_modified, &store_deleted_added, &store_b_added, &store_b_modified});
    result.delete_from_s3 = concat(std::move(remove_added), {&remove_modified});
    return result;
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
