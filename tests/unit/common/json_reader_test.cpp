#include "common/text/json_reader.hpp"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/text/json_stream_reader.hpp"
#include "common/text/json_text.hpp"

namespace {

using orx::json_reader::Json;
using orx::json_reader::JsonReadError;
using orx::json_reader::parse;
using orx::json_reader::parse_streaming_list;
using orx::json_reader::StreamedList;
using orx::json_reader::StreamingListReader;

// Equal values of equal JSON types at every level, members in the same order.
void expect_same(const Json& got, const Json& want, const std::string& where = "$") {
    ASSERT_EQ(got.type(), want.type()) << where;
    if (got.is_object()) {
        ASSERT_EQ(got.size(), want.size()) << where;
        auto g = got.begin();
        for (auto w = want.begin(); w != want.end(); ++w, ++g) {
            ASSERT_EQ(g.key(), w.key()) << where;
            expect_same(g.value(), w.value(), where + "." + w.key());
        }
    } else if (got.is_array()) {
        ASSERT_EQ(got.size(), want.size()) << where;
        for (size_t i = 0; i < got.size(); ++i)
            expect_same(got[i], want[i], where + "[" + std::to_string(i) + "]");
    } else if (got.is_number_float() && std::isnan(got.get<double>())) {
        EXPECT_TRUE(std::isnan(want.get<double>())) << where;
    } else {
        EXPECT_EQ(got, want) << where;
        if (got.is_number_float()) {
            EXPECT_EQ(std::signbit(got.get<double>()), std::signbit(want.get<double>())) << where;
        }
    }
}

Json load_cases() {
    std::ifstream in(ORX_FIXTURES_DIR "/json_text/cases.json");
    return Json::parse(in);
}

std::string from_hex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// What CPython writes of a surrogateescape-decoded text comes back as the original bytes.
TEST(JsonReader, ByteEscapesOfCPythonComeBackAsTheBytes) {
    const Json fixtures = load_cases();
    ASSERT_FALSE(fixtures["raw_texts"].empty());
    for (const auto& c : fixtures["raw_texts"]) {
        SCOPED_TRACE(c["hex"].get<std::string>());
        const std::string text = from_hex(c["hex"].get<std::string>());
        const Json want = {{text, Json::array({text, {{"k", text}}})}};
        for (const char* form : {"link", "compact", "debug"})
            expect_same(parse(c[form].get<std::string>()), want);
    }
}

// Everything without byte escapes reads as nlohmann reads it: values, JSON types, member order.
TEST(JsonReader, ReadsWhatNlohmannReadsTheSameWay) {
    // clang-format off
    std::vector<std::string> texts = {
        "0", "-0", "5", "-5", "1.5", "-0.0", "1e3", "1E+3", "2.5e-3", "123456789012345678",
        "18446744073709551615", "18446744073709551616", "-9223372036854775808",
        "-9223372036854775809", "1e-400", "-1e-400", "0.000000000000000000000000001e-300",
        "true", "false", "null", "\"\"", " \t\r\n[ ] ", "{}", "[[], {}, [{}]]",
        R"("\"\\\/\b\f\n\r\t\u0000\u00e9\u65e5\ud83d\ude00\uDBFF\uDFFF")",
        "\"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80\"",
        R"({"b": 1, "a": [1, 2, {"c": null}], "a": "again", "d": {"x": 1, "x": 2}})",
        "\xEF\xBB\xBF{\"bom\": true}"};
    // clang-format on
    std::string many = "{";
    for (int i = 0; i < 40; ++i)
        many += "\"k" + std::to_string(i % 25) + "\": " + std::to_string(i) + ",";
    many.back() = '}';
    texts.push_back(many);
    const Json fixtures = load_cases();
    for (const auto& c : fixtures["cases"]) {
        texts.push_back(c["link"].get<std::string>());
        texts.push_back(c["compact"].get<std::string>());
    }
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        expect_same(parse(text), Json::parse(text));
    }
}

// Texts that are not JSON, and surrogates that stand for no byte, are refused as nlohmann
// refuses them.
TEST(JsonReader, RefusesWhatIsNotJson) {
    // clang-format off
    const std::vector<std::string> texts = {
        "", "  ", "{", "[1,]", "{\"a\":1,}", "[1 2]", "{\"a\" 1}", "{1: 2}", "01", "-01", "1.",
        ".5", "+1", "-", "1e", "1e+", "tru", "nul", "True", "NaN", "Infinity", "1e400", "-1e400",
        "\"abc", "\"\\x\"", "\"\\u12\"", "\"\\u12g4\"", "\"\t\"", "\"a\nb\"", "\xff",
        "\"\xc3\"", "\"\xed\xb2\x80\"", "1 2", "[1] x", "'a'", "[1]]",
        // Surrogates: a high one without its low half, and low ones below U+DC80.
        R"("\ud800")", R"("\ud800\u0041")", R"("\ud800\udc7f\ud800")", R"("\udc00")",
        R"("\udc7f")", R"("\udfff")"};
    // clang-format on
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_THROW(parse(text), JsonReadError);
        EXPECT_TRUE(Json::parse(text, nullptr, false).is_discarded());
    }
}

TEST(JsonReader, RefusesNestingBeyondTheLimitWithoutRecursingIntoIt) {
    auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_NO_THROW(parse(nested(200), 200));
    EXPECT_THROW(parse(nested(201), 200), JsonReadError);
    EXPECT_THROW(parse(std::string(1000000, '['), 200), JsonReadError);
    EXPECT_THROW(parse("{\"a\":" + nested(3) + "}", 3), JsonReadError);
    EXPECT_NO_THROW(parse("{\"a\":" + nested(2) + "}", 3));
}

// What the writer makes of any bytes, the reader turns back into the same bytes.
TEST(JsonReader, EveryByteSurvivesTheWriterAndTheReader) {
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    const Json value = {{all, Json::array({all, "caf\xe9", "\xed\xb2\x80"})}};
    expect_same(parse(orx::json_text::link_form(value)), value);
    expect_same(parse(orx::json_text::compact_form(value)), value);
}

}  // namespace

// The start of a message too large to keep: the members that stand whole in it, and no others.
// The elements of the streamed list go over one at a time; the rest is read as parse reads it,
// with the same depth limit, also inside an element.
TEST(JsonReaderStreamingList, HandsOverTheElementsAndKeepsTheLimit) {
    std::vector<Json> elements;
    int members = 0;
    const StreamedList list{"entries", [&] { ++members, elements.clear(); },
                            [&](Json&& element) { elements.push_back(std::move(element)); }};
    const Json rest = parse_streaming_list(
        R"({"a": 1, "entries": [{"x": [1]}, 2], "b": {"entries": [3]}, "entries": [4]})", list);
    EXPECT_EQ(rest, Json::parse(R"({"a": 1, "entries": [], "b": {"entries": [3]}})"));
    EXPECT_EQ(members, 2);
    EXPECT_EQ(elements, std::vector<Json>{Json(4)});
    EXPECT_EQ(parse_streaming_list(R"({"entries": 5})", list), Json::parse(R"({"entries": 5})"));
    EXPECT_EQ(parse_streaming_list("[1]", list), Json::parse("[1]"));

    auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_NO_THROW(parse_streaming_list(R"({"entries": [)" + nested(2) + "]}", list, 4));
    EXPECT_THROW(parse_streaming_list(R"({"entries": [)" + nested(3) + "]}", list, 4),
                 JsonReadError);
    EXPECT_THROW(parse_streaming_list(R"({"x": )" + nested(20000) + R"(, "entries": []})", list),
                 JsonReadError);
    for (const std::string bad :
         {R"({"entries": [1,]})", R"({"entries": [1] x)", "{", "", R"({"entries": [1]} 2)"}) {
        EXPECT_THROW(parse_streaming_list(bad, list), JsonReadError) << bad;
    }
}

namespace {

// What a streamed reading gives: the value with the elements put back in their list, or the
// refusal's message.
std::string streamed_outcome(const std::string& text, size_t piece_size) {
    Json elements = Json::array();
    bool streamed = false;
    StreamingListReader reader({"entries", [&] { streamed = true, elements = Json::array(); },
                                [&](Json&& element) { elements.push_back(std::move(element)); }});
    try {
        for (size_t at = 0; at < text.size(); at += piece_size)
            reader.feed(std::string_view(text).substr(at, piece_size));
        Json value = reader.finish();
        if (streamed && value.is_object() && value.contains("entries") &&
            value["entries"] == Json::array()) {
            value["entries"] = elements;
        }
        return value.dump();
    } catch (const JsonReadError& e) {
        return e.what();
    }
}

std::string whole_outcome(const std::string& text) {
    try {
        return parse(text).dump();
    } catch (const JsonReadError& e) {
        return e.what();
    }
}

}  // namespace

// Fed in pieces of any size, a text reads as parse reads it whole: the same value once the
// streamed elements are put back, or the same refusal at the same offset.
TEST(JsonReaderStreamingList, PiecesOfAnySizeReadAsTheWholeText) {
    auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // clang-format off
    const std::vector<std::string> texts = {
        R"({"asset_name": "A", "entries": [{"local_path": "a/b", "size": 12}, {"x": [1, {"y": "\"]}"}]}, 7, "s", true, null, -1.5e3], "version_url": "/v"})",
        "\xEF\xBB\xBF {\"entries\": [1]} ", " \t\r\n{}", "{\"entries\": []}", "[1, 2]", "12", "\"text\"",
        R"({"a": {"entries": [1]}, "entries": 5, "entries": [2, 3], "b": "caf\u00e9 \ud83d\ude00"})",
        R"({"entries": [")" + std::string(70000, 'z') + R"(", 1]})",
        R"({"entries": [)" + nested(198) + "]}",
        // refused
        "", "\xEF\xBB", "{", "{\"entries\"", R"({"entries": [1,]})", R"({"entries": [1] x)",
        R"({"entries": [1]} 2)", R"({"entries": [1 2]})", R"({"a" 1})", R"({"a": 1,})", R"({,})",
        R"({"entries": [tru]})", R"({"entries": [01]})", R"({"entries": ["\x"]})", "{\"a\": \"\x01\"}",
        R"({"entries": ["abc)", R"({"entries": [{"a": 1)", R"({"entries": [12)", R"({"a": 12)",
        R"({"entries": [)" + nested(199) + "]}", R"({"x": )" + nested(20000) + "}", nested(300),
        R"({"entries": [1.5.5]})", R"({"entries": [}]})", R"({"entries": [1}})",
        R"({"g": {"x")" + std::string(300, '[') + "]}", R"({"a\ud{"b": 1})", R"({"a\u12)",
    };
    // clang-format on
    for (const std::string& text : texts) {
        const std::string want = whole_outcome(text);
        for (size_t piece_size : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{4096},
                                  std::max<size_t>(text.size(), 1)}) {
            EXPECT_EQ(streamed_outcome(text, piece_size), want)
                << text.substr(0, 80) << " in pieces of " << piece_size;
        }
    }
}

// Each element goes over as soon as it has come, and a nesting too deep is refused before the
// rest of the text comes: the text is never needed whole.
TEST(JsonReaderStreamingList, ReadsWhileTheTextIsStillComing) {
    std::vector<Json> elements;
    StreamingListReader reader({"entries", [] {}, [&](Json&& e) { elements.push_back(e); }}, 8);
    reader.feed(R"({"asset_name": "A", "entries": [{"n": 1}, {"n": )");
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_EQ(elements[0], Json::parse(R"({"n": 1})"));
    reader.feed(R"(2}, )");
    EXPECT_EQ(elements.size(), 2u);
    EXPECT_THROW(reader.feed("[[[[[[[["), JsonReadError);

    reader.restart();
    elements.clear();
    reader.feed(R"({"entries": [3]})");
    EXPECT_EQ(reader.finish(), Json::parse(R"({"entries": []})"));
    EXPECT_EQ(elements, std::vector<Json>{Json(3)});
}

TEST(JsonReaderLeadingMembers, KeepsTheMembersThatEndWithinTheHead) {
    const std::string text =
        R"({"vexDriveMsgIdent": 123, "action": "saveFile", "arg": {"path": "/s/a", "content": "xyz"}})";
    const std::vector<std::pair<size_t, Json>> cases = {
        {0, Json::object()},
        {text.find("123") + 2, Json::object()},  // "12" may be the start of "123"
        {text.find("123") + 3, Json::object()},  // not followed by its ',' yet
        {text.find(", \"action\""), Json::object()},
        {text.find(", \"action\"") + 1, Json{{"vexDriveMsgIdent", 123}}},
        {text.find("\"saveFile\"") + 9, Json{{"vexDriveMsgIdent", 123}}},
        {text.find("\"arg\""), Json{{"vexDriveMsgIdent", 123}, {"action", "saveFile"}}},
        {text.size() - 2, Json{{"vexDriveMsgIdent", 123}, {"action", "saveFile"}}},
    };
    for (const auto& [length, expected] : cases)
        EXPECT_EQ(orx::json_reader::leading_members(text.substr(0, length)), expected) << length;
    EXPECT_EQ(orx::json_reader::leading_members(text), orx::json_reader::parse(text));
    // Not an object, or not well-formed after a whole member: what was whole is kept.
    EXPECT_EQ(orx::json_reader::leading_members("[1, 2"), Json::object());
    EXPECT_EQ(orx::json_reader::leading_members(R"({"a": 1, "b": tru })"), (Json{{"a", 1}}));
    EXPECT_EQ(orx::json_reader::leading_members(R"({"a": "\udcff", "b")"), (Json{{"a", "\xff"}}));
}
