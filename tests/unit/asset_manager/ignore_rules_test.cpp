/*
 * Runs ignore patterns against real temporary folders and compares the files they select. One
 * shared tree holds hidden names, links and wildcard characters in names; a second, smaller one
 * uses the same name for files and folders at different depths. Tables pair a pattern and a path
 * style with the exact set of files expected. Further tests cover which files remain noticed, when
 * a bad pattern is reported, cancellation, and the text form, which is read line by line and
 * written back sorted. Patterns are checked when matching starts, not when rules are built or
 * read.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <stop_token>
#include <string>
#include <vector>

#include "asset_manager/common/ignore_rules.hpp"
#include "common/async/async_task.hpp"
#include "common/files/text_file.hpp"
#include "temp_dir.hpp"

namespace orx::asset_manager {
namespace {

namespace fs = std::filesystem;
using path_style::PathStyle;
using Names = std::set<std::string>;

// A suite folder with hidden names, a top-level file named like a results folder, links of
// every kind and names with wildcard characters.
class SuiteTree {
  public:
    SuiteTree() {
        for (const char* file :
             {".DS_Store", ".timestamp", "Results", "main.script", "X.suite/Results/r1.txt",
              "X.suite/Results/deep/r2.txt", "X.suite/code.script", "X.suite/.DS_Store",
              "Y/Results/r3.txt", "Y/.hidden/h.txt", "docs/readme.md", "docs/img/a.png",
              "data1.csv", "data2.csv", "data[1].csv", "data[.csv"}) {
            // Each file holds its own name as content; the parent folders come into being with it.
            dir.write(file, file);
        }
        // The link targets are relative to the root. Nothing is called "nowhere", so "broken"
        // leads to no file.
        fs::create_directory_symlink("docs", root() / "linkdir");
        fs::create_symlink("main.script", root() / "linkfile");
        fs::create_symlink("nowhere", root() / "broken");
    }
    const fs::path& root() const { return dir.path(); }

    // Works on the text of the paths alone. Resolving them on disk would turn linkdir into docs
    // and hide whether the link itself was selected.
    Names relative(const std::set<fs::path>& paths) const {
        Names names;
        for (const auto& p : paths)
            names.insert(p.lexically_relative(root()).generic_string());
        return names;
    }

    // Public so that a test can add files of its own to the tree.
    test::TempDir dir;
};

// Must match what SuiteTree creates: sixteen files and three links. Folders are not listed, since
// results name the files in them, and linkdir stands for itself without the content of docs.
const Names kEveryFile = {".DS_Store",
                          ".timestamp",
                          "Results",
                          "main.script",
                          "X.suite/Results/r1.txt",
                          "X.suite/Results/deep/r2.txt",
                          "X.suite/code.script",
                          "X.suite/.DS_Store",
                          "Y/Results/r3.txt",
                          "Y/.hidden/h.txt",
                          "docs/readme.md",
                          "docs/img/a.png",
                          "data1.csv",
                          "data2.csv",
                          "data[1].csv",
                          "data[.csv",
                          "linkdir",
                          "linkfile",
                          "broken"};

// One pattern and the exact set of files it selects, relative to the folder; an empty set means
// that it selects nothing and raises no error.
struct MatchCase {
    const char* pattern;
    Names ignored;
    PathStyle style = PathStyle::Posix;
};

TEST(IgnoreRules, PatternsSelectFromTheTopOfTheFolder) {
    SuiteTree tree;
    // A selected folder stands for all files below it. Brackets are a character class:
    // "data[1].csv" selects data1.csv and not the file with brackets in its name, while the
    // unclosed "data[.csv" is taken literally. Under Windows rules "*.SUITE\results" finds
    // nothing, because "results" has no wildcard and is looked up as it is spelled, but
    // "[r]ESULTS" is a wildcard and matches Results.
    const MatchCase cases[] = {
        {"Results/", {"Results"}},
        {"Results", {"Results"}},
        {".DS_Store", {".DS_Store"}},
        {"*.suite/Results/", {"X.suite/Results/r1.txt", "X.suite/Results/deep/r2.txt"}},
        {"**/Results",
         {"Results", "X.suite/Results/r1.txt", "X.suite/Results/deep/r2.txt", "Y/Results/r3.txt"}},
        {"**", kEveryFile},
        {"*", kEveryFile},
        {"./**/", kEveryFile},
        {"docs", {"docs/readme.md", "docs/img/a.png"}},
        {"docs/**", {"docs/readme.md", "docs/img/a.png"}},
        {"docs/*.md", {"docs/readme.md"}},
        {"*/img", {"docs/img/a.png"}},
        {"Y/*", {"Y/Results/r3.txt", "Y/.hidden/h.txt"}},
        {"*/.*", {"X.suite/.DS_Store", "Y/.hidden/h.txt"}},
        {"?ain.script", {"main.script"}},
        {"data[1].csv", {"data1.csv"}},
        {"data[!1].csv", {"data2.csv", "data[.csv"}},
        {"data[1-2].csv", {"data1.csv", "data2.csv"}},
        {"data[.csv", {"data[.csv"}},
        {"MAIN.script", {}},
        {"main.script/x", {}},
        // Links: selected themselves, never entered.
        {"linkdir", {"linkdir"}},
        {"linkdir/readme.md", {}},
        {"link*", {"linkdir", "linkfile"}},
        {"broken", {"broken"}},
        // Nothing above the folder is selected.
        {"../x", {}},
        {"docs/../main.script", {}},
        {"nothing/here", {}},
        // Windows rules: both separators, wildcards without case; names as the file system has
        // them (this one respects case).
        {"*.SUITE\\results", {}, PathStyle::Windows},
        {"*.SUITE\\[r]ESULTS",
         {"X.suite/Results/r1.txt", "X.suite/Results/deep/r2.txt"},
         PathStyle::Windows},
        {"DOCS/*.MD", {}, PathStyle::Windows},
        {"[d]ocs/*.MD", {"docs/readme.md"}, PathStyle::Windows},
        {"docs\\img", {}, PathStyle::Posix},
    };
    for (const auto& c : cases) {
        const IgnoreRules rules({c.pattern});
        EXPECT_EQ(tree.relative(rules.get_ignored_files(tree.root(), c.style)), c.ignored)
            << c.pattern;
    }
}

// The suite rules are anchored at the top, so X.suite/.DS_Store and Y/Results/r3.txt stay noticed
// although the same names are ignored higher up.
TEST(IgnoreRules, SuiteRulesLeaveOutMetadataResultsAndClutterAtTheTopOnly) {
    SuiteTree tree;
    tree.dir.write(".jir/index.json", "{}");
    tree.dir.write(".jirignore", ".jir/");
    const IgnoreRules rules = qrt_suite_ignore_rules();
    // The tree now has 21 entries: these 6 are ignored, 13 are noticed below, and linkdir and
    // broken are neither.
    EXPECT_EQ(tree.relative(rules.get_ignored_files(tree.root())),
              (Names{".jir/index.json", ".DS_Store", ".timestamp", "Results",
                     "X.suite/Results/r1.txt", "X.suite/Results/deep/r2.txt"}));
    // Noticed: regular files and links to files only; the ignore file is one of them.
    EXPECT_EQ(tree.relative(rules.get_noticed_files(tree.root())),
              (Names{".jirignore", "main.script", "X.suite/code.script", "X.suite/.DS_Store",
                     "Y/Results/r3.txt", "Y/.hidden/h.txt", "docs/readme.md", "docs/img/a.png",
                     "data1.csv", "data2.csv", "data[1].csv", "data[.csv", "linkfile"}));
    const auto all = detail::_get_all_files(tree.root());
    // Sixteen files from the tree, the two written above and linkfile make 19.
    EXPECT_EQ(all.size(), 19u);
    EXPECT_TRUE(all.contains(tree.root() / "linkfile"));
    EXPECT_FALSE(all.contains(tree.root() / "linkdir"));
    EXPECT_FALSE(all.contains(tree.root() / "broken"));
    EXPECT_FALSE(all.contains(tree.root() / "linkdir" / "readme.md"));
}

TEST(IgnoreRules, AFolderAloneAndTheFolderWithStarStarIgnoreTheSameFiles) {
    SuiteTree tree;
    for (const char* folder : {"X.suite", "Y", "docs"}) {
        const std::string name(folder);
        EXPECT_EQ(IgnoreRules({name}).get_ignored_files(tree.root()),
                  IgnoreRules({name + "/**"}).get_ignored_files(tree.root()))
            << folder;
    }
}

// "**" next to other components, "**" after "**", and names that are files at one depth and
// folders at another.
TEST(IgnoreRules, StarStarCombinationsSelectEveryDepthOnce) {
    test::TempDir dir;
    // "x" is a file at the top, in a and in a/b/c, but a folder in a/b and z/q, so one pattern has
    // to handle both kinds of match.
    for (const char* file : {"x", "a/x", "a/b/x/f", "a/b/c/x", "a/b/c/y", "z/y", "z/q/x/y"})
        dir.write(file, file);
    const Names every = {"x", "a/x", "a/b/x/f", "a/b/c/x", "a/b/c/y", "z/y", "z/q/x/y"};
    const MatchCase cases[] = {
        {"**/x", {"x", "a/x", "a/b/x/f", "a/b/c/x", "z/q/x/y"}},
        {"**/**/x", {"x", "a/x", "a/b/x/f", "a/b/c/x", "z/q/x/y"}},
        {"**/**/**/x", {"x", "a/x", "a/b/x/f", "a/b/c/x", "z/q/x/y"}},
        {"**/**", every},
        {"**/**/", every},
        {"a/**/x", {"a/x", "a/b/x/f", "a/b/c/x"}},
        {"a/**/**/c/*", {"a/b/c/x", "a/b/c/y"}},
        {"**/b/**/x", {"a/b/x/f", "a/b/c/x"}},
        {"**/x/**", {"a/b/x/f", "z/q/x/y"}},
        {"**/x/**/y", {"z/q/x/y"}},
        {"**/c/**/y", {"a/b/c/y"}},
        {"**/*/x", {"a/x", "a/b/x/f", "a/b/c/x", "z/q/x/y"}},
        {"*/**/y", {"a/b/c/y", "z/y", "z/q/x/y"}},
        {"**/**/**/y", {"a/b/c/y", "z/y", "z/q/x/y"}},
        {"**/x/f", {"a/b/x/f"}},
        {"**/nothing/**", {}},
        {"**/X", {}},
        {"**/**/X", {}, PathStyle::Posix},
        {"**\\**\\[X]", {"x", "a/x", "a/b/x/f", "a/b/c/x", "z/q/x/y"}, PathStyle::Windows},
    };
    for (const auto& c : cases) {
        const IgnoreRules rules({c.pattern});
        Names ignored;
        for (const auto& p : rules.get_ignored_files(dir.path(), c.style))
            ignored.insert(p.lexically_relative(dir.path()).generic_string());
        EXPECT_EQ(ignored, c.ignored) << c.pattern;
    }
}

TEST(IgnoreRules, MatchingStopsWhenAskedTo) {
    test::TempDir dir;
    std::string deep;
    // Fifty nested folders give the two "**" 51 ways to share the path to x between them.
    for (int depth = 0; depth < 50; ++depth)
        deep += "d/";
    dir.write(deep + "x", "x");
    const IgnoreRules rules({"**/**/x"});
    std::stop_source stop;
    // However many ways lead to x, it is one entry.
    EXPECT_EQ(rules.ignored_entries(dir.path(), PathStyle::Posix, stop.get_token())
                  .outermost_entries()
                  .size(),
              1u);
    // The token is already stopped when matching begins; the call throws instead of giving a
    // partial result.
    stop.request_stop();
    EXPECT_THROW(rules.ignored_entries(dir.path(), PathStyle::Posix, stop.get_token()),
                 TaskCancelled);
}

// A folder that does not exist counts as empty here, even for a pattern that selects everything. A
// path that leads to a file has no noticed files either.
TEST(IgnoreRules, AMissingFolderHasNoIgnoredAndNoNoticedFiles) {
    test::TempDir dir;
    const IgnoreRules rules({"**"});
    EXPECT_TRUE(rules.get_ignored_files(dir.path() / "missing").empty());
    EXPECT_TRUE(rules.get_noticed_files(dir.path() / "missing").empty());
    EXPECT_TRUE(detail::_get_all_files(dir.path() / "missing").empty());
    const auto file = dir.write("file.txt");
    EXPECT_TRUE(rules.get_noticed_files(file).empty());
}

TEST(IgnoreRules, InvalidPatternsFailTheMatchingNotTheReading) {
    SuiteTree tree;
    struct Case {
        std::string pattern;
        PathStyle style;
    };
    // Refused are patterns that are empty or only dots, start at a root, drive or share, join "**"
    // to other characters, or hold a NUL. The NUL cases give their length (11 + 1 + 2 = 14),
    // because the string would otherwise end at the NUL.
    const Case invalid[] = {
        {"", PathStyle::Posix},
        {"/Results", PathStyle::Posix},
        {".", PathStyle::Posix},
        {"././/", PathStyle::Posix},
        {"a/**b", PathStyle::Posix},
        {"**.txt", PathStyle::Posix},
        {"***", PathStyle::Posix},
        {std::string("main.script\0/x", 14), PathStyle::Posix},
        {std::string("\0", 1), PathStyle::Posix},
        {"\\Results", PathStyle::Windows},
        {"C:\\Results", PathStyle::Windows},
        {"C:Results", PathStyle::Windows},
        {"\\\\host\\share\\x", PathStyle::Windows},
    };
    for (const auto& c : invalid) {
        // A valid pattern stands beside the bad one, showing that a single bad pattern fails the
        // whole matching.
        const IgnoreRules rules({"Results/", c.pattern});
        EXPECT_THROW(rules.get_ignored_files(tree.root(), c.style), InvalidPatternError)
            << c.pattern;
        EXPECT_THROW(rules.get_noticed_files(tree.root(), c.style), InvalidPatternError)
            << c.pattern;
    }
    // The same texts are names on POSIX.
    for (const char* name : {"\\Results", "C:Results"})
        EXPECT_NO_THROW(IgnoreRules({name}).get_ignored_files(tree.root(), PathStyle::Posix));

    std::istringstream file(std::string("ok\na/**b\nx\0y\n", 13));
    const IgnoreRules read = IgnoreRules::read_jir_ignore(file);
    // Three lines from the text, the one with a NUL included, and ".jir/", which is part of every
    // rule set.
    EXPECT_EQ(read.patterns().size(), 4u);
    EXPECT_THROW(read.get_ignored_files(tree.root()), InvalidPatternError);
    // A NUL in the folder path never reaches the file system.
    EXPECT_THROW(IgnoreRules().get_noticed_files(std::string("/tmp\0/etc", 9)),
                 fs::filesystem_error);
}

TEST(IgnoreRules, ReadsPatternsAtEveryLineBoundary) {
    // Only a "#" in the first column starts a comment. "  # note" begins with spaces, so it is a
    // pattern, and it is trimmed afterwards.
    std::istringstream spec_example("Results/\n  # note\n# x\n\n.timestamp  ");
    EXPECT_EQ(IgnoreRules::read_jir_ignore(spec_example).patterns(),
              (std::set<std::string>{"Results/", "# note", ".timestamp", ".jir/"}));

    // CR LF, CR, VT, FF, 1C-1E, NEL, LINE and PARAGRAPH SEPARATOR; white space of any script
    // trimmed (ideographic space, no-break space, tab); a byte-order mark kept.
    std::istringstream boundaries(
        "\xEF\xBB\xBF"
        "a\r\nb\rc\vd\fe\x1c"
        "f\x1dg\x1eh\xC2\x85i\xE2\x80\xA8j\xE2\x80\xA9\xE3\x80\x80k\xC2\xA0\t\r\n \x1f\r\n#c\r\n");
    // The literals are split after "\x1c" and the byte-order mark, because a hex escape would
    // swallow a following "f" or "a" as another digit.
    EXPECT_EQ(IgnoreRules::read_jir_ignore(boundaries).patterns(),
              (std::set<std::string>{"\xEF\xBB\xBF"  // NOLINT(bugprone-suspicious-missing-comma)
                                     "a",
                                     "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", ".jir/"}));

    // A lone E9 byte is not valid UTF-8. Unlike a bad pattern, this already fails the reading.
    std::istringstream latin1("caf\xE9");
    EXPECT_THROW(IgnoreRules::read_jir_ignore(latin1), text_file::TextEncodingError);
}

TEST(IgnoreRules, WritesSortedPatternsWithoutAFinalLineEnd) {
    std::ostringstream suite;
    qrt_suite_ignore_rules().write_jir_ignore(suite);
    // Sorted by byte value: "*" comes before ".", and "." before "R".
    EXPECT_EQ(suite.str(), "*.suite/Results/\n.DS_Store\n.jir/\n.timestamp\nResults/");
    std::ostringstream empty;
    IgnoreRules().write_jir_ignore(empty);
    EXPECT_EQ(empty.str(), ".jir/");

    std::istringstream back(suite.str());
    EXPECT_EQ(IgnoreRules::read_jir_ignore(back), qrt_suite_ignore_rules());

    // A pattern that begins with "#" must not come back as a comment.
    const IgnoreRules hashed({"# note", "#"});
    std::ostringstream with_hash;
    hashed.write_jir_ignore(with_hash);
    // The leading space takes "#" out of the first column, so the reader sees a pattern, and its
    // trimming removes the space again.
    EXPECT_EQ(with_hash.str(), " #\n # note\n.jir/");
    std::istringstream hashed_back(with_hash.str());
    EXPECT_EQ(IgnoreRules::read_jir_ignore(hashed_back), hashed);
    EXPECT_EQ(IgnoreRules().str(), "IgnoreRules<1 pattern>");
    // ".jir/" is there anyway and the second "a" is a duplicate, so three arguments give two
    // patterns.
    EXPECT_EQ(IgnoreRules({".jir/", "a", "a"}).str(), "IgnoreRules<2 patterns>");
    EXPECT_EQ(qrt_suite_ignore_rules().str(), "IgnoreRules<5 patterns>");
}

TEST(IgnoreRules, EverythingUnderAnIgnoredFolderIsIgnoredEvenWhatCannotBeReadAsAFile) {
    SuiteTree tree;
    // Opening a pipe to read it would wait for a writer, so the ignored files have to be listed
    // without opening them.
    ASSERT_EQ(::mkfifo((tree.root() / "X.suite/Results/pipe").c_str(), 0600), 0);
    fs::create_symlink("gone", tree.root() / "X.suite/Results/dangling");
    fs::create_directory_symlink("/", tree.root() / "X.suite/Results/machine");
    const auto ignored = tree.relative(qrt_suite_ignore_rules().get_ignored_files(tree.root()));
    for (const char* name : {"X.suite/Results/pipe", "X.suite/Results/dangling",
                             "X.suite/Results/machine", "X.suite/Results/r1.txt"}) {
        EXPECT_TRUE(ignored.contains(name)) << name;
    }
    // The link to the root of the machine is not walked.
    EXPECT_EQ(ignored.size(), 8u);
}

}  // namespace
}  // namespace orx::asset_manager
