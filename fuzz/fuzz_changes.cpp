// Arbitrary text as a change set ("changes.json"), read as the client reads its own and as the
// service reads an upload's. A set that loads dumps to a text that loads back equal; combined
// with an empty later set it stays itself, and combined with itself (or a fixed set) it names
// only paths of the two sets, never the same path twice in one list.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>

#include "asset_manager/common/changes.hpp"

namespace {

namespace am = orx::asset_manager;
using orx::utils::JsonDecodeError;
using orx::utils::ValidationError;

void check(bool condition, int line = __builtin_LINE()) {
    if (!condition) {
        std::fprintf(stderr, "check failed on line %d\n", line);
        std::abort();
    }
}

std::optional<am::Changes> load(const std::string& text) {
    try {
        return am::Changes::loads(text);
    } catch (const ValidationError&) {
    } catch (const JsonDecodeError&) {
    }
    return std::nullopt;
}

template <class Paths>
void check_unique(const Paths& paths) {
    std::set<std::string> seen(paths.begin(), paths.end());
    check(seen.size() == paths.size());
}

bool has_duplicates(const am::Changes& changes) {
    const std::set<std::string> all = changes.all_paths();
    return all.size() != changes.added.size() + changes.deleted.size() + changes.modified.size();
}

void check_combined(const am::Changes& first, const am::Changes& later) {
    const am::CombinedChanges combined = first.combine(later);
    std::set<std::string> known = first.all_paths();
    known.merge(later.all_paths());
    for (const auto& path : combined.changes.all_paths())
        check(known.contains(path));
    for (const auto& path : combined.add_to_s3)
        check(known.contains(path));
    for (const auto& path : combined.delete_from_s3)
        check(known.contains(path));
    if (!has_duplicates(first) && !has_duplicates(later)) {
        check_unique(combined.changes.added);
        check_unique(combined.changes.deleted_local_paths());
        check_unique(combined.changes.modified_local_paths());
        check_unique(combined.add_to_s3);
        check_unique(combined.delete_from_s3);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto changes = load(text);
    if (!changes)
        return 0;
    const std::string dumped = changes->dumps();
    const auto again = load(dumped);
    check(again && *again == *changes && again->dumps() == dumped);

    check(changes->combine(am::Changes()).changes == *changes);
    check_combined(*changes, *changes);
    const am::Changes fixed(
        {"new.txt", "a/b.txt"},
        {am::IndexEntry("gone.txt", "/v/1/gone.txt", 1,
                        "0000000000000000000000000000000000000000")},
        {am::IndexEntry("a/b.txt", "/v/1/a/b.txt", 2, "1111111111111111111111111111111111111111")});
    check_combined(*changes, fixed);
    check_combined(fixed, *changes);
    return 0;
}
