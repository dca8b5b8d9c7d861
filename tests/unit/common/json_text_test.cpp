/*
 * Compares the JSON writers with expected text. One fixture file holds inputs with the wanted
 * output of each of the four forms, floats with their repr, and raw byte strings written in hex.
 * The tests that need it load it anew, so none depends on what another left behind. The rest build
 * their expectation in place, for non-finite floats, for values that must be refused and for the
 * escaping of each byte value.
 */
#include "common/text/json_text.hpp"

#include <cstdlib>
#include <fstream>
#include <map>

#include <fmt/format.h>

#include <gtest/gtest.h>

namespace {

using orx::json_text::Json;

// A missing or malformed file makes parse throw, which fails the calling test. ORX_FIXTURES_DIR
// must be a string literal, since it is joined to the path by literal concatenation.
Json load_cases() {
    std::ifstream in(ORX_FIXTURES_DIR "/json_text/cases.json");
    return Json::parse(in);
}

TEST(JsonText, EveryFormMatchesCPythonByteForByte) {
    Json fixtures = load_cases();
    // Without this check an absent or empty list would let the loop pass with nothing compared.
    ASSERT_FALSE(fixtures["cases"].empty());
    for (const auto& c : fixtures["cases"]) {
        const Json& input = c["input"];
        EXPECT_EQ(orx::json_text::link_form(input), c["link"].get<std::string>());
        EXPECT_EQ(orx::json_text::compact_form(input), c["compact"].get<std::string>());
        EXPECT_EQ(orx::json_text::record_form(input), c["record"].get<std::string>());
        EXPECT_EQ(orx::json_text::debug_form(input), c["debug"].get<std::string>());
    }
}

TEST(JsonText, FloatsReadAsPythonRepr) {
    Json fixtures = load_cases();
    for (const auto& f : fixtures["floats"]) {
        // The number is stored as text so that strtod builds the double and the JSON parser's
        // number handling plays no part.
        double value = std::strtod(f["bits"].get<std::string>().c_str(), nullptr);
        EXPECT_EQ(orx::json_text::python_float(value), f["repr"].get<std::string>()) << f["bits"];
    }
}

TEST(JsonText, NonFiniteFloatsUsePythonNames) {
    EXPECT_EQ(orx::json_text::python_float(std::numeric_limits<double>::quiet_NaN()), "NaN");
    EXPECT_EQ(orx::json_text::python_float(std::numeric_limits<double>::infinity()), "Infinity");
    EXPECT_EQ(orx::json_text::python_float(-std::numeric_limits<double>::infinity()), "-Infinity");
}

// Bytes that are not UTF-8 travel as CPython's surrogateescape writes them.
TEST(JsonText, BytesThatAreNotUtf8MatchCPythonSurrogateEscapes) {
    Json fixtures = load_cases();
    ASSERT_FALSE(fixtures["raw_texts"].empty());
    for (const auto& c : fixtures["raw_texts"]) {
        const std::string hex = c["hex"].get<std::string>();
        SCOPED_TRACE(hex);
        std::string text;
        // Two hex digits make one byte, so "c3a9" becomes the bytes C3 and A9.
        for (size_t i = 0; i < hex.size(); i += 2)
            text.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        // Puts the same bytes in as an object key, as an array element and as a value in a nested
        // object, so each position goes through the escaping.
        const Json input = {{text, Json::array({text, {{"k", text}}})}};
        EXPECT_EQ(orx::json_text::link_form(input), c["link"].get<std::string>());
        EXPECT_EQ(orx::json_text::compact_form(input), c["compact"].get<std::string>());
        EXPECT_EQ(orx::json_text::record_form(input), c["record"].get<std::string>());
        EXPECT_EQ(orx::json_text::debug_form(input), c["debug"].get<std::string>());
    }
}

TEST(JsonText, RefusesValuesWithoutJsonText) {
    EXPECT_THROW(orx::json_text::compact_form(Json::binary({1, 2})), orx::json_text::JsonTextError);
    // The refused value sits inside an object here, so the check has to reach nested values too.
    EXPECT_THROW(orx::json_text::link_form(Json{{"a", Json(Json::value_t::discarded)}}),
                 orx::json_text::JsonTextError);
}

// Plain text is scanned eight bytes at a time: every byte, at every place in a word and in the
// tail, must still be told apart. A lone byte above 0x7F is never UTF-8.
TEST(JsonText, EveryByteIsEscapedAtEveryPlaceOfALongText) {
    auto escaped = [](unsigned char b) -> std::string {
        const std::map<unsigned char, std::string> short_forms = {
            {'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"}, {'\r', "\\r"},
            {'\t', "\\t"}, {'\b', "\\b"},  {'\f', "\\f"}};
        // Must come before the range test: the quote and the backslash are printable and would
        // otherwise be returned unescaped.
        if (short_forms.count(b))
            return short_forms.at(b);
        if (b >= 0x20 && b < 0x7F)
            return std::string(1, static_cast<char>(b));
        return fmt::format("\\u{:04x}", b < 0x80 ? b : 0xDC00 + b);
    };
    for (int b = 0; b < 256; ++b) {
        // 21 bytes are two words of eight and a tail of five, so the positions 16 to 20 fall in
        // the tail.
        for (size_t at = 0; at < 21; ++at) {
            std::string text(21, 'a');
            text[at] = static_cast<char>(b);
            const std::string want = "\"" + std::string(at, 'a') +
                                     escaped(static_cast<unsigned char>(b)) +
                                     std::string(20 - at, 'a') + "\"";
            ASSERT_EQ(orx::json_text::quote(text), want) << "byte " << b << " at " << at;
        }
    }
}

}  // namespace
