#include "common/text/utf8.hpp"

#include <gtest/gtest.h>

namespace {

namespace utf8 = orx::utf8;

struct Case {
    const char* name;
    std::string bytes;
    size_t first_invalid;  // npos: well-formed
};

const Case kCases[] = {
    {"ascii", "plain text", std::string::npos},
    {"two three and four bytes", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", std::string::npos},
    // The eight-byte ASCII fast path must not skip a bad byte that follows it.
    {"bad byte after a long ascii run", "0123456789abcdefg\xE9", 17},
    {"latin-1 byte", "caf\xE9", 3},
    {"overlong slash", "a\xC0\xAF", 1},
    {"overlong three bytes", "\xE0\x80\xAF", 0},
    {"encoded surrogate", "x\xED\xA0\x80", 1},
    {"above U+10FFFF", "\xF4\x90\x80\x80", 0},
    {"truncated at the end", "ok\xE2\x82", 2},
    {"lone continuation byte", "\x80", 0},
    {"the largest code point", "\xF4\x8F\xBF\xBF", std::string::npos},
};

TEST(Utf8, FindsTheFirstByteThatIsNotWellFormed) {
    for (const Case& c : kCases) {
        EXPECT_EQ(utf8::first_invalid(c.bytes), c.first_invalid) << c.name;
        EXPECT_EQ(utf8::is_valid(c.bytes), c.first_invalid == std::string::npos) << c.name;
    }
}

TEST(Utf8, ReplacementAndCodePointsKeepEveryUndecodableByte) {
    EXPECT_EQ(utf8::replace_invalid("caf\xE9!"), "caf\xEF\xBF\xBD!");
    EXPECT_EQ(utf8::replace_invalid("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    // A raw byte becomes a lone surrogate, never the code point of the same value: the Latin-1
    // byte E9 and the character U+00E9 stay different.
    EXPECT_EQ(utf8::to_code_points("\xC3\xA9\xE9"), (std::u32string{0xE9, 0xDCE9}));
    EXPECT_EQ(utf8::to_code_points("\xF0\x9F\x98\x80"), std::u32string{0x1F600});
}

TEST(Utf8, AppendWritesEachLengthAndRoundTripsThroughDecode) {
    for (char32_t cp : {U'\x24', U'\xE9', U'\x20AC', U'\x1F600', U'\x10FFFF'}) {
        std::string text;
        utf8::append(text, cp);
        char32_t back = 0;
        EXPECT_EQ(utf8::decode(text, 0, back), text.size());
        EXPECT_EQ(back, cp);
    }
    std::string surrogate;
    utf8::append(surrogate, 0xDCE9);
    EXPECT_EQ(surrogate, "\xED\xB3\xA9");
}

TEST(Utf8, StripsWhiteSpaceAsPythonDoes) {
    struct StripCase {
        std::string text;
        std::string stripped;
    };
    const StripCase cases[] = {
        {" \t\n\r\v\f a b \x1c\x1f", "a b"},
        // NBSP, NEL, ideographic space, line separator, em space around non-space letters.
        {"\xC2\xA0\xC2\x85x\xE3\x80\x80y\xE2\x80\xA8\xE2\x80\x83", "x\xE3\x80\x80y"},
        {"\xE2\x80\x8B zero width space is not white\xE2\x80\x8B",
         "\xE2\x80\x8B zero width space is not white\xE2\x80\x8B"},
        {"  \xE9  ", "\xE9"},  // a stray byte is kept and stops the stripping
        {" \xA0", "\xA0"},     // a lone continuation byte is not NBSP
        {"\xC3\xA9 ", "\xC3\xA9"},
        {"   ", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf8::strip_white_space(c.text), c.stripped) << c.text;
    const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80\x80";
    EXPECT_EQ(utf8::previous_start(text, 8), 7u);  // a stray continuation byte alone
    EXPECT_EQ(utf8::previous_start(text, 7), 3u);
    EXPECT_EQ(utf8::previous_start(text, 3), 1u);
    EXPECT_EQ(utf8::previous_start(text, 1), 0u);
}

}  // namespace
