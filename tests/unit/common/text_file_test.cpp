#include "common/files/text_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace tf = orx::text_file;
using orx::path_style::PathStyle;

class TextFile : public ::testing::Test {
  protected:
    void SetUp() override {
        temp_ = std::make_unique<orx::test::TempDir>("orx-text-file");
        dir_ = temp_->path();
    }
    void TearDown() override { temp_.reset(); }

    void put(const fs::path& p, const std::string& bytes) {
        std::ofstream(p, std::ios::binary) << bytes;
    }
    std::string get(const fs::path& p) { return tf::read_bytes(p); }

    std::unique_ptr<orx::test::TempDir> temp_;
    fs::path dir_;
};

TEST_F(TextFile, ReadsUtf8WithLineEndsMadeLfAndTheBomDropped) {
    put(dir_ / "a.txt", "\xEF\xBB\xBFone\r\ntwo\rthree\n\xC3\xA9\r\r\n");
    EXPECT_EQ(tf::read_text(dir_ / "a.txt"), "one\ntwo\nthree\n\xC3\xA9\n\n");
    put(dir_ / "empty.txt", "");
    EXPECT_EQ(tf::read_text(dir_ / "empty.txt"), "");
}

TEST_F(TextFile, RefusesInvalidUtf8AndMissingFiles) {
    const char* bad[] = {"\xFF",
                         "a\xC3",
                         "\xC0\xAF",
                         "\xED\xA0\x80",
                         "\xF4\x90\x80\x80",
                         "12345678\xFF",
                         "0123456789abcdef\xC3",
                         "0123456789abcdefg\xE2\x82"};
    for (const char* bytes : bad) {
        put(dir_ / "bad.txt", bytes);
        EXPECT_THROW(tf::read_text(dir_ / "bad.txt"), tf::TextEncodingError) << bytes;
    }
    EXPECT_THROW(tf::read_text(dir_ / "missing.txt"), tf::TextFileError);
}

TEST_F(TextFile, ReadsOnlyRegularFiles) {
    fs::create_directory(dir_ / "folder");
    const fs::path fifo = dir_ / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A pipe with no writer would block a plain open; a device like /dev/zero never ends.
    for (const fs::path& p : {dir_ / "folder", fifo, fs::path("/dev/zero")})
        EXPECT_THROW(tf::read_bytes(p), tf::TextFileError) << p;
    const std::string big(100'000, 'x');  // larger than any first guess of the size
    put(dir_ / "big.txt", big);
    EXPECT_EQ(get(dir_ / "big.txt"), big);
}

TEST_F(TextFile, WritesThePlatformLineEnds) {
    tf::write_text(dir_ / "w.txt", "a\nb", PathStyle::Windows);
    EXPECT_EQ(get(dir_ / "w.txt"), "a\r\nb");
    tf::write_text(dir_ / "w.txt", "a\r\nb", PathStyle::Windows);
    EXPECT_EQ(get(dir_ / "w.txt"), "a\r\r\nb");
    tf::write_text(dir_ / "p.txt", "a\nb\r\n", PathStyle::Posix);
    EXPECT_EQ(get(dir_ / "p.txt"), "a\nb\r\n");
}

TEST_F(TextFile, FailedEncodeOrWriteKeepsTheOldContentAndLeavesNoTemporaryFile) {
    put(dir_ / "keep.txt", "old");
    EXPECT_THROW(tf::write_text(dir_ / "keep.txt", "new \xFF"), tf::TextEncodingError);
    EXPECT_EQ(get(dir_ / "keep.txt"), "old");

    fs::create_directory(dir_ / "folder.txt");
    EXPECT_THROW(tf::write_text(dir_ / "folder.txt", "x"), tf::TextFileError);
    EXPECT_THROW(tf::write_text(dir_ / "no" / "such" / "x.txt", "x"), tf::TextFileError);
    size_t count = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_))
        ++count;
    EXPECT_EQ(count, 2u);  // keep.txt and folder.txt only
}

TEST_F(TextFile, ReplacingKeepsTheModeAndWritesThroughLinks) {
    put(dir_ / "target.txt", "old");
    fs::permissions(dir_ / "target.txt",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);
    fs::create_symlink("target.txt", dir_ / "link.txt");
    tf::write_text(dir_ / "link.txt", "new\n", PathStyle::Posix);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir_ / "link.txt")));
    EXPECT_EQ(get(dir_ / "target.txt"), "new\n");
    EXPECT_EQ(fs::status(dir_ / "target.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);
}

// Runs `body` as an unprivileged user when the tests run as root (in a child process that drops
// to "nobody"), so that file permissions bind; returns what the body returned.
int as_unprivileged_user(const fs::path& dir, const std::function<int()>& body) {
    if (::geteuid() != 0)
        return body();
    const uid_t nobody = 65534;
    if (::chown(dir.c_str(), nobody, nobody) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(90);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(TextFile, AFileItsOwnerCannotWriteIsRefusedAndKept) {
    const fs::path file = dir_ / "readonly.txt";
    const int outcome = as_unprivileged_user(dir_, [&] {
        std::ofstream(file) << "keep me";
        ::chmod(file.c_str(), 0444);
        try {
            tf::write_text(file, "replaced", PathStyle::Posix);
            return 1;  // replaced: the fault
        } catch (const tf::TextFileError&) {
        }
        struct stat st {};
        ::stat(file.c_str(), &st);
        return tf::read_bytes(file) == "keep me" && (st.st_mode & 07777) == 0444 ? 0 : 2;
    });
    EXPECT_EQ(outcome, 0);
}

TEST_F(TextFile, ReplacingKeepsOwnerAndHardLinksAndFitsLongNames) {
    put(dir_ / "shared.txt", "old");
    fs::create_hard_link(dir_ / "shared.txt", dir_ / "other-name.txt");
    tf::write_text(dir_ / "shared.txt", "new", PathStyle::Posix);
    EXPECT_EQ(get(dir_ / "other-name.txt"), "new");
    EXPECT_EQ(fs::hard_link_count(dir_ / "shared.txt"), 2u);

    if (::geteuid() == 0) {
        put(dir_ / "owned.txt", "old");
        ASSERT_EQ(::chown((dir_ / "owned.txt").c_str(), 65534, 65534), 0);
        tf::write_text(dir_ / "owned.txt", "new", PathStyle::Posix);
        struct stat st {};
        ::stat((dir_ / "owned.txt").c_str(), &st);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }

    const std::string longest(255, 'n');  // the longest name the file system allows
    tf::write_text(dir_ / longest, "fits", PathStyle::Posix);
    tf::write_text(dir_ / longest, "fits again", PathStyle::Posix);
    EXPECT_EQ(get(dir_ / longest), "fits again");
}

TEST_F(TextFile, APathWithANulIsRefusedBeforeAnythingIsTouched) {
    put(dir_ / "nul", "untouched");
    const fs::path with_nul = dir_.string() + "/nul" + std::string(1, '\0') + "name.txt";
    EXPECT_THROW(tf::write_text(with_nul, "x", PathStyle::Posix), tf::TextFileError);
    EXPECT_EQ(get(dir_ / "nul"), "untouched");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

}  // namespace
