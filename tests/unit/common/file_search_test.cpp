#include "common/files/file_search.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace fsr = orx::file_search;
using orx::path_style::PathStyle;
using ::testing::UnorderedElementsAreArray;

// root/
//   a.script  B.Script  .hidden.script  data.csv  DATA2.CSV
//   .hiddendir/x.script
//   dir.script/                 a folder with a file pattern's name
//   sub1/c.script  sub1/deep/d.script  sub1/deep/.h/y.script
//   sub1/back -> ..             a link back up
//   sub2/e.script
//   link -> sub2                a link to a folder
//   brack/g.csv  br[a]ck/f.csv
class FileSearch : public ::testing::Test {
  protected:
    void SetUp() override {
        temp_ = std::make_unique<orx::test::TempDir>("orx-file-search");
        root_ = temp_->path();
        for (const char* d :
             {".hiddendir", "dir.script", "sub1/deep/.h", "sub2", "brack", "br[a]ck"}) {
            fs::create_directories(root_ / d);
        }
        for (const char* f :
             {"a.script", "B.Script", ".hidden.script", "data.csv", "DATA2.CSV",
              ".hiddendir/x.script", "sub1/c.script", "sub1/deep/d.script", "sub1/deep/.h/y.script",
              "sub2/e.script", "brack/g.csv", "br[a]ck/f.csv"}) {
            std::ofstream(root_ / f) << f;
        }
        fs::create_directory_symlink("..", root_ / "sub1" / "back");
        fs::create_directory_symlink("sub2", root_ / "link");
    }
    void TearDown() override { temp_.reset(); }

    std::string r(const std::string& rel) const { return root_.string() + "/" + rel; }
    std::vector<std::string> rs(std::initializer_list<const char*> rels) const {
        std::vector<std::string> out;
        for (const char* rel : rels)
            out.push_back(r(rel));
        return out;
    }

    std::unique_ptr<orx::test::TempDir> temp_;
    fs::path root_;
};

TEST_F(FileSearch, RecursiveSearchSkipsHiddenNamesAndFollowsLinksWithoutLooping) {
    auto found = fsr::search(r("**/*.script"), true, PathStyle::Posix);
    EXPECT_THAT(found, UnorderedElementsAreArray(
                           rs({"a.script", "dir.script", "sub1/c.script", "sub1/deep/d.script",
                               "sub2/e.script", "link/e.script"})));
}

TEST_F(FileSearch, RecursiveSearchTakesEachFolderBeforeItsSubfoldersDepthFirst) {
    auto found = fsr::search(r("**/*.script"), true, PathStyle::Posix);
    auto pos = [&](const char* rel) {
        return std::find(found.begin(), found.end(), r(rel)) - found.begin();
    };
    // The searched folder's own files come first, whatever order the folders are listed in.
    EXPECT_LT(pos("a.script"), pos("sub1/c.script"));
    EXPECT_LT(pos("a.script"), pos("sub2/e.script"));
    EXPECT_LT(pos("a.script"), pos("link/e.script"));
    // sub1 and everything below it form one block.
    EXPECT_EQ(pos("sub1/deep/d.script"), pos("sub1/c.script") + 1);
}

TEST_F(FileSearch, ListingEverythingBelowAFolderNamesTheLinkBackUpButDoesNotEnterIt) {
    auto found = fsr::search(r("**/*"), true, PathStyle::Posix);
    EXPECT_THAT(found, UnorderedElementsAreArray(
                           rs({"a.script", "B.Script", "data.csv", "DATA2.CSV", "dir.script",
                               "sub1", "sub2", "link", "brack", "br[a]ck", "sub1/c.script",
                               "sub1/deep", "sub1/back", "sub1/deep/d.script", "sub2/e.script",
                               "link/e.script", "brack/g.csv", "br[a]ck/f.csv"})));
}

TEST_F(FileSearch, SingleFolderPatternsAndLiteralNames) {
    EXPECT_THAT(fsr::search(r("*.csv"), true, PathStyle::Posix),
                UnorderedElementsAreArray(rs({"data.csv"})));
    EXPECT_THAT(fsr::search(r(".*.script"), true, PathStyle::Posix),
                UnorderedElementsAreArray(rs({".hidden.script"})));
    EXPECT_THAT(fsr::search(r(".hidden.script"), true, PathStyle::Posix),
                UnorderedElementsAreArray(rs({".hidden.script"})));
    EXPECT_TRUE(fsr::search(r("nothing.csv"), true, PathStyle::Posix).empty());
    // Without recursion "**" is one level of "*".
    EXPECT_THAT(fsr::search(r("**/*.script"), false, PathStyle::Posix),
                UnorderedElementsAreArray(rs({"sub1/c.script", "sub2/e.script", "link/e.script"})));
    // Wildcards in the folder text are wildcards too: br[a]ck names "brack".
    EXPECT_THAT(fsr::search(r("br[a]ck/*.csv"), true, PathStyle::Posix),
                UnorderedElementsAreArray(rs({"brack/g.csv"})));
    EXPECT_THAT(fsr::search(r("su?[0-9]/*.script"), true, PathStyle::Posix),
                UnorderedElementsAreArray(rs({"sub1/c.script", "sub2/e.script"})));
}

TEST_F(FileSearch, WindowsStyleMatchesWithoutCaseAndJoinsWithBackslashes) {
    const std::string root = root_.string();
    EXPECT_THAT(fsr::search(r("*.csv"), true, PathStyle::Windows),
                UnorderedElementsAreArray({root + "\\data.csv", root + "\\DATA2.CSV"}));
    EXPECT_THAT(
        fsr::search(r("**/*.SCRIPT"), true, PathStyle::Windows),
        UnorderedElementsAreArray({root + "\\a.script", root + "\\B.Script", root + "\\dir.script",
                                   root + "\\sub1\\c.script", root + "\\sub1\\deep\\d.script",
                                   root + "\\sub2\\e.script", root + "\\link\\e.script"}));
    // A literal folder name is left to the file system, which here respects case.
    EXPECT_TRUE(fsr::search(r("SUB1/*.script"), true, PathStyle::Windows).empty());
}

TEST(MatchName, FollowsTheWildcardRules) {
    struct Case {
        const char* name;
        const char* pattern;
        bool posix;
        bool windows;
    };
    const Case cases[] = {
        {"a.script", "*.script", true, true},
        {"A.SCRIPT", "*.script", false, true},
        {"a.scripts", "*.script", false, false},
        {"ab", "a?", true, true},
        {"a", "a?", false, false},
        {"\xC3\xA9x", "?x", true, true},  // "?" is one character, not one byte
        {"b", "[abc]", true, true},
        {"d", "[!abc]", true, true},
        {"a", "[!abc]", false, false},
        {"]", "[]]", true, true},
        {"-", "[a-]", true, true},
        {"m", "[a-z]", true, true},
        {"M", "[a-z]", false, true},
        {"[x", "[x", true, true},  // no closing bracket: literal
        {"axxbyyc", "a*b*c", true, true},
        {"", "*", true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fsr::match_name(c.name, c.pattern, PathStyle::Posix), c.posix)
            << c.name << " ~ " << c.pattern;
        EXPECT_EQ(fsr::match_name(c.name, c.pattern, PathStyle::Windows), c.windows)
            << c.name << " ~ " << c.pattern;
    }
}

}  // namespace
