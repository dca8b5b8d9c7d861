#include "common/text/strings.hpp"

#include <gtest/gtest.h>

namespace orx::text {
namespace {

TEST(Strings, CaseIsFoldedForAsciiLettersOnly) {
    EXPECT_TRUE(iequals("Content-Length", "content-LENGTH"));
    EXPECT_FALSE(iequals("Content-Length", "Content-Lengt"));
    // Bytes above ASCII compare as they are: "É" (C3 89) and "é" (C3 A9) differ.
    EXPECT_FALSE(iequals("\xC3\x89", "\xC3\xA9"));
    EXPECT_EQ(to_lower("UTF-8 \xC3\x89"), "utf-8 \xC3\x89");
    EXPECT_EQ(to_upper("dest_name-1"), "DEST_NAME-1");
}

TEST(Strings, TrimRemovesOnlyTheGivenCharactersAtTheEnds) {
    struct Case {
        std::string_view text, blanks, both, end;
    };
    const Case cases[] = {
        {"", kAsciiWhiteSpace, "", ""},
        {" \t\r\n\v\f", kAsciiWhiteSpace, "", ""},
        {"\t a b \r\n", kAsciiWhiteSpace, "a b", "\t a b"},
        {" value\r", kBlanks, "value\r", " value\r"},
        {"\xC2\xA0x\xC2\xA0", kAsciiWhiteSpace, "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trim(c.text, c.blanks), c.both) << c.text;
        EXPECT_EQ(trim_end(c.text, c.blanks), c.end) << c.text;
    }
}

}  // namespace
}  // namespace orx::text
