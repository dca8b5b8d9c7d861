/*
 * Merges an earlier and a later change set and compares the merged set, and the paths to store or
 * remove, with expected values; it also takes a change set through its JSON text and back.
 * Single-path sets are built from bit flags, so one table can state the outcome for each pairing
 * of lists. A longer example then pins the order of the results, which single paths cannot show.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asset_manager/common/changes.hpp"

namespace orx::asset_manager {
namespace {

using Paths = std::vector<std::string>;

// The entry of a path as one side's change set records it: the checksum tells the sides apart.
IndexEntry side_entry(const std::string& path, char side) {
    return IndexEntry(path, "/v/files/" + path, 1, std::string(40, side));
}

// The values are bits, so a row can put the path in two lists at once: Added | Deleted is 5, and
// change_set fills both lists.
enum Listed { None = 0, Added = 1, Modified = 2, Deleted = 4 };

// None gives an empty set. An added path has no entry, so side has no effect on it and the table
// can pass 0.
Changes change_set(const std::string& path, int lists, char side) {
    Changes changes;
    if (lists & Added)
        changes.added.push_back(path);
    if (lists & Modified)
        changes.modified.push_back(side_entry(path, side));
    if (lists & Deleted)
        changes.deleted.push_back(side_entry(path, side));
    return changes;
}

struct CombineRow {
    int in_a;
    int in_b;
    Listed combined;
    char entry_from;  // 'a' or 'b' for modified and deleted results
    bool add_to_s3;
    bool delete_from_s3;
};

TEST(Combine, DecidesEveryPathByTheTable) {
    // The first fifteen rows pair the four states on each side, leaving out None with None.
    const CombineRow rows[] = {
        {Added, Added, Added, 0, false, false},
        {Added, Modified, Added, 0, true, false},
        {Added, Deleted, None, 0, false, true},
        {Added, None, Added, 0, false, false},
        {Modified, Modified, Modified, 'a', true, false},
        {Modified, Deleted, Deleted, 'a', false, true},
        {Modified, Added, Modified, 'a', false, false},
        {Modified, None, Modified, 'a', false, false},
        {Deleted, Added, Modified, 'a', true, false},
        {Deleted, Modified, Deleted, 'a', false, false},
        {Deleted, Deleted, Deleted, 'a', false, false},
        {Deleted, None, Deleted, 'a', false, false},
        {None, Added, Added, 0, true, false},
        {None, Modified, Modified, 'b', true, false},
        {None, Deleted, Deleted, 'b', false, false},
        // Where the later set lists a path twice, its lists are consulted in a fixed order.
        {Added, Added | Deleted, Added, 0, false, false},
        {Added, Modified | Deleted, Added, 0, true, false},
        {Modified, Modified | Deleted, Modified, 'a', true, false},
    };
    for (const auto& row : rows) {
        const auto result = change_set("p", row.in_a, 'a').combine(change_set("p", row.in_b, 'b'));
        // For Deleted then Added this holds a modified entry whose checksum is forty times "a", so
        // a result that kept the later entry would not be equal.
        const Changes expected = change_set("p", row.combined, row.entry_from);
        EXPECT_EQ(result.changes, expected) << row.in_a << " then " << row.in_b;
        EXPECT_EQ(result.add_to_s3, row.add_to_s3 ? Paths{"p"} : Paths{})
            << row.in_a << " then " << row.in_b;
        EXPECT_EQ(result.delete_from_s3, row.delete_from_s3 ? Paths{"p"} : Paths{})
            << row.in_a << " then " << row.in_b;
    }
}

TEST(Combine, OrdersEachResultByItsGroups) {
    auto a_entry = [](const std::string& p) { return side_entry(p, 'a'); };
    auto b_entry = [](const std::string& p) { return side_entry(p, 'b'); };
    // The arguments are added, deleted, modified. A name's first letter tells which list of a
    // holds it ("b" for none), the rest what b does to it.
    const Changes a({"a_kept", "a_mod", "a_gone", "a_kept2", "a_mod2"},
                    {a_entry("d_back"), a_entry("d_kept"), a_entry("d_back2")},
                    {a_entry("m_kept"), a_entry("m_mod"), a_entry("m_gone"), a_entry("m_mod2")});
    const Changes b({"b_new", "d_back2", "d_back", "b_new2"},
                    {b_entry("m_gone"), b_entry("a_gone"), b_entry("b_del")},
                    {b_entry("a_mod2"), b_entry("b_mod"), b_entry("m_mod2"), b_entry("a_mod"),
                     b_entry("m_mod")});
    const auto result = a.combine(b);
    EXPECT_EQ(result.changes.added,
              (Paths{"a_kept", "a_mod", "a_kept2", "a_mod2", "b_new", "b_new2"}));
    // Survivors of a's modified list come first, then a's deleted paths that b adds again, then
    // b's own. b lists d_back2 before d_back, yet a's order holds.
    EXPECT_EQ(result.changes.modified,
              (std::vector<IndexEntry>{a_entry("m_kept"), a_entry("m_mod"), a_entry("m_mod2"),
                                       a_entry("d_back"), a_entry("d_back2"), b_entry("b_mod")}));
    EXPECT_EQ(result.changes.deleted,
              (std::vector<IndexEntry>{a_entry("m_gone"), a_entry("d_kept"), b_entry("b_del")}));
    EXPECT_EQ(result.add_to_s3, (Paths{"a_mod", "a_mod2", "m_mod", "m_mod2", "d_back", "d_back2",
                                       "b_new", "b_new2", "b_mod"}));
    // b_del is absent: a neither added nor modified it, so there is nothing stored to remove.
    EXPECT_EQ(result.delete_from_s3, (Paths{"a_gone", "m_gone"}));
}

TEST(Combine, AnEmptyChangeSetGivesTheLaterOneToStore) {
    const Changes b({"x", "y"}, {side_entry("gone", 'b')}, {side_entry("m", 'b')});
    const auto result = Changes().combine(b);
    EXPECT_EQ(result.changes, b);
    EXPECT_EQ(result.add_to_s3, (Paths{"x", "y", "m"}));
    EXPECT_TRUE(result.delete_from_s3.empty());
}

TEST(Changes, ListsPathsAndRoundTripsItsFileForm) {
    const Changes changes({"new.txt"}, {side_entry("old.txt", 'a')},
                          {side_entry("b.txt", 'a'), side_entry("a.txt", 'a')});
    EXPECT_EQ(changes.deleted_local_paths(), (Paths{"old.txt"}));
    EXPECT_EQ(changes.modified_local_paths(), (Paths{"b.txt", "a.txt"}));
    EXPECT_EQ(changes.all_paths(), (std::set<std::string>{"a.txt", "b.txt", "new.txt", "old.txt"}));
    EXPECT_EQ(Changes::loads(changes.dumps()), changes);
    EXPECT_EQ(Changes().dumps(), R"({"added": [], "deleted": [], "modified": []})");
    // An absent key reads as an empty list, while a null or a list holding a number is refused.
    EXPECT_EQ(Changes::loads("{}"), Changes());
    EXPECT_THROW(Changes::loads(R"({"added": [1]})"), utils::ValidationError);
    EXPECT_THROW(Changes::loads(R"({"deleted": null})"), utils::ValidationError);
}

}  // namespace
}  // namespace orx::asset_manager
