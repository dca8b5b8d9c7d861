#include "common/json_text.hpp"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

namespace {

using orx::json_text::Json;

Json load_cases() {
    std::ifstream in(ORX_FIXTURES_DIR "/json_text/cases.json");
    return Json::parse(in);
}

TEST(JsonText, EveryFormMatchesCPythonByteForByte) {
    Json fixtures = load_cases();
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
        for (size_t i = 0; i < hex.size(); i += 2)
            text.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        const Json input = {{text, Json::array({text, {{"k", text}}})}};
        EXPECT_EQ(orx::json_text::link_form(input), c["link"].get<std::string>());
        EXPECT_EQ(orx::json_text::compact_form(input), c["compact"].get<std::string>());
        EXPECT_EQ(orx::json_text::record_form(input), c["record"].get<std::string>());
        EXPECT_EQ(orx::json_text::debug_form(input), c["debug"].get<std::string>());
    }
}

TEST(JsonText, RefusesValuesWithoutJsonText) {
    EXPECT_THROW(orx::json_text::compact_form(Json::binary({1, 2})), orx::json_text::JsonTextError);
    EXPECT_THROW(orx::json_text::link_form(Json{{"a", Json(Json::value_t::discarded)}}),
                 orx::json_text::JsonTextError);
}

// Long texts are copied in runs between escapes; runs of every length around the escapes and at
// both ends must come out whole.
TEST(JsonText, RunsBetweenEscapesComeOutWhole) {
    for (size_t before = 0; before < 40; before += 7) {
        for (size_t after = 0; after < 40; after += 9) {
            const std::string text =
                std::string(before, 'a') + "\n\"\xc3\xa9\x01" + std::string(after, 'z');
            EXPECT_EQ(orx::json_text::quote(text), "\"" + std::string(before, 'a') +
                                                       "\\n\\\"\\u00e9\\u0001" +
                                                       std::string(after, 'z') + "\"");
        }
    }
}

}  // namespace

namespace {

TEST(JsonText, NestingDepthSkipsStringsAndEscapes) {
    EXPECT_EQ(orx::json_text::nesting_depth("1"), 0u);
    EXPECT_EQ(orx::json_text::nesting_depth(R"({"a": [1, {"b": []}]})"), 4u);
    EXPECT_EQ(orx::json_text::nesting_depth(R"(["[[[", "\"[{"])"), 1u);
    EXPECT_EQ(orx::json_text::nesting_depth(std::string(100000, '[')), 100000u);
}

}  // namespace
