#include <gtest/gtest.h>

#include <stdexcept>

#include "asset_manager/client/rest/exceptions.hpp"
#include "asset_manager/client/suite_info/read_write_suite_info.hpp"
#include "asset_manager/client/suite_info/suite_info_modifier.hpp"
#include "asset_manager/client/suite_info/suite_info_utils.hpp"
#include "common/files/text_file.hpp"
#include "fixture_files.hpp"
#include "temp_dir.hpp"

namespace orx::asset_manager {
namespace {

using path_style::PathStyle;

const std::string kBom = "\xEF\xBB\xBF";

// The message of what reading the text as a SuiteInfo file raises, or "" when it loads.
std::string load_failure(const std::string& bytes) {
    try {
        ReadWriteSuiteInfo::parse(bytes, "/suites/A.suite/SuiteInfo");
    } catch (const UnableToLoadSuiteInfoException& e) {
        return e.what();
    }
    return "";
}

TEST(ReadWriteSuiteInfo, ReadsAnEngineWrittenFile) {
    const SuiteInfoDict dict = ReadWriteSuiteInfo::parse(
        test::fixture("suite_info/Regression.SuiteInfo"), "Regression.SuiteInfo");
    ASSERT_EQ(dict.size(), 6u);
    EXPECT_EQ(dict.entries()[0].first, "helperSuitesInfo");
    EXPECT_EQ(*dict.find("helpedSuitesInfo"), "()");
    EXPECT_EQ(*dict.find("scriptSettings"),
              "{\n\t\tdefaultTimeout = 30;\n\t\timageSearchTolerance = \"0.95\";\n\t}");
    EXPECT_EQ(*dict.find("lastOpenedScript"), "\"main\"");
    EXPECT_EQ(*dict.find("comment"), R"("He said \"hi; there\"")");
    EXPECT_EQ(*dict.find("title"), "\"R\xC3\xA9gression \xE2\x80\x94 nightly\"");
    SuiteInfoDict copy = dict;
    SuiteInfoModifier modifier(copy);
    EXPECT_EQ(
        modifier.get_helper_suites(),
        (std::vector<std::string>{"../Shared/Common.suite", R"(C:\Suites\Login Helpers.suite)"}));
    EXPECT_TRUE(modifier.get_helped_suites().empty());
}

TEST(ReadWriteSuiteInfo, WhatItWritesReadsBackEqualOnEitherPlatform) {
    test::TempDir dir;
    const auto source = dir.write("SuiteInfo", test::fixture("suite_info/Regression.SuiteInfo"));
    const SuiteInfoDict dict = ReadWriteSuiteInfo(source).get_suite_info_dict();
    for (const PathStyle style : {PathStyle::Posix, PathStyle::Windows}) {
        const auto out = dir.path() / (style == PathStyle::Posix ? "posix" : "windows");
        ReadWriteSuiteInfo::write_to_file(dict, out, style);
        const std::string bytes = text_file::read_bytes(out);
        EXPECT_TRUE(
            bytes.starts_with(kBom + (style == PathStyle::Windows ? "{helperSuitesInfo = (\r\n"
                                                                  : "{helperSuitesInfo = (\n")));
        EXPECT_TRUE(bytes.ends_with("; title = \"R\xC3\xA9gression \xE2\x80\x94 nightly\"; }"));
        // Line breaks occur only inside values, as the platform writes them.
        const bool has_crlf = bytes.find("\r\n") != std::string::npos;
        EXPECT_EQ(has_crlf, style == PathStyle::Windows);
        EXPECT_EQ(ReadWriteSuiteInfo(out).get_suite_info_dict(), dict);
    }
}

TEST(ReadWriteSuiteInfo, LineEndsAndTheByteOrderMarkDoNotMatterToTheReader) {
    const std::string lf = "{\n  a = 1;\n  list = (\n    {filePath = \"x\";\n    }\n  );\n}\n";
    std::string crlf;
    std::string cr;
    for (char c : lf) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        cr += c == '\n' ? '\r' : c;
    }
    const SuiteInfoDict expected = ReadWriteSuiteInfo::parse(lf, "SuiteInfo");
    for (const std::string& text : {crlf, cr, kBom + lf, kBom + crlf})
        EXPECT_EQ(ReadWriteSuiteInfo::parse(text, "SuiteInfo"), expected);
}

TEST(ReadWriteSuiteInfo, RefusesFilesThatAreNotPairLists) {
    const std::string unparsable =
        "Unable to parse the QRT suite information: /suites/A.suite/SuiteInfo";
    struct Case {
        std::string bytes;
        std::string message;
    };
    const Case cases[] = {
        {"", unparsable},
        {kBom + " \n\t", unparsable},
        {"{}", unparsable},            // no pairs
        {"{a = 1}", unparsable},       // its only pair lacks the closing ";"
        {"{a = \"x\";}", unparsable},  // the quote stays open: ";" ends nothing
        {"{a = 1; }}", unparsable},    // braces close more than they open
        {"{a = 1; b; }", unparsable},  // a pair without "="
        {"a = 1;", unparsable},        // no braces
        {"{a = 1;", unparsable},
        {"{", unparsable},
        {"}", unparsable},
        {"{a = 1; } trailing", unparsable},
        {"{a = 1; }", ""},
        {"\xC2\xA0{a = 1; }\xE3\x80\x80", ""},  // Unicode white space around is trimmed
    };
    for (const Case& c : cases)
        EXPECT_EQ(load_failure(c.bytes), c.message) << c.bytes;
    EXPECT_THROW(ReadWriteSuiteInfo::parse("{a = \"caf\xE9\"; }", "SuiteInfo"),
                 text_file::TextEncodingError);
    test::TempDir dir;
    try {
        ReadWriteSuiteInfo(dir.path() / "SuiteInfo").get_suite_info_dict();
        FAIL() << "a missing file was read";
    } catch (const UnableToLoadSuiteInfoException& e) {
        EXPECT_EQ(std::string(e.what()),
                  "The QRT suite information file: " + (dir.path() / "SuiteInfo").string() +
                      " does not exist");
    }
    EXPECT_THROW(ReadWriteSuiteInfo(dir.mkdir("folder")).get_suite_info_dict(),
                 text_file::TextFileError);
}

// Empty pairs hold no setting: a file made mostly of ";" loads the settings it has (and one with
// nothing else has no pairs), instead of keeping an empty text per ";".
TEST(ReadWriteSuiteInfo, EmptyPairsArePassedOver) {
    const std::string many(1'000'000, ';');
    const SuiteInfoDict dict =
        ReadWriteSuiteInfo::parse("{" + many + "a = 1;" + many + " ; b = (); \n; }", "SuiteInfo");
    EXPECT_EQ(dict, (SuiteInfoDict{{"a", "1"}, {"b", "()"}}));
    EXPECT_EQ(load_failure("{" + many + "}"),
              "Unable to parse the QRT suite information: /suites/A.suite/SuiteInfo");
    // What is written from such a map reads back equal, with no empty pair in it.
    const std::string written = ReadWriteSuiteInfo::render(dict);
    EXPECT_EQ(written, "{a = 1; b = (); }");
    EXPECT_EQ(ReadWriteSuiteInfo::parse(written, "SuiteInfo"), dict);
    // Splitting alone still gives the pair texts as they are, empty ones included.
    EXPECT_EQ(get_key_value_pairs("a = 1;; b = 2;"),
              (std::vector<std::string>{"a = 1", "", "b = 2"}));
}

TEST(ParseDict, SplitsPairsByTheQuoteAndBraceRules) {
    struct Case {
        std::string body;
        SuiteInfoDict expected;
    };
    const Case cases[] = {
        // The last pair without ";" is dropped, the others load.
        {"a = 1; b = 2", {{"a", "1"}}},
        // A quoted value directly followed by ";" and the end keeps the quote open...
        {"a = 1; b = \"x\";", {{"a", "1"}}},
        // ... and with "; " it closes.
        {"a = 1; b = \"x\"; ", {{"a", "1"}, {"b", "\"x\""}}},
        // Quotes open only after " = " and close only before "; " or ";\n".
        {"a = \"p;q\"; b=\"r;s\"; ", {{"a", "\"p;q\""}, {"b", "\"r"}}},
        // Braces inside quotes or after a backslash do not count.
        {"a = \"{\"; b = x\\{; c = 1; ", {{"a", "\"{\""}, {"b", "x\\{"}, {"c", "1"}}},
        // Parentheses do not protect a ";".
        {"a = (x; y = 2); ", {{"a", "(x"}, {"y", "2)"}}},
        // Nested braces keep their inner pairs; a key again keeps its first place.
        {"a = {x = 1; y = 2; }; b = 2; a = 3; ", {{"a", "3"}, {"b", "2"}}},
        // Only the first "=" separates.
        {"url = a=b=c; ", {{"url", "a=b=c"}}},
        // An empty pair holds no setting and is passed over (a file of nothing else has no
        // pairs, and fails to load as such).
        {"  ; ", {}},
        {"a = 1; ;; b = 2; ", {{"a", "1"}, {"b", "2"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_dict(c.body), c.expected) << c.body;
    EXPECT_THROW(parse_dict("a = 1; b; "), SuiteInfoParseError);  // a pair without "="
    EXPECT_EQ(get_key_value_pairs("a = 1;  b = 2 ;tail"),
              (std::vector<std::string>{"a = 1", "b = 2"}));
    try {
        get_key_value_pairs("a = 1; } b = 2;");
        FAIL() << "negative depth accepted";
    } catch (const SuiteInfoParseError& e) {
        EXPECT_STREQ(e.what(), "An error was encountered while reading the SuiteInfo file");
    }
}

TEST(SuiteInfoModifier, ReadsSuiteListsWrittenOnOneLineOrOnMany) {
    struct Case {
        std::string value;
        std::vector<std::string> paths;
    };
    const Case cases[] = {
        {"()", {}},
        {"(\n)", {}},
        {"({filePath = \"a\"; }, {filePath = \"b/c\"; })", {"a", "b/c"}},
        {"(\n\t{\n\t\tfilePath = \"a\";\n\t},\n\t{\n\t\tfilePath = \"b/c\";\n\t},\n)",
         {"a", "b/c"}},
        {"({filePath = \"x\"; }, , )", {"x"}},
        {"({name = \"N\"; filePath = \"\xC3\x9C\"; }, {filePath = \xC3\xA9t\xC3\xA9; })",
         {"\xC3\x9C", "t"}},
        {"({filePath = \"\"; })", {""}},
    };
    for (const Case& c : cases) {
        SuiteInfoDict dict{{"helperSuitesInfo", c.value}, {"helpedSuitesInfo", c.value}};
        SuiteInfoModifier modifier(dict);
        EXPECT_EQ(modifier.get_helper_suites(), c.paths) << c.value;
        EXPECT_EQ(modifier.get_helped_suites(), c.paths) << c.value;
    }
    SuiteInfoDict none{{"other", "1"}};
    try {
        SuiteInfoModifier(none).get_helper_suites();
        FAIL();
    } catch (const UnableToLoadSuiteInfoException& e) {
        EXPECT_STREQ(e.what(), "Unable to read helper suites from SuiteInfo");
    }
    try {
        SuiteInfoModifier(none).get_helped_suites();
        FAIL();
    } catch (const UnableToLoadSuiteInfoException& e) {
        EXPECT_STREQ(e.what(), "Unable to read helped suites from SuiteInfo");
    }
    SuiteInfoDict no_path{{"helperSuitesInfo", "({name = \"x\"; })"}};
    EXPECT_THROW(SuiteInfoModifier(no_path).get_helper_suites(), std::out_of_range);
    SuiteInfoDict closes_early{{"helperSuitesInfo", "({filePath = \"a\"; }})"}};
    EXPECT_THROW(SuiteInfoModifier(closes_early).get_helper_suites(), SuiteInfoParseError);
}

TEST(SuiteInfoModifier, UpdatesBothListsWithForwardSlashesAndWritesTheFile) {
    test::TempDir dir;
    const auto file =
        dir.write("SuiteInfo", kBom +
                                   "{\r\n\thelperSuitesInfo = (\r\n\t\t{filePath = "
                                   "\"..\\\\Shared\\\\Common.suite\";\r\n\t\t}\r\n\t);\r\n"
                                   "\thelpedSuitesInfo = ();\r\n\tversion = 3;\r\n}\r\n");
    SuiteInfoDict dict = ReadWriteSuiteInfo(file).get_suite_info_dict();
    SuiteInfoModifier modifier(dict);
    modifier.update_help_suite_paths(file, {"C:\\assets\\Common.suite", "../Other.suite"},
                                     {"..\\User Suite.suite"}, PathStyle::Windows);
    EXPECT_EQ(text_file::read_bytes(file),
              kBom +
                  "{helperSuitesInfo = ({filePath = \"C:/assets/Common.suite\"; }, {filePath = "
                  "\"../Other.suite\"; }); helpedSuitesInfo = ({filePath = \"../User "
                  "Suite.suite\"; }); version = 3; }");
    // The caller's map changed too.
    EXPECT_EQ(SuiteInfoModifier(dict).get_helped_suites(),
              std::vector<std::string>{"../User Suite.suite"});
    EXPECT_EQ(ReadWriteSuiteInfo(file).get_suite_info_dict(), dict);

    // Both lists emptied, in a map that holds only them: one line with a byte-order mark.
    SuiteInfoDict only{{"helperSuitesInfo", "({filePath = \"a\"; })"}};
    SuiteInfoModifier(only).update_help_suite_paths(dir.path() / "Only");
    EXPECT_EQ(text_file::read_bytes(dir.path() / "Only"),
              kBom + "{helperSuitesInfo = (); helpedSuitesInfo = (); }");
    SuiteInfoDict empty;
    ReadWriteSuiteInfo::write_to_file(empty, dir.path() / "Empty");
    EXPECT_EQ(text_file::read_bytes(dir.path() / "Empty"), kBom + "{; }");
}

TEST(ReadWriteSuiteInfo, SettingsThatWouldReadBackOtherwiseAreNotWritten) {
    test::TempDir dir;
    const auto file = dir.write("SuiteInfo", "{a = 1; }");
    // A value ending in a quote that no quote after " = " opened: written before "; " it would
    // open a quoted text and hide every setting after it.
    SuiteInfoDict dict{{"note", "say \"hi\""}, {"helperSuitesInfo", "()"}};
    try {
        ReadWriteSuiteInfo::write_to_file(dict, file);
        FAIL() << "written";
    } catch (const UnableToLoadSuiteInfoException& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Unable to write the QRT suite information: " + file.string());
    }
    EXPECT_EQ(text_file::read_bytes(file), "{a = 1; }");
    // The same value where the reader's rules find it balanced is written.
    dict.set("note", "\"say hi\"");
    ReadWriteSuiteInfo::write_to_file(dict, file);
    EXPECT_EQ(ReadWriteSuiteInfo(file).get_suite_info_dict(), dict);
}

TEST(SuiteInfoModifier, TextThatIsNotUtf8IsRefusedWithoutTouchingTheFile) {
    test::TempDir dir;
    const auto file = dir.write("SuiteInfo", "{a = 1; }");
    SuiteInfoDict dict{{"a", "1"}};
    EXPECT_THROW(SuiteInfoModifier(dict).update_help_suite_paths(file, {"caf\xE9.suite"}),
                 text_file::TextEncodingError);
    EXPECT_EQ(text_file::read_bytes(file), "{a = 1; }");
}

TEST(DropFirstAndLastCharacter, CountsCharactersNotBytes) {
    EXPECT_EQ(drop_first_and_last_character("\"a b\""), "a b");
    EXPECT_EQ(drop_first_and_last_character("\xC3\xA9x\xE2\x80\x94"), "x");
    EXPECT_EQ(drop_first_and_last_character("\xF0\x9F\x98\x80\xC3\xA9"), "");
    EXPECT_EQ(drop_first_and_last_character("x"), "");
    EXPECT_EQ(drop_first_and_last_character(""), "");
    EXPECT_EQ(drop_first_and_last_character("\xE9yz\x80"), "yz");  // stray bytes count one each
}

// The name a helper-suite path gives: the dependency declared when saving and the folder
// matched after a download.
TEST(HelperSuiteName, TakesTheLastNameWhateverSeparatorsEndThePath) {
    struct Case {
        const char* path;
        PathStyle style;
        const char* name;
    };
    const Case cases[] = {
        {"../Shared/Common.suite", PathStyle::Posix, "Common.suite"},
        {"../Shared/Common.suite/", PathStyle::Posix, "Common.suite"},
        {"../Shared/Common.suite//", PathStyle::Posix, "Common.suite"},
        {"Common.suite", PathStyle::Posix, "Common.suite"},
        {"/abs/Common.suite/", PathStyle::Posix, "Common.suite"},
        {"..\\Shared\\Common.suite", PathStyle::Posix, "..\\Shared\\Common.suite"},
        {"..\\Shared\\Common.suite\\", PathStyle::Windows, "Common.suite"},
        {"..\\Shared/Common.suite/\\", PathStyle::Windows, "Common.suite"},
        {"C:\\Suites\\Common.suite", PathStyle::Windows, "Common.suite"},
        {"/", PathStyle::Posix, ""},
        {"", PathStyle::Windows, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(helper_suite_name(c.path, c.style), c.name) << c.path;
}

}  // namespace
}  // namespace orx::asset_manager
