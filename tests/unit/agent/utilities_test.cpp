/*
 * Pins down the text checksum and the path helpers of Utilities, which are called as static
 * functions on plain strings. The checksum is compared with fixed numbers and with a slow
 * reference loop, so a faster implementation can be changed without altering its results. The path
 * tests pass the style explicitly, so Windows rules are checked on any platform.
 */
#include "agent/file_actions/utilities.hpp"

#include <gtest/gtest.h>

namespace {

using orx::agent::Utilities;
using orx::path_style::PathStyle;

// The hash is h = 31 * h + c, so "abc" gives (97 * 31 + 98) * 31 + 99 = 96354. In "a\nb" the line
// feed adds 13 and then 10: 97, 3020, 93630, 2902628. The literal with accented bytes is split
// because b and c are hex digits and would otherwise be read as part of the escape before them.
TEST(CalculateCrc, MatchesKnownValuesAndCountsLineFeedAsCrLf) {
    EXPECT_EQ(Utilities::calculateCRC(""), 0);
    EXPECT_EQ(Utilities::calculateCRC("abc"), 96354);
    EXPECT_EQ(Utilities::calculateCRC("a\nb"), 2902628);
    // Characters above 127 are skipped, whatever their UTF-8 length.
    EXPECT_EQ(Utilities::calculateCRC("a\xC3\xA9"
                                      "bc\xF0\x9F\x98\x80"),
              96354);
}

TEST(CalculateCrc, AgreesWithTheStepByStepDefinitionOnMixedTexts) {
    // Line feeds, non-ASCII bytes and lengths around multiples of four, where the text is cut
    // into parts that are hashed separately.
    auto reference = [](const std::string& text) {
        // Reduced after each step, so h stays below 2^25 and 31 * h + c cannot overflow.
        unsigned long long h = 0;
        for (unsigned char c : text) {
            if (c > 127)
                continue;
            // Hashes the carriage return first and then goes on to the line feed itself, so one
            // byte makes two steps.
            if (c == '\n')
                h = (31 * h + 13) % 33554432ULL;
            h = (31 * h + c) % 33554432ULL;
        }
        return static_cast<int64_t>(h);
    };
    // Eight single bytes. The two halves of the accented letter are drawn separately, so broken
    // UTF-8 occurs too and skipping has to work byte by byte.
    const std::string alphabet = "ab\n~\xC3\xA9 \r";
    // A fixed seed gives the same texts on each run, so a reported length can be reproduced.
    uint32_t seed = 7;
    for (size_t length = 0; length < 300; ++length) {
        std::string text;
        for (size_t i = 0; i < length; ++i) {
            seed = seed * 1103515245u + 12345u;
            // Takes the upper bits because the low bits of this kind of generator repeat after a
            // few steps.
            text += alphabet[(seed >> 16) % alphabet.size()];
        }
        EXPECT_EQ(Utilities::calculateCRC(text), reference(text)) << length;
    }
}

TEST(CalculateCrc, StaysBelowTwoToThe25) {
    std::string long_text(100000, '~');
    int64_t h = Utilities::calculateCRC(long_text);
    EXPECT_GE(h, 0);
    EXPECT_LT(h, 33554432);
    // Computed step by step with wide integers as a cross-check.
    unsigned long long ref = 0;
    // Needs no skipping or line feed handling, since '~' is neither above 127 nor a line feed.
    for (char c : long_text)
        ref = (31 * ref + static_cast<unsigned char>(c)) % 33554432ULL;
    EXPECT_EQ(h, static_cast<int64_t>(ref));
}

// With a trailing separator the head keeps the whole folder, so "/s/data/" gives "/s/data" and
// "data". Posix treats backslashes and drive letters as ordinary characters, so a Windows path
// stays in one piece as the tail. Windows accepts both separators and also cuts after a bare
// drive, as in "C:x.csv".
TEST(FileNameFromPath, SplitsByTheStyleAndTakesTheLastFolderForATrailingSeparator) {
    struct Case {
        PathStyle style;
        const char* path;
        const char* head;
        const char* tail;
    } cases[] = {
        {PathStyle::Posix, "/s/data/x.csv", "/s/data", "x.csv"},
        {PathStyle::Posix, "/s/data/", "/s/data", "data"},
        {PathStyle::Posix, "x.csv", "", "x.csv"},
        {PathStyle::Posix, "C:\\s\\x.csv", "", "C:\\s\\x.csv"},
        {PathStyle::Windows, "C:\\s\\x.csv", "C:\\s", "x.csv"},
        {PathStyle::Windows, "C:/s/x.csv", "C:/s", "x.csv"},
        {PathStyle::Windows, "C:x.csv", "C:", "x.csv"},
    };
    for (const auto& c : cases) {
        auto [head, tail] = Utilities::fileNameFromPath(c.path, c.style);
        EXPECT_EQ(head, c.head) << c.path;
        EXPECT_EQ(tail, c.tail) << c.path;
    }
}

// Splitting follows the style: a backslash separates components on Windows but is part of the name
// on Posix. Rejoining drops doubled and trailing slashes, so "a//b/" becomes "a/b", while a
// leading slash is kept.
TEST(ToForwardSlash, JoinsComponentsWithSlashes) {
    EXPECT_EQ(Utilities::toForwardSlash("a\\b\\c.script", PathStyle::Windows), "a/b/c.script");
    EXPECT_EQ(Utilities::toForwardSlash("a/b\\c.script", PathStyle::Windows), "a/b/c.script");
    EXPECT_EQ(Utilities::toForwardSlash("a\\b.script", PathStyle::Posix), "a\\b.script");
    EXPECT_EQ(Utilities::toForwardSlash("a//b/", PathStyle::Posix), "a/b");
    EXPECT_EQ(Utilities::toForwardSlash("/x/y", PathStyle::Posix), "/x/y");
    EXPECT_EQ(Utilities::toForwardSlash("C:\\x\\y", PathStyle::Windows), "C:/x/y");
    EXPECT_EQ(Utilities::toForwardSlash("c.script", PathStyle::Posix), "c.script");
}

}  // namespace
