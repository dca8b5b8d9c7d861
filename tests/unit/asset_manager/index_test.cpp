/*
 * Checks an asset's index, the list of its files with sizes and checksums, against real folders
 * and JSON texts. Comparing a folder with the index gives a change set, and applying a change set
 * turns the index into that of the next version. Between these stand the path rules both depend
 * on: one normal form for each local path, and refusal of paths that leave the folder. The last
 * tests hold the streamed reading and writing to exactly the results and errors of the whole-text
 * forms.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "asset_manager/common/index.hpp"
#include "asset_manager/common/index_loader.hpp"
#include "asset_manager/common/index_utils.hpp"
#include "temp_dir.hpp"
#include "validation_messages.hpp"

namespace orx::asset_manager {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

constexpr const char* kSameSha = "ff3390557335ba88d37755e41514beb03bc499ec";   // "same"
constexpr const char* kOtherSha = "d0941e68da8f38151ff86a61fc59f7c5cf9fcaa2";  // "other"
constexpr const char* kVersion = "/assets/7/versions/1";

// The defaults describe a file holding "same": 4 bytes and its SHA-1. A file with that content
// therefore counts as unchanged, one with "sama" differs in checksum alone, and one with "same!"
// already in size.
IndexEntry entry(const std::string& local_path, std::int64_t size = 4,
                 const std::string& checksum = kSameSha) {
    return IndexEntry(local_path, get_remote_path(local_path, kVersion), size, checksum);
}

Paths paths_of(const std::vector<IndexEntry>& entries) {
    Paths paths;
    for (const auto& e : entries)
        paths.push_back(e.local_path);
    return paths;
}

// Takes a copy, for results that come in the order of the folder walk, which the file system
// decides.
Paths sorted(Paths paths) {
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Bytes this process has read through read() and its kin, from any thread.
std::optional<long long> bytes_read_so_far() {
    // Linux gives one "name: number" pair on each line. rchar also counts reads answered from the
    // page cache, so a file that was cached earlier still shows.
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value) {
        if (key == "rchar:")
            return value;
    }
    return std::nullopt;
}

TEST(FindChanges, ReportsAddedModifiedAndDeletedFilesOutsideTheIgnoredOnes) {
    test::TempDir dir;
    dir.write("unchanged.txt", "same");
    dir.write("sub/deep/unchanged.txt", "same");
    dir.write("same_size.txt", "sama");
    dir.write("resized.txt", "same!");
    dir.write("extra.txt", "x");
    dir.write("Readme.md", "same");
    dir.write("Results/run.log", "same");
    dir.write("Results/indexed.txt", "same");
    dir.write(".jir/index.json", "{}");
    dir.write(".jirignore", "Results/");
    // The .jirignore entry has the file's true size, 8 bytes, so only its checksum gives it away
    // as modified. Results/run.log is in no list at all, as it is both ignored and absent from the
    // index.
    Index index("A", kVersion,
                {entry("unchanged.txt"), entry("missing.txt"), entry("same_size.txt"),
                 entry("readme.md"), entry("sub/deep/unchanged.txt"), entry("resized.txt"),
                 entry("Results/indexed.txt"), entry(".jirignore", 8, "5f9c")});
    const IgnoreRules rules({"Results/"});

    const Changes changes = index.find_changes(dir.path(), rules);
    EXPECT_EQ(sorted(changes.added), (Paths{"Readme.md", "extra.txt"}));
    EXPECT_EQ(sorted(paths_of(changes.modified)),
              (Paths{".jirignore", "resized.txt", "same_size.txt"}));
    // Index order; an indexed file that is now ignored counts as deleted; case matters.
    EXPECT_EQ(paths_of(changes.deleted),
              (Paths{"missing.txt", "readme.md", "Results/indexed.txt"}));
    // Modified entries carry the index's size and checksum, not the folder's.
    for (const auto& e : changes.modified) {
        // The file holds 5 bytes, but the entry still says 4.
        if (e.local_path == "resized.txt") {
            EXPECT_EQ(e, entry("resized.txt"));
        }
    }

    // Used up, the index gives the same changes, its entries moved into them.
    const Changes moved = std::move(index).find_changes(dir.path(), rules);
    EXPECT_EQ(moved, changes);
    EXPECT_TRUE(index.entries.empty());  // NOLINT(bugprone-use-after-move): what is left
}

TEST(FindChanges, ComparesLocalPathsWithCaseAndIgnoredPathsAsTheSystemDoes) {
    test::TempDir dir;
    dir.write("Results/run.log", "x");
    dir.write("Data.CSV", "same");
    Index index("A", kVersion, {entry("data.csv")});
    // Windows rules: the wildcard matches without case; the local path still compares exactly.
    const Changes windows =
        index.find_changes(dir.path(), IgnoreRules({"[r]ESULTS"}), path_style::PathStyle::Windows);
    EXPECT_EQ(windows.added, (Paths{"Data.CSV"}));
    EXPECT_EQ(paths_of(windows.deleted), (Paths{"data.csv"}));
    const Changes posix = index.find_changes(dir.path(), IgnoreRules({"[r]ESULTS"}));
    EXPECT_EQ(sorted(posix.added), (Paths{"Data.CSV", "Results/run.log"}));

    // An index's backslash separates names; a local name holding one stands for no entry.
    dir.write("sub\\name.txt", "same");
    // Leaves out the files written earlier, so that only the two kinds of "sub" name are compared.
    const IgnoreRules rules({"Data.CSV", "Results"});
    const Changes backslash =
        Index("A", kVersion, {entry("sub/name.txt")}).find_changes(dir.path(), rules);
    EXPECT_EQ(backslash.added, (Paths{"sub\\name.txt"}));
    EXPECT_EQ(paths_of(backslash.deleted), (Paths{"sub/name.txt"}));
    // Now the file meant by all three spellings exists, and its content fits the entry. The file
    // with the backslash is still added, because even the entry spelled "sub\name.txt" stands for
    // sub/name.txt.
    dir.write("sub/name.txt", "same");
    for (const char* listed : {"sub\\name.txt", "./sub//name.txt", "sub/../sub/name.txt"}) {
        const Changes normal =
            Index("A", kVersion, {entry(listed)}).find_changes(dir.path(), rules);
        EXPECT_EQ(normal.added, (Paths{"sub\\name.txt"})) << listed;
        EXPECT_TRUE(normal.deleted.empty()) << listed;
        EXPECT_TRUE(normal.modified.empty()) << listed;
    }
}

TEST(FindChanges, AnEmptiedFolderGivesEveryIndexedFileAsDeleted) {
    test::TempDir dir;
    dir.write(".jir/index.json", "{}");
    // The content is "same", so it fits the default entry and the file counts as unchanged. The
    // rules in force are those passed to the call.
    dir.write(".jirignore", "same");
    std::vector<IndexEntry> entries;
    entries.reserve(11);
    for (int i = 0; i < 10; ++i)
        entries.push_back(entry("suite/file" + std::to_string(i) + ".script"));
    entries.push_back(entry(".jirignore"));
    Index index("A", kVersion, entries);
    const Changes changes = index.find_changes(dir.path(), IgnoreRules());
    EXPECT_TRUE(changes.added.empty());
    EXPECT_TRUE(changes.modified.empty());
    // The ten suite files in index order. The eleventh entry, .jirignore, is still in the folder
    // and so is not among them.
    EXPECT_EQ(changes.deleted, std::vector<IndexEntry>(entries.begin(), entries.begin() + 10));
    EXPECT_EQ(std::move(index).find_changes(dir.path(), IgnoreRules()), changes);
}

TEST(FindChanges, ReadsNoFileWhoseSizeDiffers) {
    test::TempDir dir;
    const auto big = dir.write("big.bin");
    fs::resize_file(big, 64 << 20);  // sparse: 64 MiB to read if it were hashed
    dir.write("small.txt", "other");
    // big.bin is listed with 1 byte, so its size alone settles it. small.txt has the listed 5
    // bytes, so its content must be read, which shows that the comparison does read where it has
    // to.
    Index index("A", kVersion, {entry("big.bin", 1), entry("small.txt", 5, kOtherSha)});
    const auto before = bytes_read_so_far();
    const Changes changes = index.find_changes(dir.path(), IgnoreRules());
    const auto after = bytes_read_so_far();
    EXPECT_EQ(paths_of(changes.modified), (Paths{"big.bin"}));
    // The two counters are dereferenced next, so both must hold a value.
    ASSERT_TRUE(before && after);
    // The limit is 1 MiB, far below the 64 MiB of big.bin, and leaves room for small.txt and other
    // reads of the process.
    EXPECT_LT(*after - *before, 1 << 20);
}

TEST(FindChanges, LaterDuplicateEntriesReplaceEarlierOnesInTheirPlace) {
    test::TempDir dir;
    dir.write("b.txt", "same");
    Index index("A", kVersion,
                {entry("a.txt", 1, "first"), entry("b.txt", 4, kOtherSha), entry("c.txt"),
                 entry("a.txt", 2, "second"), entry("b.txt")});
    const Changes changes = index.find_changes(dir.path(), IgnoreRules());
    EXPECT_TRUE(changes.modified.empty());  // the later b.txt entry matches
    EXPECT_EQ(changes.deleted,
              (std::vector<IndexEntry>{entry("a.txt", 2, "second"), entry("c.txt")}));
    EXPECT_EQ(std::move(index).find_changes(dir.path(), IgnoreRules()), changes);
}

TEST(FindChanges, ChecksumsManyFilesOnAllCoresInWalkOrder) {
    test::TempDir dir;
    std::vector<IndexEntry> entries;
    for (int i = 0; i < 400; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        // "sama" has the listed size too, so all 400 files must be read. Every seventh one, 58 in
        // all, differs.
        dir.write(name, i % 7 == 0 ? "sama" : "same");
        entries.push_back(entry(name));
    }
    const Changes changes = Index("A", kVersion, entries).find_changes(dir.path(), IgnoreRules());
    Paths expected;
    for (int i = 0; i < 400; i += 7)
        expected.push_back("f" + std::to_string(i) + ".txt");
    EXPECT_EQ(sorted(paths_of(changes.modified)), sorted(expected));
    // The walk's order, whatever order the threads finished in.
    Paths walked;
    // Walks the unchanged folder again and keeps the modified names, which gives the order the
    // result is expected to have.
    for (const auto& e : fs::directory_iterator(dir.path())) {
        const auto name = e.path().filename().string();
        if (std::find(expected.begin(), expected.end(), name) != expected.end())
            walked.push_back(name);
    }
    EXPECT_EQ(paths_of(changes.modified), walked);
}

TEST(FindChanges, FailsWithTheFileSystemErrorOnWhatCannotBeWalkedOrRead) {
    test::TempDir dir;
    fs::create_directory_symlink(dir.mkdir("real"), dir.path() / "link");
    ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
    const IgnoreRules rules;
    // A pipe the index lists as a file; a folder that is not there.
    Index piped("A", kVersion, {entry("pipe", static_cast<std::int64_t>(4096))});
    EXPECT_THROW(piped.find_changes(dir.path(), rules), fs::filesystem_error);
    // Unlike the ignore rules, which treat a missing folder as empty, this fails; an empty result
    // would make an index's files all look deleted.
    EXPECT_THROW(Index().find_changes(dir.path() / "missing", rules), fs::filesystem_error);
    EXPECT_THROW(Index().find_changes(dir.path(), IgnoreRules({"a/**b"})), InvalidPatternError);

    // Unlisted, they are added; in an ignored folder, with a broken link, they are nothing.
    const auto added = sorted(Index().find_changes(dir.path(), rules).added);
    // The folder "real" has no files, so it does not appear. The link to it is reported as itself.
    EXPECT_EQ(added, (Paths{"link", "pipe"}));
    ASSERT_EQ(::mkfifo(dir.mkdir("Results").append("pipe").c_str(), 0600), 0);
    fs::create_symlink("gone", dir.path() / "Results" / "dangling");
    // The second pipe and the broken link lie in the ignored folder, so the result is the same as
    // before they were made.
    EXPECT_EQ(sorted(Index().find_changes(dir.path(), IgnoreRules({"Results"})).added), added);
}

// A link the index lists is its file only when it leads to a regular file; a link to a folder
// or to nothing is modified (a download replaces it) and nothing is read through it.
TEST(FindChanges, ALinkTheIndexListsIsModifiedUnlessItLeadsToAFile) {
    test::TempDir dir, outside;
    outside.write("same.txt", "same");
    outside.write("folder/x", "same");
    fs::create_symlink(outside.path() / "same.txt", dir.path() / "to-file");
    fs::create_symlink(outside.path() / "gone", dir.path() / "dangling");
    fs::create_directory_symlink(outside.path() / "folder", dir.path() / "to-folder");
    Index index("A", kVersion, {entry("to-file"), entry("dangling"), entry("to-folder")});
    const Changes changes = index.find_changes(dir.path(), IgnoreRules());
    // to-file is in neither list, because the content behind the link fits the entry. The other
    // two are told apart from missing files: the link exists, so they are modified and not
    // deleted.
    EXPECT_EQ(sorted(paths_of(changes.modified)), (Paths{"dangling", "to-folder"}));
    EXPECT_TRUE(changes.added.empty());
    EXPECT_TRUE(changes.deleted.empty());
}

TEST(IndexUtils, GivesEachLocalPathOneNormalFormOrRefusesIt) {
    // An empty second value means that the path is refused. ".." removes the name before it, so
    // "a/x/../b" gives "a/b", but "a/../.." climbs above the folder. One letter before a colon
    // counts as a drive, which refuses "D:x" and lets "ab:c" through.
    const std::vector<std::pair<std::string, std::string>> normal = {
        {"a/b", "a/b"},
        {"a\\b", "a/b"},
        {"./a//b", "a/b"},
        {"a/./b/", "a/b"},
        {"a/x/../b", "a/b"},
        {".\\a\\\\b", "a/b"},
        {"D:x", ""},
        {"ab:c", "ab:c"},
        {"", ""},
        {".", ""},
        {"..", ""},
        {"../x", ""},
        {"a/../..", ""},
        {"..\\x", ""},
        {"/x", ""},
        {"\\x", ""},
        {"C:\\x", ""},
        {"\\\\host\\share\\x", ""},
        {std::string("a\0b", 3), ""},
    };
    for (const auto& [path, expected] : normal) {
        if (expected.empty()) {
            EXPECT_THROW(normal_local_path(path), fs::filesystem_error) << path;
        } else {
            EXPECT_EQ(normal_local_path(path), expected) << path;
            EXPECT_EQ(local_file_path("/s/A", path), fs::path("/s/A") / expected) << path;
        }
    }
}

// An index is refused when two of its entries name one file, or one names the metadata folder.
TEST(CheckLocalPaths, RefusesEntriesOfOneFileAndOfTheMetadataFolder) {
    using path_style::PathStyle;
    struct Case {
        Paths paths;
        PathStyle style;
        std::string refused;  // the entry named in the refusal; "" when accepted
    };
    // Two entries clash when their normal forms are equal, under Windows rules also without regard
    // to case. Only a top-level .jir is refused, so "x/.jir/y" passes. In "z", "a", "y", "z", "a",
    // ".jir" the second "z" is the first entry that clashes, so it is named rather than "a" or
    // ".jir".
    const std::vector<Case> cases = {
        {{"a/b", "a/c", ".jirignore", "A/b", ".jir.txt", "x/.jir/y"}, PathStyle::Posix, ""},
        {{"a/b", "a//b"}, PathStyle::Posix, "a//b"},
        {{"a/b", "./a/b"}, PathStyle::Posix, "./a/b"},
        {{"a/b", "a\\b"}, PathStyle::Posix, "a\\b"},
        {{"a/b", "a/x/../b"}, PathStyle::Posix, "a/x/../b"},
        {{"a/b", "a/b"}, PathStyle::Posix, "a/b"},
        {{"a/b", "A/b"}, PathStyle::Windows, "A/b"},
        {{"Read.me", "read.ME"}, PathStyle::Windows, "read.ME"},
        {{"x", ".jir/index.json"}, PathStyle::Posix, ".jir/index.json"},
        {{".jir"}, PathStyle::Posix, ".jir"},
        {{"a/../.jir/x"}, PathStyle::Posix, "a/../.jir/x"},
        {{".jir\\x"}, PathStyle::Posix, ".jir\\x"},
        {{".JIR/index.json"}, PathStyle::Windows, ".JIR/index.json"},
        {{".JIR/index.json"}, PathStyle::Posix, ""},
        {{"ok", "../up"}, PathStyle::Posix, "../up"},
        {{"D:x"}, PathStyle::Posix, "D:x"},
        // The first entry refused, in index order, is the one named.
        {{"a/b", "../up", "a/b", "z"}, PathStyle::Posix, "../up"},
        {{"z", "a", "y", "z", "a", ".jir"}, PathStyle::Posix, "z"},
        {{"b", "a", "./a", "b"}, PathStyle::Posix, "./a"},
    };
    for (const auto& c : cases) {
        std::vector<IndexEntry> entries;
        for (const auto& path : c.paths)
            entries.push_back(entry(path));
        const Index index("A", kVersion, entries);
        if (c.refused.empty()) {
            EXPECT_NO_THROW(index.check_local_paths(c.style)) << c.paths.back();
            continue;
        }
        try {
            index.check_local_paths(c.style);
            ADD_FAILURE() << "accepted: " << c.paths.back();
        } catch (const IndexPathError& e) {
            // The message must hold the path as the index spells it, not its normal form. The
            // quotes keep a short name such as "z" from being found inside another word.
            EXPECT_NE(std::string(e.what()).find("\"" + c.refused + "\""), std::string::npos)
                << e.what();
        }
    }
}

TEST(IndexUtils, ChecksumsStreamWholeFiles) {
    test::TempDir dir;
    EXPECT_EQ(calculate_checksum(dir.write("empty")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(calculate_checksum(dir.write("abc", "abc")),
              "a9993e364706816aba3e25717850c26c9cd0d89d");
    std::string pattern;
    // These are 524,293 bytes: two blocks of 262,144 and 5 more. 251 does not divide the block
    // size, so the second block starts at value 100 instead of 0, and blocks that were swapped or
    // read twice would change the checksum.
    for (int i = 0; i < 2 * 262144 + 5; ++i)
        pattern.push_back(static_cast<char>(i % 251));
    EXPECT_EQ(calculate_checksum(dir.write("chunks", pattern)),
              "374d6772ee50ce780e46d987670259430130f61a");
    fs::create_symlink("abc", dir.path() / "link");
    // The link is followed, so this is the checksum of "abc".
    EXPECT_EQ(calculate_checksum(dir.path() / "link"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_THROW(calculate_checksum(dir.path() / "nothing"), fs::filesystem_error);
    // A C string would end at the NUL, and the file "abc" would be read in place of the path that
    // was asked for.
    EXPECT_THROW(calculate_checksum((dir.path() / "abc").string() + std::string("\0x", 2)),
                 fs::filesystem_error);
    EXPECT_THROW(scantree(dir.path().string() + std::string("\0x", 2), [](auto&) { return true; }),
                 fs::filesystem_error);
    EXPECT_THROW(calculate_checksum(dir.path()), fs::filesystem_error);
}

TEST(IndexUtils, ReadsChunksAndFormsPaths) {
    std::istringstream in("abcdefghij");
    std::vector<std::string> chunks;
    // Ten letters in chunks of 4 give 4, 4 and 2; the last chunk is not padded. Each view is
    // copied, since it need not stay valid after the call.
    read_chunks(
        in, [&](std::string_view chunk) { chunks.emplace_back(chunk); }, 4);
    EXPECT_EQ(chunks, (std::vector<std::string>{"abcd", "efgh", "ij"}));

    EXPECT_EQ(get_local_path("/s/A/sub/f.txt", "/s/A"), "sub/f.txt");
    // A slash at the end of the folder makes no difference to the result.
    EXPECT_EQ(get_local_path("/s/A/we\\ird", "/s/A/"), "we/ird");  // backslashes become "/"
    EXPECT_EQ(get_remote_path("sub/f.txt", "/assets/7/versions/2"),
              "/assets/7/versions/2/files/sub/f.txt");

    EXPECT_EQ(local_file_path("/s/A", "sub/./f.txt"), fs::path("/s/A/sub/f.txt"));
    EXPECT_EQ(local_file_path("/s/A", "sub/../f.txt"), fs::path("/s/A/f.txt"));
    // "sub/.." and "." lead to the folder itself, which is no file in it. An absolute path is
    // refused rather than put in place of the folder, as joining with the path operator would do.
    for (const std::string& bad :
         std::vector<std::string>{"", ".", "sub/..", "..", "../B/f.txt", "sub/../../f.txt",
                                  "/etc/passwd", std::string("f.txt\0/x", 8)}) {
        EXPECT_THROW(local_file_path("/s/A", bad), fs::filesystem_error) << bad;
    }
}

// Applying changes puts the added entries first, then the modified ones, then the untouched ones
// in their old order, and drops the deleted ones.
TEST(ApplyChanges, MakesTheIndexDescribeTheNextVersion) {
    test::TempDir changes_dir;
    changes_dir.write("new.txt", "abc");
    changes_dir.write("sub/changed.txt", "other");
    Index index("A", kVersion,
                {entry("kept.txt"), entry("sub/changed.txt"), entry("gone.txt"), entry("last")});
    const Changes changes({"new.txt"}, {entry("gone.txt")}, {entry("sub/changed.txt")});
    // Sizes and checksums of added and modified files are taken from the files in this folder,
    // "abc" with 3 bytes and "other" with 5, not from the change set's entries. Only these entries
    // get remote paths of version 2; kept.txt still points to version 1.
    index.apply_changes(changes, "/assets/7/versions/2", changes_dir.path());
    EXPECT_EQ(index.version_url, "/assets/7/versions/2");
    EXPECT_EQ(index.entries,
              (std::vector<IndexEntry>{
                  IndexEntry("new.txt", "/assets/7/versions/2/files/new.txt", 3,
                             "a9993e364706816aba3e25717850c26c9cd0d89d"),
                  IndexEntry("sub/changed.txt", "/assets/7/versions/2/files/sub/changed.txt", 5,
                             kOtherSha),
                  entry("kept.txt"), entry("last")}));

    // No change: only the version changes; unchanged content keeps where it is stored.
    Index same = index;
    same.apply_changes(Changes(), "/assets/7/versions/3", changes_dir.path());
    EXPECT_EQ(same.version_url, "/assets/7/versions/3");
    EXPECT_EQ(same.entries, index.entries);

    // An added path the index holds already gets a second entry.
    Index twice("A", kVersion, {entry("new.txt")});
    // Adding does not look for an existing entry, whereas deleting or modifying a path requires
    // one.
    twice.apply_changes(Changes({"new.txt"}, {}, {}), "/v2", changes_dir.path());
    EXPECT_EQ(paths_of(twice.entries), (Paths{"new.txt", "new.txt"}));
}

TEST(ApplyChanges, LeavesTheIndexAsItWasWhenItFails) {
    test::TempDir changes_dir;
    changes_dir.write("new.txt", "abc");
    const Index original("A", kVersion, {entry("kept.txt")});
    struct Case {
        Changes changes;
        // Tells which error is due: true when the index has no entry to delete or modify, false
        // when a file cannot be read or its path is refused.
        bool missing_key;
    };
    // In the first case new.txt can be read, so the failure comes only from the unknown path, and
    // nothing of the valid part may remain. In the third the first deletion uses up the entry, and
    // the second finds none.
    const Case cases[] = {
        {Changes({"new.txt"}, {entry("unknown.txt")}, {}), true},
        {Changes({}, {}, {entry("unknown.txt")}), true},
        {Changes({}, {entry("kept.txt"), entry("kept.txt")}, {}), true},
        {Changes({"new.txt", "absent.txt"}, {}, {}), false},
        {Changes({"../outside.txt"}, {}, {}), false},
        {Changes({}, {}, {entry("kept.txt")}), false},  // no changed file to read
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh copy, so the comparison at the end concerns this one
        // failure.
        Index index = original;
        if (c.missing_key) {
            EXPECT_THROW(index.apply_changes(c.changes, "/v2", changes_dir.path()),
                         MissingIndexEntryError);
        } else {
            EXPECT_THROW(index.apply_changes(c.changes, "/v2", changes_dir.path()),
                         fs::filesystem_error);
        }
        EXPECT_EQ(index.dumps(), original.dumps());
    }
}

TEST(Index, RoundTripsAndFindsEntries) {
    const Index index("Login.suite", "/assets/7/versions/1",
                      {entry("a.txt"), entry(".jirignore", 5, kOtherSha), entry("a.txt", 1)});
    EXPECT_EQ(Index::loads(index.dumps()), index);
    // The keys are written in alphabetical order, also within an entry, where "checksum" comes
    // first.
    EXPECT_EQ(index.dumps().substr(0, 60),
              R"({"asset_name": "Login.suite", "entries": [{"checksum": "ff33)");
    // Of the two a.txt entries the first is given, with size 4; finding changes goes by the last
    // one instead.
    EXPECT_EQ(index.get_entry("a.txt"), entry("a.txt"));
    EXPECT_EQ(index.get_entry("A.txt"), std::nullopt);
    EXPECT_EQ(index.get_ignore_rules_entry(), entry(".jirignore", 5, kOtherSha));
    EXPECT_EQ(Index("A", "/v").get_ignore_rules_entry(), std::nullopt);
    EXPECT_EQ(entry("b").str(), "IndexEntry<b>");
    // Entries sort by the bytes of the path, where "/" comes before "_".
    EXPECT_TRUE(entry("a/b") < entry("a_b"));

    // Each text is valid JSON that breaks the schema. Errors within entries are keyed by position,
    // and one entry can report several fields: a size given as the text "4" is not converted to a
    // number.
    const std::pair<const char*, const char*> broken[] = {
        {R"({"asset_name": "A", "version_url": "v 1", "entries": []})",
         R"({"version_url": ["Not a valid URL."]})"},
        {R"({"asset_name": "A", "version_url": "/v"})",
         R"({"entries": ["Missing data for required field."]})"},
        {R"({"asset_name": "A", "version_url": "/v", "entries": [{"local_path": "a",
             "remote_path": "/v/files/a", "size": "4", "checksum": null}]})",
         R"({"entries": {"0": {"size": ["Not a valid integer."],
                               "checksum": ["Field may not be null."]}}})"},
    };
    for (const auto& c : broken) {
        EXPECT_EQ(test::validation_messages([&] { Index::loads(c.first); }),
                  utils::Json::parse(c.second));
    }
    EXPECT_THROW(Index::loads("{\"asset_name\": "), utils::JsonDecodeError);
}

// The download path's streamed forms against the tree forms: same text, same index, same
// refusals.
TEST(Index, StreamedDumpWritesExactlyTheTextOfDumps) {
    test::TempDir dir;
    // The first index has what is easily written differently: letters outside ASCII, an emoji, a
    // quote, a backslash, a tab and the size 0. The second has no entries, so the empty list is
    // covered too.
    const Index indexes[] = {
        Index("Prüfung ✓", "/assets/7/versions/1",
              {entry("ordner/größe.txt", 0), entry("日本/ファイル 😀.bin", 1 << 20),
               entry("a\"quote\\back\tslash", 7, kOtherSha), entry(".jirignore")}),
        Index("empty", "/v"),
    };
    for (const Index& index : indexes) {
        std::ostringstream out;
        index.dump_streamed(out);
        EXPECT_EQ(out.str(), index.dumps());
        index.dump_to_file_path_streamed(dir.path() / "index.json");
        // The second index is shorter than the first and goes to the same file, so anything left
        // of the earlier text would show here.
        EXPECT_EQ(utils::read_file(dir.path() / "index.json"), index.dumps());
        EXPECT_EQ(Index::loads_streamed(index.dumps()), index);
    }
    // The missing folder is not created; the write fails with the stream's exception.
    EXPECT_THROW(indexes[1].dump_to_file_path_streamed(dir.path() / "missing" / "index.json"),
                 std::ios_base::failure);
}

TEST(Index, StreamedLoadRefusesWhatLoadsRefusesWithTheSameErrors) {
    test::TempDir dir;
    const std::string entry_a =
        R"({"local_path": "a", "remote_path": "/v/files/a", "size": 4, "checksum": "x"})";
    const std::string entry_b =
        R"({"local_path": "b", "remote_path": "/v/files/b", "size": 5, "checksum": "y"})";
    // The texts carry no expected results, because Index::loads decides what is right for each.
    // Where "entries" comes twice, first as [5] and then with a valid entry, the whole-text form
    // loads the index, so a streamed reader must not refuse the first value as soon as it sees it.
    const std::string texts[] = {
        // Loaded alike.
        R"({"asset_name": "A", "version_url": "/v", "entries": [)" + entry_a + ", " + entry_b +
            "]}",
        R"({"entries": [)" + entry_a + R"(], "asset_name": "A", "version_url": "/v", "x": [[]]})",
        // A repeated key: the last value counts, in both forms.
        R"({"asset_name": "A", "version_url": "/v", "entries": [)" + entry_a +
            R"(], "entries": [)" + entry_b + "]}",
        R"({"asset_name": "A", "version_url": "/v", "entries": [5], "entries": [)" + entry_b + "]}",
        // Refused by the schema.
        R"({"asset_name": "A", "version_url": "/v", "entries": [)" + entry_a + "], \"entries\": 3}",
        R"({"asset_name": 1, "version_url": "v 1", "entries": [)" + entry_a +
            R"(, 7, [], {"local_path": "c", "size": 1e300}, {"size": -2.5, "checksum": null}]})",
        R"({"asset_name": "A", "version_url": "/v", "entries": {"0": {}}})",
        R"({"asset_name": "A", "version_url": "/v"})",
        R"([{"asset_name": "A", "version_url": "/v", "entries": []}])",
        R"("entries")",
        // Not JSON: malformed, incomplete, a byte-order mark, a number beyond any double.
        R"({"asset_name": "A", "version_url": "/v", "entries": [)" + entry_a,
        R"({"asset_name": "A", "version_url": "/v", "entries": [)" + entry_a + "]} x",
        R"({"asset_name": "A", "version_url": "/v", "entries": [{"size": 1e999}]})",
        "\xEF\xBB\xBF{}",
        "",
    };
    // What a load gives: the index's text, or the error's type and text (and messages).
    auto outcome = [](auto&& load) -> std::string {
        try {
            return "loaded " + load().dumps();
        } catch (const utils::ValidationError& e) {
            return "ValidationError " + std::string(e.what()) + " " + e.messages().dump();
        } catch (const utils::JsonDecodeError& e) {
            return "JsonDecodeError " + std::string(e.what());
        }
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const std::string expected = outcome([&] { return Index::loads(text); });
        EXPECT_EQ(outcome([&] { return Index::loads_streamed(text); }), expected);
        // As it arrives over a connection, and as it is read from the asset folder.
        for (const size_t piece : {1, 7}) {
            EXPECT_EQ(outcome([&] {
                          IndexLoader loader;
                          // The last piece may be shorter, as substr stops at the end of the text.
                          // For the empty text nothing is fed, and finish alone must report the
                          // error.
                          for (size_t at = 0; at < text.size(); at += piece)
                              loader.feed(std::string_view(text).substr(at, piece));
                          return loader.finish();
                      }),
                      expected)
                << "in pieces of " << piece;
        }
        // The same file is written anew for each text, so the form read from disk meets the
        // malformed and empty ones too.
        const auto file = dir.write("index.json", text);
        EXPECT_EQ(outcome([&] { return IndexLoader::load_file(file); }), expected);
    }
}

}  // namespace
}  // namespace orx::asset_manager
