/*
 * Runs the file actions by name through run_file_action on real files in a temporary folder, then
 * compares the JSON answer and, for actions that change something, the bytes on disk. The listings
 * and fetchFile take "path" at the top of the request, the other actions take their members under
 * "arg". Failures come in two forms: an answer of {"result": "error"}, or an exception that ends
 * the request, and the tests fix which one applies where. The path style is an argument, so
 * Windows rules can be tested on any system.
 */
#include "agent/file_actions/fileActions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "agent/dispatcher/reply.hpp"
#include "agent/file_actions/utilities.hpp"
#include "common/files/text_file.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using orx::agent::build_reply;
using orx::agent::Envelope;
using orx::agent::FileActionException;
using orx::agent::run_file_action;
using orx::agent::Utilities;
using orx::path_style::PathStyle;
using Json = nlohmann::ordered_json;

// Gives each test a folder of its own, so that listings see only what that test has put there.
class FileActions : public ::testing::Test {
  protected:
    void SetUp() override {
        temp_ = std::make_unique<orx::test::TempDir>("orx-file-actions");
        root_ = temp_->path();
    }
    void TearDown() override { temp_.reset(); }

    // Creates the parent folders as needed. Binary mode keeps "\r\n" and invalid bytes exactly as
    // given on every platform, and the temporary stream closes at the end of the statement, so the
    // file is complete before an action reads it.
    void put(const std::string& rel, const std::string& bytes) {
        fs::path p = root_ / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    // Returns the raw bytes, with no change of line ends, so that tests can see what saveFile
    // really wrote.
    std::string get(const std::string& rel) { return orx::text_file::read_bytes(root_ / rel); }
    // Joins by text instead of through fs::path, because the expected answers are compared as
    // strings. An empty argument gives the folder itself, without a trailing slash.
    std::string r(const std::string& rel = "") const {
        return rel.empty() ? root_.string() : root_.string() + "/" + rel;
    }

    std::unique_ptr<orx::test::TempDir> temp_;
    fs::path root_;
};

TEST_F(FileActions, ListQuilletGivesRelativeForwardPathsTextAndHash) {
    put("s/main.script", "abc");
    put("s/Login/run/check.script", "a\r\nb");
    put("s/.git/x.script", "hidden folder");
    put("s/.tmp.script", "hidden file");
    put("s/notes.txt", "not a script");
    // A folder whose name ends in ".script" must not be taken for a script.
    fs::create_directories(root_ / "s/folder.script");
    Json result = run_file_action("listQuillet", Json{{"path", r("s")}}, PathStyle::Posix);
    ASSERT_EQ(result.size(), 2u) << result.dump();
    // The hash multiplies by 31 for each character: 97 * 961 + 98 * 31 + 99 = 96354 for "abc".
    EXPECT_EQ(result[0],
              (Json{{"scriptFile", "main.script"}, {"contents", "abc"}, {"hash", 96354}}));
    // The contents have "\n" only, but the hash counts the line break as "\r\n": 97 * 29791 + 13 *
    // 961 + 10 * 31 + 98 = 2902628. Hashing the returned text without that would give another
    // number.
    EXPECT_EQ(
        result[1],
        (Json{{"scriptFile", "Login/run/check.script"}, {"contents", "a\nb"}, {"hash", 2902628}}));
}

TEST_F(FileActions, ListQuilletWithoutScriptsIsEmptyAndAnUnreadableScriptEndsTheRequest) {
    fs::create_directories(root_ / "empty");
    Json result = run_file_action("listQuillet", Json{{"path", r("empty")}}, PathStyle::Posix);
    EXPECT_EQ(result, Json::array());
    // An empty listing is a valid result, yet no reply is built from it.
    EXPECT_FALSE(build_reply(Json{{"action", "listQuillet"}}, 7, Envelope::ActionResult, result)
                     .has_value());

    // These bytes are not valid UTF-8. The script is not skipped: the whole listing fails.
    put("bad/x.script", "\xFF\xFE");
    EXPECT_THROW(run_file_action("listQuillet", Json{{"path", r("bad")}}, PathStyle::Posix),
                 orx::text_file::TextFileError);
}

TEST_F(FileActions, ALargeSuiteIsListedInSearchOrderAndItsFirstBadScriptEndsTheRequest) {
    // Enough files for the reading to be shared between threads.
    std::vector<std::string> expected;
    // 6 folders of 60 files make 360 scripts. Each text names its own file, so a result stored
    // under the wrong name by a reading thread would be noticed.
    for (int folder = 0; folder < 6; ++folder) {
        for (int file = 0; file < 60; ++file) {
            const std::string rel =
                "big/f" + std::to_string(folder) + "/s" + std::to_string(file) + ".script";
            put(rel, "text of " + rel + "\r\n");
            // Drops "big/", because the listing gives names relative to the requested folder.
            expected.push_back(rel.substr(4));
        }
    }
    fs::create_directories(root_ / "big/f3/folder.script");
    const Json listed = run_file_action("listQuillet", Json{{"path", r("big")}}, PathStyle::Posix);
    std::vector<std::string> names;
    for (const auto& record : listed) {
        names.push_back(record["scriptFile"]);
        const std::string text = record["contents"];
        ASSERT_EQ(text, "text of big/" + names.back() + "\n");
        ASSERT_EQ(record["hash"], Utilities::calculateCRC(text));
    }
    // The search order is each folder's entries as the folder lists them: compare as sets, and
    // the order against a second run.
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    // The whole answer is compared, order included, so the result must not depend on which thread
    // finishes first.
    EXPECT_EQ(run_file_action("listQuillet", Json{{"path", r("big")}}, PathStyle::Posix), listed);

    // Both names already exist, so this changes contents without adding entries, and the first
    // listing can still tell which of the two comes first.
    put("big/f1/s7.script", "\xFF one");
    put("big/f4/s9.script", "\xFF two");
    try {
        run_file_action("listQuillet", Json{{"path", r("big")}}, PathStyle::Posix);
        FAIL() << "a script that is not UTF-8 was listed";
    } catch (const orx::text_file::TextFileError& e) {
        // The one a reader taking the files in order meets first.
        const size_t first = listed.dump().find("f1/s7.script");
        const size_t second = listed.dump().find("f4/s9.script");
        const std::string expected_name = first < second ? "f1/s7.script" : "f4/s9.script";
        EXPECT_THAT(e.what(), ::testing::HasSubstr(expected_name));
    }
}

// Here "path" is a list of folders. Their order is kept, so "two" comes before "one", subfolders
// are not entered, and csvFile holds the bare name without its folder.
TEST_F(FileActions, ListCsvTakesEachListedFolderOnlyInOrder) {
    put("one/b.csv", "x,y\r\n1,2\r\n");
    put("one/sub/deep.csv", "not listed");
    put("one/.h.csv", "hidden");
    put("two/a.csv", "");
    Json result =
        run_file_action("listCsv", Json{{"path", {r("two"), r("one")}}}, PathStyle::Posix);
    ASSERT_EQ(result.size(), 2u) << result.dump();
    // An empty file is still listed, with empty contents and hash 0.
    EXPECT_EQ(result[0], (Json{{"csvFile", "a.csv"}, {"contents", ""}, {"hash", 0}}));
    EXPECT_EQ(result[1]["csvFile"], "b.csv");
    EXPECT_EQ(result[1]["contents"], "x,y\n1,2\n");
    EXPECT_EQ(result[1]["hash"], Utilities::calculateCRC("x,y\n1,2\n"));
}

// The path is a list separated by "|", whose last part also carries the file name. For "a|b/x.txt"
// the name is x.txt, looked for in a and then in b, which gives "from a". The name may hold
// wildcards. A name found nowhere gives an empty list.
TEST_F(FileActions, FetchFileTakesTheFirstFolderThatHasTheFile) {
    put("a/x.txt", "from a");
    put("b/x.txt", "from b");
    put("b/y.txt", "only b");
    put("b/empty.txt", "");
    auto fetch = [&](const std::string& path) {
        return run_file_action("fetchFile", Json{{"path", path}}, PathStyle::Posix);
    };
    EXPECT_EQ(fetch(r("a") + "|" + r("b/x.txt")), "from a");
    EXPECT_EQ(fetch(r("b") + "|" + r("a/x.txt")), "from b");
    EXPECT_EQ(fetch(r("a") + "|" + r("b/y.txt")), "only b");
    EXPECT_EQ(fetch(r("a") + "|" + r("b/y*.txt")), "only b");
    EXPECT_EQ(fetch(r("b") + "|" + r("a/x.*")), "from b");
    EXPECT_EQ(fetch(r("a") + "|" + r("b/none.txt")), Json::array());
    // The file was found, but its empty text gets no reply from build_reply, just like an empty
    // listing.
    Json empty = fetch(r("b/empty.txt"));
    EXPECT_EQ(empty, "");
    EXPECT_FALSE(
        build_reply(Json{{"action", "fetchFile"}}, 1, Envelope::ActionResult, empty).has_value());
}

TEST_F(FileActions, ReadFileAnswersContentsOrError) {
    // The byte order mark is removed and "\r\n" becomes "\n" in the contents returned.
    put("r.txt", "\xEF\xBB\xBFline\r\n");
    // The first byte of a two-byte UTF-8 character with the second one absent. Unlike a listing,
    // readFile answers bad text with an error and does not throw.
    put("bad.txt", "\xC3");
    auto read = [&](const std::string& path) {
        return run_file_action("readFile", Json{{"arg", {{"path", path}}}}, PathStyle::Posix);
    };
    EXPECT_EQ(read(r("r.txt")), (Json{{"result", "success"}, {"contents", "line\n"}}));
    EXPECT_EQ(read(r("bad.txt")), (Json{{"result", "error"}}));
    EXPECT_EQ(read(r("missing.txt")), (Json{{"result", "error"}}));
    // Without an argument r() is the folder itself, which can't be read as a file.
    EXPECT_EQ(read(r()), (Json{{"result", "error"}}));
}

TEST_F(FileActions, SaveFileWritesPlatformLineEndsAndCreatesFolders) {
    auto save = [&](const std::string& path, const std::string& content, PathStyle style) {
        return run_file_action("saveFile", Json{{"arg", {{"path", path}, {"content", content}}}},
                               style);
    };
    EXPECT_EQ(save(r("new/deep/w.txt"), "a\nb", PathStyle::Windows), (Json{{"result", "success"}}));
    EXPECT_EQ(get("new/deep/w.txt"), "a\r\nb");
    // Each "\n" gets a "\r" in front even when one is already there, so "a\r\nb" is stored as
    // "a\r\r\nb". Text must come in with plain "\n" to be stored with ordinary Windows line ends.
    EXPECT_EQ(save(r("new/deep/w.txt"), "a\r\nb", PathStyle::Windows),
              (Json{{"result", "success"}}));
    EXPECT_EQ(get("new/deep/w.txt"), "a\r\r\nb");
    EXPECT_EQ(save(r("p.txt"), "a\nb", PathStyle::Posix), (Json{{"result", "success"}}));
    EXPECT_EQ(get("p.txt"), "a\nb");
}

TEST_F(FileActions, SaveFileThatCannotEncodeKeepsTheOldContent) {
    put("keep.txt", "old\n");
    // The JSON value can hold the invalid byte, but dump() would throw on it, so this request must
    // not be printed. The text has to be encoded before the file is opened for writing, or the old
    // content would be lost.
    Json request{{"arg", {{"path", r("keep.txt")}, {"content", std::string("new\xFF")}}}};
    EXPECT_EQ(run_file_action("saveFile", request, PathStyle::Posix), (Json{{"result", "error"}}));
    EXPECT_EQ(get("keep.txt"), "old\n");
}

TEST_F(FileActions, SaveFileWithoutACreatableFolderEndsTheRequest) {
    auto save = [&](const std::string& path) {
        return run_file_action("saveFile", Json{{"arg", {{"path", path}, {"content", "x"}}}},
                               PathStyle::Posix);
    };
    // A bare name has no folder part to create, which ends the request instead of writing into the
    // current folder.
    EXPECT_THROW(save("bare.txt"), FileActionException);
    // A regular file stands where the folder would have to be, so creating the folder fails. This
    // also throws, whereas text that can't be encoded is answered with an error.
    put("file", "a file where a folder should be");
    EXPECT_THROW(save(r("file/sub/x.txt")), FileActionException);
}

TEST_F(FileActions, DelFileRemovesFilesOnly) {
    put("d.txt", "x");
    fs::create_directories(root_ / "folder");
    auto del = [&](const std::string& path) {
        return run_file_action("delFile", Json{{"arg", {{"path", path}}}}, PathStyle::Posix);
    };
    EXPECT_EQ(del(r("d.txt")), (Json{{"result", "success"}}));
    EXPECT_FALSE(fs::exists(root_ / "d.txt"));
    EXPECT_EQ(del(r("d.txt")), (Json{{"result", "error"}}));
    // The folder is empty, so a plain filesystem remove would delete it; the action has to check
    // that the path is a file first.
    EXPECT_EQ(del(r("folder")), (Json{{"result", "error"}}));
    EXPECT_TRUE(fs::exists(root_ / "folder"));
}

TEST_F(FileActions, ListFilesGivesPathRelpathAndType) {
    put("s/sub/x.txt", "x");
    put("s/top.txt", "t");
    put("s/.hidden/y.txt", "y");
    Json result = run_file_action("listFiles", Json{{"arg", {{"path", r("s")}}}}, PathStyle::Posix);
    // Compared in any order, since the order of directory entries is not defined. The hidden
    // folder is left out together with the file inside it, and the requested folder has no entry
    // of its own.
    EXPECT_THAT(result,
                ::testing::UnorderedElementsAre(
                    Json{{"path", r("s/sub")}, {"relpath", "sub"}, {"type", "dir"}},
                    Json{{"path", r("s/top.txt")}, {"relpath", "top.txt"}, {"type", "file"}},
                    Json{{"path", r("s/sub/x.txt")}, {"relpath", "sub/x.txt"}, {"type", "file"}}));

    // Windows forms the paths with backslashes below the folder text; relpath uses "/".
    Json win =
        run_file_action("listFiles", Json{{"arg", {{"path", r("s") + "\\"}}}}, PathStyle::Windows);
    EXPECT_THAT(
        win, ::testing::Contains(Json{
                 {"path", r("s") + "\\sub\\x.txt"}, {"relpath", "sub/x.txt"}, {"type", "file"}}));
}

// A malformed request throws for every action, including those that answer {"result": "error"} for
// a bad path. The cases cover absent members, wrong types, a list with one bad element, a "path"
// placed beside "arg" instead of in it, and a save without its content.
TEST_F(FileActions, MissingOrMistypedMembersEndTheRequest) {
    const std::pair<const char*, Json> cases[] = {
        {"listQuillet", Json::object()},
        {"listQuillet", Json{{"path", 5}}},
        {"listCsv", Json{{"path", "not a list"}}},
        {"listCsv", Json{{"path", {"ok", 3}}}},
        {"fetchFile", Json{{"path", nullptr}}},
        {"readFile", Json{{"path", "/tmp/x"}}},
        {"readFile", Json{{"arg", "/tmp/x"}}},
        {"saveFile", Json{{"arg", {{"path", "/tmp/x"}}}}},
        {"delFile", Json{{"arg", Json::object()}}},
        {"listFiles", Json{{"arg", {{"path", 1}}}}},
    };
    for (const auto& [action, request] : cases) {
        EXPECT_THROW(run_file_action(action, request, PathStyle::Posix), FileActionException)
            << action << " " << request.dump();
    }
}

// A NUL ends a path for the system calls: "important.txt\0.bak" must not reach
// "important.txt". Each action answers as it answers a bad path, and no file changes.
TEST_F(FileActions, APathWithANulCharacterIsRefusedAndTouchesNothing) {
    put("x/important.txt", "keep");
    // Built by length, because a literal "\0" appended as a C string would add nothing.
    const std::string nul(1, '\0');
    const std::string important = r("x/important.txt");
    auto arg = [](const std::string& path) { return Json{{"arg", {{"path", path}}}}; };
    EXPECT_EQ(run_file_action("delFile", arg(important + nul + ".bak"), PathStyle::Posix),
              (Json{{"result", "error"}}));
    EXPECT_EQ(run_file_action("readFile", arg(important + nul + ".script"), PathStyle::Posix),
              (Json{{"result", "error"}}));
    // A path cut at the NUL would put the new content into important.txt.
    EXPECT_EQ(
        run_file_action(
            "saveFile",
            Json{{"arg", {{"path", important + nul + "name.txt"}, {"content", "overwritten"}}}},
            PathStyle::Posix),
        (Json{{"result", "error"}}));
    EXPECT_EQ(run_file_action("listFiles", arg(r("x") + nul + "/.."), PathStyle::Posix),
              (Json{{"result", "error"}}));
    // These actions have no error answer for a refused path, so they throw.
    for (const char* action : {"listQuillet", "fetchFile"}) {
        EXPECT_THROW(run_file_action(action, Json{{"path", r("x") + nul + "y"}}, PathStyle::Posix),
                     FileActionException)
            << action;
    }
    EXPECT_THROW(run_file_action("listCsv", Json{{"path", {r("x") + nul}}}, PathStyle::Posix),
                 FileActionException);
    EXPECT_EQ(get("x/important.txt"), "keep");
    // One entry left means that no file was added under a shortened or altered name either.
    EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "x"), fs::directory_iterator()), 1);
}

TEST(FileActionTable, UnknownActionsGiveAnEmptyListAndTheTableCanBeExtended) {
    // An unknown name is no error: it gives the same empty list as a search that finds nothing.
    EXPECT_EQ(run_file_action("noSuchAction", Json::object()), Json::array());
    // Declared with plain auto, so this is a copy, and the entry added below does not reach the
    // table that run_file_action uses.
    auto table = orx::agent::file_action_table();
    table["download_asset"] = [](const Json& request, PathStyle) {
        return Json{{"status", request.at("folder")}};
    };
    EXPECT_EQ(orx::agent::run_action(table, "download_asset", Json{{"folder", "f"}}),
              (Json{{"status", "f"}}));
    EXPECT_TRUE(table.contains("listFiles"));
}

}  // namespace
