/*
 * Checks path handling that works on text alone, with the style passed to each call, so the
 * Windows rules can be tested on any system. Most tests compare literal inputs with literal
 * results for splitting, joining, case folding, normalizing and relative paths. The last one asks
 * whether a name, once joined to a folder, still means an entry directly inside it.
 */
#include "common/files/path_style.hpp"

#include <gtest/gtest.h>

namespace {

using orx::path_style::PathStyle;
namespace ps = orx::path_style;

struct SplitCase {
    PathStyle style;
    const char* path;
    const char* head;
    const char* tail;
};

TEST(PathStyle, SplitsAtTheLastSeparatorOfTheStyle) {
    // Separators between head and tail are dropped, so "a//b" gives "a" and "b", but a head made
    // only of separators is kept, as in "//x". The Windows style splits at both slashes and counts
    // a drive or a \\host\share root as part of the head, which leaves the tail of a bare share
    // empty.
    const SplitCase cases[] = {
        {PathStyle::Posix, "/a/b/c.png", "/a/b", "c.png"},
        {PathStyle::Posix, "a//b", "a", "b"},
        {PathStyle::Posix, "/x", "/", "x"},
        {PathStyle::Posix, "//x", "//", "x"},
        {PathStyle::Posix, "a/b/", "a/b", ""},
        {PathStyle::Posix, "x.png", "", "x.png"},
        {PathStyle::Posix, "a\\b.png", "", "a\\b.png"},
        {PathStyle::Windows, "a\\b.png", "a", "b.png"},
        {PathStyle::Windows, "C:\\Suites\\Demo/x.png", "C:\\Suites\\Demo", "x.png"},
        {PathStyle::Windows, "C:\\x.png", "C:\\", "x.png"},
        {PathStyle::Windows, "C:x.png", "C:", "x.png"},
        {PathStyle::Windows, "\\\\host\\share\\x.png", "\\\\host\\share\\", "x.png"},
        {PathStyle::Windows, "\\\\host\\share", "\\\\host\\share", ""},
    };
    for (const auto& c : cases) {
        auto split = ps::split(c.path, c.style);
        EXPECT_EQ(split.head, c.head) << c.path;
        EXPECT_EQ(split.tail, c.tail) << c.path;
    }
}

TEST(PathStyle, JoinsWithTheStyleSeparatorOnlyWhereNeeded) {
    EXPECT_EQ(ps::join("/a", "b", PathStyle::Posix), "/a/b");
    EXPECT_EQ(ps::join("/a/", "b", PathStyle::Posix), "/a/b");
    EXPECT_EQ(ps::join("", "b", PathStyle::Posix), "b");
    // An empty second part still adds the separator.
    EXPECT_EQ(ps::join("/a", "", PathStyle::Posix), "/a/");
    // A second part that starts at the root replaces the first.
    EXPECT_EQ(ps::join("/a", "/b", PathStyle::Posix), "/b");
    // Only the added separator follows the style; those already in the path are left alone.
    EXPECT_EQ(ps::join("C:/data", "b", PathStyle::Windows), "C:/data\\b");
    // "C:b" is relative to the current folder of the drive. A separator here would turn it into
    // "C:\b", which is a different path.
    EXPECT_EQ(ps::join("C:", "b", PathStyle::Windows), "C:b");
    EXPECT_EQ(ps::join("a\\", "b", PathStyle::Windows), "a\\b");
    EXPECT_EQ(ps::join("My Suite_2024", "x.png", PathStyle::Windows), "My Suite_2024\\x.png");
}

TEST(PathStyle, FoldsCaseOnlyForWindows) {
    EXPECT_EQ(ps::fold_case("Ab.CSV", PathStyle::Posix), "Ab.CSV");
    EXPECT_EQ(ps::fold_case("Ab.CSV", PathStyle::Windows), "ab.csv");
}

TEST(PathStyle, NormalizesLexically) {
    struct Case {
        PathStyle style;
        const char* path;
        const char* normalized;
    };
    // A ".." removes the part before it. In "a/b/../../.." the first two remove b and a, and the
    // third has nothing left to remove and stays. Directly after a root it is dropped, so
    // "/../a/.." ends as "/". "C:x" must not gain a root, and in the Posix style a backslash is an
    // ordinary character.
    const Case cases[] = {
        {PathStyle::Posix, "a//b/./c/", "a/b/c"},
        {PathStyle::Posix, "a/b/../../..", ".."},
        {PathStyle::Posix, "../a/./../b", "../b"},
        {PathStyle::Posix, "/../a/..", "/"},
        {PathStyle::Posix, "", "."},
        {PathStyle::Posix, "./.", "."},
        {PathStyle::Posix, "a\\..\\b", "a\\..\\b"},
        {PathStyle::Windows, "a/b\\..\\c", "a\\c"},
        {PathStyle::Windows, "C:/x/../..\\y", "C:\\y"},
        {PathStyle::Windows, "C:x/./y", "C:x\\y"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ps::normalize(c.path, c.style), c.normalized) << c.path;
}

TEST(PathStyle, RelativePathsAreLexical) {
    EXPECT_EQ(ps::relative("/s/a/b.script", "/s", PathStyle::Posix), "a/b.script");
    EXPECT_EQ(ps::relative("/s//a/./b.script", "/s/", PathStyle::Posix), "a/b.script");
    // The result climbs out of "/s/a" first, hence the "..".
    EXPECT_EQ(ps::relative("/s/x", "/s/a", PathStyle::Posix), "../x");
    // The Windows style ignores case and the kind of slash when it compares, so "C:\S" and "c:/s"
    // are the same folder.
    EXPECT_EQ(ps::relative("C:\\S\\a\\b", "c:/s", PathStyle::Windows), "a\\b");
    EXPECT_EQ(ps::relative("/s", "/s", PathStyle::Posix), ".");
}

// An asset name from a service is joined to the assets folder; the join must stay directly
// inside it, also where a drive or root in the name would replace the folder.
TEST(PathStyle, NamesAnEntryInsideOnlyWhenTheJoinStaysInTheFolder) {
    struct Case {
        PathStyle style;
        const char* folder;
        const char* name;
        bool inside;
    };
    // On Windows even "C:x" is refused, although its drive is that of the folder. The names "."
    // and "" are refused because they mean the folder itself, and ".." because it leaves it.
    const Case cases[] = {
        {PathStyle::Windows, "C:\\assets", "Docs", true},
        {PathStyle::Windows, "C:\\assets\\", "Docs", true},
        {PathStyle::Windows, "C:\\assets", "D:x", false},
        {PathStyle::Windows, "C:\\assets", "C:x", false},
        {PathStyle::Windows, "C:\\assets", "D:", false},
        {PathStyle::Windows, "C:\\assets", "\\x", false},
        {PathStyle::Windows, "C:\\assets", "/x", false},
        {PathStyle::Windows, "C:\\assets", "\\\\host\\share", false},
        {PathStyle::Windows, "C:\\assets", "a\\b", false},
        {PathStyle::Windows, "C:\\assets", "a/b", false},
        {PathStyle::Windows, "C:\\assets", "..", false},
        {PathStyle::Windows, "C:\\assets", ".", false},
        {PathStyle::Windows, "C:\\assets", "", false},
        {PathStyle::Posix, "/srv/assets", "Docs", true},
        {PathStyle::Posix, "/srv/assets", "D:x", true},  // a plain name there
        {PathStyle::Posix, "/srv/assets", "a\\b", true},
        {PathStyle::Posix, "/srv/assets", "a/b", false},
        {PathStyle::Posix, "/srv/assets", "/x", false},
        {PathStyle::Posix, "/srv/assets", "..", false},
        {PathStyle::Posix, "relative", "Docs", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ps::names_entry_inside(c.folder, c.name, c.style), c.inside)
            << c.folder << " + " << c.name;
    }
    // Checked apart from the table, whose const char* names would end at the NUL. System calls
    // also stop there and would open "a" instead of the name that was checked.
    EXPECT_FALSE(
        ps::names_entry_inside("/srv/assets", std::string_view("a\0b", 3), PathStyle::Posix));
}

}  // namespace
