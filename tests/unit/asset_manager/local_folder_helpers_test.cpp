/*
 * Exercises the client's folder helpers: which directory names are accepted, how a file is opened
 * for rewriting, how a path is hidden and how nested folders are made. The file tests work on real
 * files in temporary directories and then look at the disk, comparing bytes, inode, mode and link
 * status, since a helper could return normally and still have changed the wrong file. Hiding is
 * driven through replaceable attribute calls, so its bit arithmetic and error path run without a
 * system that has such attributes.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "asset_manager/client/local_folder_helpers.hpp"
#include "temp_dir.hpp"

namespace orx::asset_manager {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps "\r\n" as two bytes, so line ends can be compared exactly. A file that cannot
// be opened gives "", the same as an empty one.
std::string content(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(IsLegalDirectoryName, RefusesWhatSomeSupportedSystemRefuses) {
    // Device names match only as a whole and in upper case: "CON" is refused, "con" and "CON.txt"
    // pass, and "COM9" is refused while "COM10" passes. The empty name counts as legal here, so a
    // caller that needs a name must check for that itself.
    const std::pair<std::string, bool> cases[] = {
        {"My Suite 2024", true},
        {"My Suite 2024.", false},
        {"My Suite 2024 ", false},
        {"a:b", false},
        {"LPT1", false},
        {"lpt1", true},
        {"con", true},
        {"CON.txt", true},
        {"CON", false},
        {"COM9", false},
        {"COM10", true},
        {"tab\there", false},
        {"", true},
        {"a/b", false},
        {"a\\b", false},
        {"why?", false},
        {"<x>", false},
        {"\"q\"", false},
        {"pipe|", false},
        {"star*", false},
        {std::string("nul\0", 4), false},
        {"caf\xC3\xA9", true},
        {".jir", true},
        {"\x7f", true},
    };
    for (const auto& [name, legal] : cases)
        EXPECT_EQ(is_legal_directory_name(name), legal) << name;
    EXPECT_EQ(ILLEGAL_FILENAME_CHARACTERS.size(), 9u);
}

TEST(OpenFileForWriting, RewritesAnExistingFileInPlaceKeepingItsAttributes) {
    test::TempDir dir;
    const auto file = dir.write("hidden.txt", "old content that is longer");
    // Mode 0640 differs from the 0644 a new file gets under the common umask 022, so a file that
    // was deleted and recreated would show up in the mode as well as in the inode.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    {
        // The inner scope closes the stream, which flushes it before the file is examined. The old
        // text is 26 bytes and the new one 5, so a missing truncation would leave a tail.
        auto out = open_file_for_writing(file, true);
        EXPECT_EQ(fs::file_size(file), 0u);  // emptied as soon as it is open
        out << "new\r\n";
    }
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);  // the same file, not a new one
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(content(file), "new\r\n");

    {
        auto out = open_file_for_writing(dir.path() / "new.txt");
        out << "a\nb";
        // A file stream needs a seek between writing and reading; this one also flushes "a\nb" and
        // returns to its start.
        out.seekg(0);
        std::string first;
        std::getline(out, first);
        EXPECT_EQ(first, "a");  // open for reading as well
    }
    EXPECT_EQ(content(dir.path() / "new.txt"), "a\nb");  // this platform's line ends
}

TEST(OpenFileForWriting, FailsWithTheFileSystemErrorAndLeavesOtherFilesAlone) {
    test::TempDir dir;
    dir.mkdir("folder");
    ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
    // A missing parent, a directory and a FIFO must each raise an error. A plain write-only open
    // of a FIFO would wait for a reader instead of returning.
    for (const char* name : {"missing/x.txt", "folder", "pipe"}) {
        EXPECT_THROW(open_file_for_writing(dir.path() / name), fs::filesystem_error) << name;
    }
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
    EXPECT_TRUE(fs::is_fifo(dir.path() / "pipe"));

    // A NUL would make the system write to the path before it: "kept.txt" here.
    const auto kept = dir.write("kept.txt", "kept");
    // The explicit length 3 keeps the NUL; built from a plain C string, the suffix would be empty
    // and the path would be kept.txt itself.
    const std::string with_nul = kept.string() + std::string("\0/x", 3);
    EXPECT_THROW(open_file_for_writing(with_nul), fs::filesystem_error);
    EXPECT_EQ(content(kept), "kept");
}

TEST(HideFileOrDir, AddsTheHiddenAttributeOrFailsWithTheSystemError) {
    std::vector<std::uint32_t> set_to;
    FileAttributeCalls calls;
    calls.get = [](const fs::path&) { return std::uint32_t{0x20}; };
    calls.set = [&](const fs::path&, std::uint32_t attributes) {
        set_to.push_back(attributes);
        return true;
    };
    calls.last_error = [] { return 5; };
    // The hidden bit is added to what was read: 0x20 | 0x02 = 0x22, in a single set call.
    hide_file_or_dir_with("x", calls);
    EXPECT_EQ(set_to, (std::vector<std::uint32_t>{0x22}));

    calls.set = [](const fs::path&, std::uint32_t) { return false; };
    try {
        hide_file_or_dir_with("x", calls);
        ADD_FAILURE() << "no error";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), 5);
    }
    calls.get = [](const fs::path&) { return kInvalidFileAttributes; };
    calls.last_error = [] { return 2; };
    EXPECT_THROW(hide_file_or_dir_with("missing", calls), std::system_error);

    // Here a leading point hides a name: nothing to do, nothing changed.
    test::TempDir dir;
    const auto file = dir.write(".jirignore", "x");
    const auto before = fs::status(file).permissions();
    hide_file_or_dir(file);
    EXPECT_EQ(fs::status(file).permissions(), before);
}

// A link where a file is written is replaced by the file; what it led to stays as it was.
TEST(OpenFileForWriting, ReplacesALinkInsteadOfWritingThroughIt) {
    test::TempDir dir, outside;
    const auto victim = outside.write("victim.txt", "outside");
    fs::create_symlink(victim, dir.path() / "link.txt");
    // A plain creating open would follow this link and make missing.txt in the outside directory.
    fs::create_symlink(outside.path() / "missing.txt", dir.path() / "dangling.txt");
    for (const char* name : {"link.txt", "dangling.txt"}) {
        {
            std::fstream out = open_file_for_writing(dir.path() / name, true);
            out << "inside";
        }
        // symlink_status looks at the entry itself; status would follow a surviving link and
        // report its target as a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.path() / name))) << name;
        EXPECT_EQ(content(dir.path() / name), "inside");
    }
    EXPECT_EQ(content(victim), "outside");
    EXPECT_FALSE(fs::exists(fs::symlink_status(outside.path() / "missing.txt")));
}

TEST(CreateFoldersInside, ReplacesLinksOnTheWayByRealFolders) {
    test::TempDir dir, outside;
    outside.write("sub/keep.txt", "outside");
    // The outside directory already has "sub", so following this link would succeed quietly and
    // create "c" there.
    fs::create_directory_symlink(outside.path(), dir.path() / "a");
    fs::create_symlink(outside.path() / "gone", dir.mkdir("x") / "y");
    create_folders_inside(dir.path(), "a/sub/c");
    create_folders_inside(dir.path(), "x/y");
    for (const char* folder : {"a", "a/sub", "a/sub/c", "x/y"})
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir.path() / folder))) << folder;
    EXPECT_EQ(content(outside.path() / "sub/keep.txt"), "outside");
    EXPECT_FALSE(fs::exists(outside.path() / "sub/c"));
    EXPECT_FALSE(fs::exists(outside.path() / "gone"));

    // Only links give way to folders: a regular file on the path is an error and keeps its
    // content.
    dir.write("file", "in the way");
    EXPECT_THROW(create_folders_inside(dir.path(), "file/sub"), fs::filesystem_error);
    EXPECT_EQ(content(dir.path() / "file"), "in the way");
}

}  // namespace
}  // namespace orx::asset_manager
