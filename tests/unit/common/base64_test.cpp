#include "common/text/base64.hpp"

#include <gtest/gtest.h>

namespace {

namespace b64 = orx::base64;

TEST(Base64, EncodesBothAlphabetsWithPadding) {
    EXPECT_EQ(b64::encode(""), "");
    EXPECT_EQ(b64::encode("f"), "Zg==");
    EXPECT_EQ(b64::encode("fo"), "Zm8=");
    EXPECT_EQ(b64::encode("foo"), "Zm9v");
    EXPECT_EQ(b64::encode("\xfb\xff\xbf"), "+/+/");
    EXPECT_EQ(b64::encode_url("\xfb\xff\xbf"), "-_-_");
    EXPECT_EQ(b64::encode_url("\xfb\xff"), "-_8=");
    EXPECT_EQ(b64::encode_url_unpadded("\xfb\xff"), "-_8");
}

TEST(Base64, StrictDecodingRoundTripsAndRefusesJunk) {
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    EXPECT_EQ(b64::decode(b64::encode(all)), all);
    EXPECT_THROW(b64::decode("Zm9"), b64::DecodeError);
    EXPECT_THROW(b64::decode("Zm-v"), b64::DecodeError);
    EXPECT_THROW(b64::decode("Z=9v"), b64::DecodeError);
}

TEST(Base64, EveryFormRoundTripsAtEveryLengthRemainder) {
    uint32_t seed = 99;
    for (size_t length = 0; length < 200; ++length) {
        std::string bytes;
        for (size_t i = 0; i < length; ++i)
            bytes.push_back(static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24));
        const std::string text = b64::encode(bytes);
        ASSERT_EQ(b64::decode(text), bytes) << length;
        ASSERT_EQ(b64::decode_lenient(b64::encode_url(bytes)), bytes) << length;
        ASSERT_EQ(b64::decode_url_unpadded(b64::encode_url_unpadded(bytes)), bytes) << length;
        // Lines of 76 characters: the same text with a line feed after each line.
        std::string lines;
        b64::append_encoded_lines(lines, bytes, 76);
        std::string expected;
        for (size_t at = 0; at < text.size(); at += 76)
            expected += text.substr(at, 76) + "\n";
        ASSERT_EQ(lines, expected) << length;
        ASSERT_EQ(b64::decode_lenient(lines), bytes) << length;
    }
}

struct LenientCase {
    const char* text;
    const char* bytes;  // nullptr: a decoding error
};

TEST(Base64, LenientDecodingTakesBothAlphabetsAndSkipsOtherCharacters) {
    const LenientCase cases[] = {
        {"Zm9v", "foo"},
        {"-_-_", "\xfb\xff\xbf"},
        {"+/+/", "\xfb\xff\xbf"},
        {"Zm\n9v!", "foo"},
        {"Zg==", "f"},
        {"Zg==trailing", "f"},
        {"Zm8=", "fo"},
        {"Zg", nullptr},
        {"Zm9", nullptr},
        {"Z", nullptr},
        {"", ""},
        {"Z.m.9.v", "foo"},
    };
    for (const auto& c : cases) {
        if (c.bytes) {
            EXPECT_EQ(b64::decode_lenient(c.text), c.bytes) << c.text;
        } else {
            EXPECT_THROW(b64::decode_lenient(c.text), b64::DecodeError) << c.text;
        }
    }
}

TEST(Base64, UnpaddedUrlDecodingForTokenSegments) {
    EXPECT_EQ(b64::decode_url_unpadded("-_8"), "\xfb\xff");
    EXPECT_EQ(b64::decode_url_unpadded("eyJhIjoxfQ"), "{\"a\":1}");
    EXPECT_THROW(b64::decode_url_unpadded("a+b"), b64::DecodeError);
    EXPECT_THROW(b64::decode_url_unpadded("abcde"), b64::DecodeError);
}

}  // namespace
