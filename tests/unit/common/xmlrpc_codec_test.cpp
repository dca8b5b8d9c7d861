#include "common/xmlrpc/codec.hpp"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/text/base64.hpp"
#include "common/xmlrpc/json.hpp"
#include "common/xmlrpc/text.hpp"

namespace {

using nlohmann::ordered_json;
using orx::xmlrpc::Value;
namespace xr = orx::xmlrpc;

// The typed JSON form written by tests/fixtures/xmlrpc/generate.py.
Value typed(const ordered_json& j) {
    const std::string kind = j.begin().key();
    const ordered_json& v = j.begin().value();
    if (kind == "nil")
        return Value();
    if (kind == "bool")
        return Value(v.get<bool>());
    if (kind == "int")
        return Value(v.get<int64_t>());
    if (kind == "double")
        return Value(std::strtod(v.get<std::string>().c_str(), nullptr));
    if (kind == "string")
        return Value(v.get<std::string>());
    if (kind == "base64")
        return Value(xr::Binary{orx::base64::decode(v.get<std::string>())});
    if (kind == "datetime")
        return Value(xr::DateTime{v.get<std::string>()});
    if (kind == "array") {
        xr::Array a;
        for (const auto& item : v)
            a.push_back(typed(item));
        return Value(a);
    }
    xr::Struct s;
    for (const auto& m : v)
        s.emplace_back(m[0].get<std::string>(), typed(m[1]));
    return Value(s);
}

ordered_json load_cases() {
    std::ifstream in(ORX_FIXTURES_DIR "/xmlrpc/cases.json");
    return ordered_json::parse(in)["cases"];
}

TEST(XmlRpcCodec, ReadsAndWritesDocumentsExactlyAsCPython) {
    const ordered_json cases = load_cases();
    ASSERT_GT(cases.size(), 15u);
    for (const auto& c : cases) {
        const std::string doc = c["document"];
        SCOPED_TRACE(doc.substr(0, 200));
        if (c["kind"] == "request") {
            std::vector<Value> params;
            for (const auto& p : c["params"])
                params.push_back(typed(p));
            const xr::MethodCall call = xr::decode_request(doc);
            EXPECT_EQ(call.method, c["method"].get<std::string>());
            EXPECT_EQ(call.params, params);
            EXPECT_EQ(xr::encode_request(c["method"].get<std::string>(), params), doc);
        } else if (c["kind"] == "response") {
            const Value expected = typed(c["value"]);
            EXPECT_EQ(xr::decode_response(doc), expected);
            EXPECT_EQ(xr::encode_response(expected), doc);
        } else {
            try {
                xr::decode_response(doc);
                ADD_FAILURE() << "no fault raised";
            } catch (const xr::Fault& f) {
                EXPECT_EQ(f.code, c["code"].get<int64_t>());
                EXPECT_EQ(f.string, c["string"].get<std::string>());
            }
            EXPECT_EQ(xr::encode_fault(c["code"], c["string"].get<std::string>()), doc);
        }
    }
}

TEST(XmlRpcCodec, KeepsMemberOrderAndDateTimeTextAsSent) {
    const Value v = xr::decode_response(
        "<methodResponse><params><param><value><struct>"
        "<member><name>z</name><value><dateTime.iso8601>20240131T15:45:01</dateTime.iso8601></"
        "value></member>"
        "<member><name>a</name><value>bare text</value></member>"
        "<member><name>m</name><value><i4> 7 </i4></value></member>"
        "</struct></value></param></params></methodResponse>");
    const auto& s = *v.get_if<xr::Struct>();
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].first, "z");
    EXPECT_EQ(s[0].second, Value(xr::DateTime{"20240131T15:45:01"}));
    EXPECT_EQ(s[1].second, Value("bare text"));
    EXPECT_EQ(s[2].second, Value(int64_t{7}));
}

TEST(XmlRpcCodec, FaultMessageCarriesCodeAndString) {
    const xr::Fault f(4, "No system under test is connected");
    EXPECT_STREQ(f.what(), "<Fault 4: 'No system under test is connected'>");
}

TEST(XmlRpcCodec, RejectsDocumentsThatAreNotXmlRpc) {
    const std::string whole = xr::encode_response(Value(xr::Struct{{"Output", Value("x")}}));
    // Long answers are split into adjacent literals, not missing commas.
    // NOLINTBEGIN(bugprone-suspicious-missing-comma)
    const std::vector<std::string> bad = {
        "",
        "this is not an XML-RPC answer\n",
        whole.substr(0, whole.size() / 2),
        "<methodResponse><params/></methodResponse>",
        "<methodResponse><params><param><value><int>12x</int></value></param></params></"
        "methodResponse>",
        "<methodResponse><params><param><value><boolean>yes</boolean></value></param></params></"
        "methodResponse>",
        "<methodResponse><params><param><value><double>fast</double></value></param></params></"
        "methodResponse>",
        "<methodResponse><params><param><value><base64>QQ</base64></value></param></params></"
        "methodResponse>",
        "<methodResponse><params><param><value><float16>1</float16></value></param></params></"
        "methodResponse>",
        "<methodResponse><params><param><value><struct><member><value>1</value></member></struct></"
        "value></param></params></methodResponse>",
        "<methodResponse><fault><value><string>no code</string></value></fault></methodResponse>",
        "<methodCall><methodName>x</methodName></methodCall>",
        // UTF-8, declared or not, that is ill-formed.
        "<methodResponse><params><param><value><string>caf\xe9</string></value></param></params>"
        "</methodResponse>",
        "<?xml version='1.0' encoding=\"UTF-8\"?><methodResponse><params><param><value>"
        "<string>\xff</string></value></param></params></methodResponse>",
        // An encoding the parser does not know leaves its bytes as they are: they must be UTF-8.
        "<?xml version='1.0' encoding='windows-1252'?><methodResponse><params><param><value>"
        "<string>caf\xe9</string></value></param></params></methodResponse>",
        "<?xml version='1.0' encoding='windows-1252'?><methodResponse><fault><value><struct>"
        "<member><name>faultCode</name><value><int>1</int></value></member><member><name>"
        "faultString</name><value>\xad</value></member></struct></value></fault></methodResponse>",
    };
    // NOLINTEND(bugprone-suspicious-missing-comma)
    for (const auto& doc : bad) {
        EXPECT_THROW(xr::decode_response(doc), xr::ParseError) << doc;
    }
    // Another declared encoding is the parser's to read.
    EXPECT_NO_THROW(xr::decode_response(
        "<?xml version='1.0' encoding='ISO-8859-1'?><methodResponse><params><param><value>"
        "<string>caf\xe9</string></value></param></params></methodResponse>"));
    std::string deep;
    for (int i = 0; i < 500; ++i)
        deep += "<value><array><data>";
    EXPECT_THROW(xr::decode_response("<methodResponse><params><param>" + deep), xr::ParseError);
}

TEST(XmlRpcJson, ConvertsBothWaysKeepingOrder) {
    const auto json = ordered_json::parse(
        R"({"z": 1, "a": [true, null, 2.5, "s"], "m": {"y": -3, "b": {}}, "big": 18446744073709551615})");
    const Value v = xr::from_json(json);
    EXPECT_EQ(v.get_if<xr::Struct>()->front().first, "z");
    EXPECT_EQ(v.find("big")->get_if<double>() != nullptr, true);
    ordered_json back = xr::to_json(v);
    back["big"] = json["big"];
    EXPECT_EQ(back.dump(), json.dump());
}

TEST(XmlRpcJson, DateTimeAndBinaryHaveNoJsonForm) {
    EXPECT_THROW(
        xr::to_json(Value(xr::Struct{{"RunDate", Value(xr::DateTime{"20240131T15:45:01"})}})),
        xr::NoJsonFormError);
    EXPECT_THROW(xr::to_json(Value(xr::Array{Value(xr::Binary{"\x01"})})), xr::NoJsonFormError);
}

TEST(XmlRpcText, ShowsValuesAsTheEngineToolingPrintsThem) {
    struct Case {
        Value value;
        std::string text;
    };
    const std::vector<Case> cases = {
        {Value("plain"), "plain"},
        {Value(true), "True"},
        {Value(false), "False"},
        {Value(1.0), "1.0"},
        {Value(0.5), "0.5"},
        {Value(1e16), "1e+16"},
        {Value(int64_t{-3}), "-3"},
        {Value(), "None"},
        {Value(xr::DateTime{"20240131T15:45:01"}), "20240131T15:45:01"},
        {Value(xr::Binary{"a'\x01"}), "b\"a'\\x01\""},
        {Value(xr::Array{Value("a"), Value(1), Value(xr::Struct{{"k", Value("it's")}})}),
         "['a', 1, {'k': \"it's\"}]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(xr::str(c.value), c.text);
}

}  // namespace
