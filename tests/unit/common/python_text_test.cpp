#include "common/text/python_text.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

namespace pt = orx::python_text;

// Expected texts as CPython 3.11's repr() prints them.
TEST(PythonText, TextsAreQuotedAsReprQuotesThem) {
    const std::pair<std::string, std::string> cases[] = {
        {"abc", "'abc'"},
        {"it's", R"("it's")"},
        {R"(say "hi")", R"('say "hi"')"},
        {R"(both ' and ")", R"('both \' and "')"},
        {"tab\there\nnl", R"('tab\there\nnl')"},
        {"caf\xC3\xA9 \xE2\x82\xAC", "'caf\xC3\xA9 \xE2\x82\xAC'"},
        {"\xC2\x85\xC2\xAD\xE2\x80\xA8", R"('\x85\xad\u2028')"},
        {"back\\slash", R"('back\\slash')"},
        // An undecodable byte shows as the surrogate escape it is decoded to.
        {"caf\xE9", R"('caf\udce9')"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(pt::repr(text), expected) << expected;
    EXPECT_EQ(pt::bytes_repr(std::string("\0a\xff'\\", 5)), R"(b"\x00a\xff'\\")");
}

TEST(PythonText, ValuesAndStrForms) {
    const nlohmann::ordered_json list = {1.0, 1e16, 1e-05, nullptr, true, {{"k", "v"}}};
    EXPECT_EQ(pt::repr(list), "[1.0, 1e+16, 1e-05, None, True, {'k': 'v'}]");
    EXPECT_EQ(pt::float_repr(std::nan("")), "nan");
    EXPECT_EQ(pt::float_repr(-INFINITY), "-inf");
    EXPECT_EQ(pt::list_repr({"-runGUI", "Yes"}), "['-runGUI', 'Yes']");
    EXPECT_EQ(pt::list_repr({}), "[]");
    EXPECT_EQ(pt::str(nlohmann::ordered_json("bare")), "bare");
    EXPECT_EQ(pt::str(nlohmann::ordered_json(7)), "7");
    EXPECT_EQ(pt::str(false), "False");
    EXPECT_EQ(pt::str(std::optional<std::string>()), "None");
    EXPECT_EQ(pt::str("literal"), "literal");  // not a bool
}

}  // namespace
