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

TEST(JsonText, RefusesValuesWithoutJsonText) {
    EXPECT_THROW(orx::json_text::compact_form(Json("\xff")), orx::json_text::JsonTextError);
    EXPECT_THROW(orx::json_text::compact_form(Json("\xc3")), orx::json_text::JsonTextError);
    EXPECT_THROW(orx::json_text::compact_form(Json("\xed\xa0\x80")),  // encoded surrogate
                 orx::json_text::JsonTextError);
    EXPECT_THROW(orx::json_text::compact_form(Json::binary({1, 2})), orx::json_text::JsonTextError);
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
