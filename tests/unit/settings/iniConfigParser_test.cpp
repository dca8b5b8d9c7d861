/*
 * Checks the .ini reader: which text it accepts, how it joins continued lines, and how ${key} and
 * ${section:key} references are expanded. Reading and expanding are separate steps, so malformed
 * lines fail in read_string or read_ini_file, while a bad reference fails only when a value that
 * uses it is fetched. Most tests build a parser from literal text with parse(), and the file tests
 * use the fixtures folder or a temporary one. The marker s3cret stands where a value could leak,
 * and error messages are searched to show that it did not.
 */
#include "settings/iniConfigParser.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include "temp_dir.hpp"

namespace {

using orx::agent::IniConfigParser;
namespace fs = std::filesystem;

// ORX_FIXTURES_DIR has to be defined by the build as a path to the test fixtures.
const fs::path kFixtures = fs::path(ORX_FIXTURES_DIR) / "ini";

IniConfigParser parse(const std::string& text) {
    IniConfigParser parser;
    parser.read_string(text);
    return parser;
}

TEST(IniConfigParser, ReadsTheWholeDialectFromAFile) {
    IniConfigParser ini;
    ini.read_ini_file(kFixtures / "dialect.ini");
    EXPECT_EQ(ini.sections(), (std::vector<std::string>{"Main Section", "other"}));
    // DEFAULT is no section of its own: it is missing from sections() and has_section, though
    // get() accepts its name.
    EXPECT_FALSE(ini.has_section("DEFAULT"));
    EXPECT_FALSE(ini.has_section("main section"));  // section names keep their case

    // DEFAULT entries come first, overridden values in place; keys in lower case.
    IniConfigParser::Items expected = {
        {"base", "orx.example.test"},
        {"scheme", "http"},
        {"host_url", "http://orx.example.test:8443"},
        {"env_id", "env # not a comment: this belongs to the value"},
        {"colon", "a:b = c"},
        {"description", "first line\nsecond line\n\nafter a blank line"},
        {"empty", ""},
        {"dollars", "costs $5 and ${literal}"},
    };
    EXPECT_EQ(ini.get_config_items_by_section("Main Section"), expected);

    // The key is given in upper case and still found, because keys are compared in lower case.
    EXPECT_EQ(ini.get("other", "FROM_MAIN"), "env # not a comment: this belongs to the value");
    EXPECT_EQ(ini.get("other", "from_default"), "orx.example.test");
    // A referenced value is interpolated in its own section: ${scheme} there is "http".
    EXPECT_EQ(ini.get("other", "nested"),
              "env # not a comment: this belongs to the value|http://orx.example.test:8443");
    EXPECT_EQ(ini.get("other", "scheme"), "https");
}

TEST(IniConfigParser, AcceptsEveryLineEnding) {
    // A line may end in \r\n, a lone \r or \n. The indented "more" continues a and is joined to it
    // with \n, whatever ending the file used.
    auto ini = parse("[s]\r\na = 1\r\n  more\rb: 2\n");
    EXPECT_EQ(ini.get("s", "a"), "1\nmore");
    EXPECT_EQ(ini.get("s", "b"), "2");
}

TEST(IniConfigParser, ContinuationNeedsDeeperIndentThanItsKey) {
    // b has the same indent as a, so it starts a new key. "c = 3" is indented deeper than b, so it
    // becomes part of b's value and no key c exists.
    auto ini = parse("[s]\n  a = 1\n  b = 2\n    c = 3\n\n\n");
    EXPECT_EQ(ini.get("s", "a"), "1");
    EXPECT_EQ(ini.get("s", "b"), "2\nc = 3");  // trailing blank lines dropped
    EXPECT_THROW(ini.get("s", "c"), orx::agent::IniNoOptionError);
}

struct BadText {
    const char* name;
    const char* text;
    // Only a part of the message is matched, so the wording around it may change without breaking
    // a case.
    const char* message_part;
};

class IniConfigParserRejects : public testing::TestWithParam<BadText> {};

TEST_P(IniConfigParserRejects, MalformedText) {
    IniConfigParser parser;
    try {
        parser.read_string(GetParam().text, "settings.ini");
        FAIL() << "accepted " << GetParam().text;
    } catch (const orx::agent::IniConfigError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().message_part), std::string::npos)
            << e.what();
        // The message is likely to be logged, so it must not repeat text from the offending line.
        EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos) << e.what();
    }
}

// The case name becomes part of the test name, so it must be unique and hold only letters and
// digits. A second [DEFAULT] header is accepted and only the repeated key in it is refused, while
// a second [a] is an error in itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniConfigParserRejects,
    testing::Values(
        BadText{"DuplicateSection", "[a]\nx=1\n[b]\n[a]\n",
                "[line  4]: section 'a' already exists"},
        BadText{"DuplicateKeyAnyCase", "[a]\nKey = 1\nkey = 2\n",
                "[line  3]: option 'key' in section 'a' already exists"},
        BadText{"DuplicateDefaultKey", "[DEFAULT]\nk=1\n[DEFAULT]\nk=2\n",
                "option 'k' in section 'DEFAULT' already exists"},
        BadText{"KeyWithoutValue", "[a]\nx = 1\nagent_client_secret s3cret\n",
                "[line  3]: entry without a key and a value"},
        BadText{"EmptyKey", "[a]\n= s3cret\n", "Source contains parsing errors: 'settings.ini'"},
        BadText{"EntryBeforeSection", "x = s3cret\n[a]\n", "File contains no section headers"},
        BadText{"NotUtf8", "[a]\nx = \xff\xfe\n", "not UTF-8 text"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(IniConfigParser, ReportsEveryBadLineAtOnce) {
    try {
        parse("[a]\nfirst\nok = 1\nsecond\n");
        FAIL();
    } catch (const orx::agent::IniParsingError& e) {
        std::string text = e.what();
        EXPECT_NE(text.find("[line  2]"), std::string::npos) << text;
        EXPECT_NE(text.find("[line  4]"), std::string::npos) << text;
    }
}

TEST(IniConfigParser, ReferenceErrorsAppearWhenTheValueIsRead) {
    // Reading succeeds; only the values that hold a bad reference fail, and without their text.
    auto ini = parse(
        "[a]\n"
        "good = fine\n"
        "missing = s3cret ${nope}\n"
        "other_section = ${nowhere:key}\n"
        "other_key = ${b:nope}\n"
        "lone_dollar = s3cret $x\n"
        "unclosed = ${good\n"
        "empty_ref = ${}\n"
        "two_colons = ${b:c:d}\n"
        "[b]\n"
        "k = v\n");
    EXPECT_EQ(ini.get("a", "good"), "fine");
    // These references are well formed but point at a missing key or section. The message has to
    // name the option that holds the reference.
    for (const char* key : {"missing", "other_section", "other_key"}) {
        try {
            ini.get("a", key);
            ADD_FAILURE() << key;
        } catch (const orx::agent::IniInterpolationError& e) {
            std::string text = e.what();
            EXPECT_NE(text.find("Bad value substitution: option '" + std::string(key) +
                                "' in section 'a'"),
                      std::string::npos)
                << text;
            EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
        }
    }
    // These are syntax errors: a $ without a brace, an open brace, an empty reference and one with
    // two colons.
    for (const char* key : {"lone_dollar", "unclosed", "empty_ref", "two_colons"}) {
        EXPECT_THROW(ini.get("a", key), orx::agent::IniInterpolationError) << key;
    }
    // Fetching a whole section expands each value in it, so one bad reference fails the entire
    // call.
    EXPECT_THROW(ini.get_config_items_by_section("a"), orx::agent::IniInterpolationError);
    EXPECT_NO_THROW(ini.get_config_items_by_section("b"));
}

// With 2 references the text is k0 = ${k1}, k1 = ${k2}, k2 = end.
std::string reference_chain(int references) {
    // k0 -> k1 -> ... -> k<references>, which holds a plain value.
    std::string text = "[s]\n";
    for (int i = 0; i < references; ++i) {
        text += "k" + std::to_string(i) + " = ${k" + std::to_string(i + 1) + "}\n";
    }
    return text + "k" + std::to_string(references) + " = end\n";
}

TEST(IniConfigParser, ReferencesNestTenLevelsDeep) {
    EXPECT_EQ(parse(reference_chain(10)).get("s", "k0"), "end");
    EXPECT_THROW(parse(reference_chain(11)).get("s", "k0"), orx::agent::IniInterpolationError);
    // A value that refers to itself ends at the same depth limit, so endless recursion cannot
    // occur.
    try {
        parse("[s]\na = x${a}\n").get("s", "a");
        FAIL();
    } catch (const orx::agent::IniInterpolationError& e) {
        EXPECT_NE(std::string(e.what()).find("Recursion limit exceeded"), std::string::npos);
    }
}

// Eight references a level, ten levels: about 550 bytes that would expand to 8^10 copies.
std::string exponential_references(const std::string& leaf) {
    std::string text = "[s]\n";
    // Each of k0 to k8 refers eight times to the next key, and k9 holds the leaf. The depth stays
    // within ten levels, so the nesting limit does not stop it.
    for (int level = 0; level < 9; ++level) {
        text += "k" + std::to_string(level) + " = ";
        for (int i = 0; i < 8; ++i)
            text += "${k" + std::to_string(level + 1) + "}";
        text += "\n";
    }
    return text + "k9 = " + leaf + "\n";
}

TEST(IniConfigParser, AnExpansionBeyondItsBoundsIsAnInterpolationError) {
    // An empty leaf never adds a byte, so only the bound on the number of references can end that
    // expansion.
    for (const std::string leaf : {"x", ""}) {  // growing, and growing in work only
        const IniConfigParser ini = parse(exponential_references(leaf));
        try {
            ini.get("s", "k0");
            FAIL() << "expanded '" << leaf << "'";
        } catch (const orx::agent::IniInterpolationError& e) {
            EXPECT_NE(std::string(e.what()).find("Value substitution too large"),
                      std::string::npos);
        }
        EXPECT_THROW(ini.get_config_items_by_section("s"), orx::agent::IniInterpolationError);
    }
    // Below the bound, the same shape expands.
    EXPECT_EQ(parse(exponential_references("x")).get("s", "k6").size(), 8u * 8u * 8u);
}

// The bounds of limits.hpp, at their edge: a value may expand to exactly the byte bound and use
// exactly the reference bound, and not one more.
TEST(IniConfigParser, TheExpansionBoundsHoldToTheByteAndTheReference) {
    using orx::agent::limits::kIniMaxInterpolatedBytes;
    using orx::agent::limits::kIniMaxInterpolationReferences;
    // Two halves make up the whole bound only while it is even. An odd bound would leave sized(0)
    // one byte short.
    const std::string half(kIniMaxInterpolatedBytes / 2, 'x');
    const auto sized = [&](size_t extra) {
        return parse("[s]\nh = " + half + "\nv = ${h}${h}" + std::string(extra, 'y') + "\n");
    };
    EXPECT_EQ(sized(0).get("s", "v").size(), kIniMaxInterpolatedBytes);
    EXPECT_THROW(sized(1).get("s", "v"), orx::agent::IniInterpolationError);

    // e is empty, so each reference counts towards the reference bound and adds nothing to the
    // byte bound.
    const auto referring = [&](size_t references) {
        std::string text = "[s]\ne =\nv = ";
        for (size_t i = 0; i < references; ++i)
            text += "${e}";
        return parse(text + "\n");
    };
    EXPECT_EQ(referring(kIniMaxInterpolationReferences).get("s", "v"), "");
    EXPECT_THROW(referring(kIniMaxInterpolationReferences + 1).get("s", "v"),
                 orx::agent::IniInterpolationError);
}

TEST(IniConfigParser, UnknownSectionsAndKeysAreErrors) {
    auto ini = parse("[DEFAULT]\nd = 1\n[a]\nx = 1\n");
    EXPECT_THROW(ini.get_config_items_by_section("b"), orx::agent::IniNoSectionError);
    EXPECT_THROW(ini.get("a", "y"), orx::agent::IniNoOptionError);
    EXPECT_EQ(ini.get("a", "d"), "1");
    EXPECT_EQ(ini.get("DEFAULT", "d"), "1");
}

// A missing path and a folder are passed over without an error, and the parser stays empty.
TEST(IniConfigParser, OnlyReadsExistingRegularFiles) {
    IniConfigParser ini;
    ini.read_ini_file(kFixtures / "no-such-file.ini");
    ini.read_ini_file(kFixtures);  // a folder
    EXPECT_TRUE(ini.sections().empty());
}

TEST(IniConfigParser, UnreadableFileIsAnError) {
    // Root can read a file of any mode, so the expected failure would not occur.
    if (geteuid() == 0)
        GTEST_SKIP() << "file permissions do not bind root";
    orx::test::TempDir dir("orx-ini");
    const fs::path path = dir / "settings.ini";
    std::ofstream(path) << "[a]\nx = 1\n";
    fs::permissions(path, fs::perms::none);
    IniConfigParser ini;
    EXPECT_THROW(ini.read_ini_file(path), orx::agent::IniReadError);
    // Deleting needs write permission on the folder, not on the file, so this works although the
    // file has no permissions left.
    fs::remove(path);
}

}  // namespace
