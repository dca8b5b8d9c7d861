// The dispatcher on fakes: an engine that answers as the test says and a reply sink that keeps
// the replies. What is checked is what the server would get (members, their order, encodings).
#include "agent/dispatcher/messageDispatcher.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "agent/file_actions/fileActions.hpp"
#include "common/text/base64.hpp"
#include "common/xmlrpc/text.hpp"
#include "fake_engine.hpp"
#include "reply_cases.hpp"
#include "temp_dir.hpp"

namespace {

using orx::agent::EngineResult;
using orx::agent::ImageHandling;
using orx::agent::MessageDispatcher;
using orx::test::FakeEngine;
using orx::xmlrpc::Value;
using Json = nlohmann::ordered_json;
namespace xr = orx::xmlrpc;

Json decoded(const Json& base64url) {
    return Json::parse(orx::base64::decode_lenient(base64url.get<std::string>()));
}

// Answers as the relay does: a text result with its map for the known commands that produce
// one, the capture and screen maps, the empty pair for anything else.
EngineResult relay_like(const std::string& cmd, const Value& arg) {
    const Value run_date(xr::DateTime{"20240131T15:45:01"});
    if (cmd == "execute" || cmd == "script" || cmd == "ExecuteWithTimeout") {
        const Value deep(xr::Struct{{"RunDate", run_date}});
        const Value result(xr::Struct{{"RunDate", run_date}, {"Deep", deep}});
        const std::string statement = arg.is<std::string>() ? *arg.get_if<std::string>() : "";
        return {Value("Output=ok, "),
                Value(xr::Struct{{"Output", Value("ok <" + statement + ">")}, {"Result", result}})};
    }
    if (cmd == "StartSession")
        return {Value("Session started"), Value(xr::Struct{})};
    if (cmd == "GetScreen") {
        return {Value(xr::Array{}),
                Value(xr::Struct{
                    {"Output", Value("SUT s screen captured.")},
                    {"Result", Value(xr::Struct{{"sutName", Value("s")},
                                                {"data", Value(xr::Binary{"\x01\x02\x03"})},
                                                {"width", Value(1)},
                                                {"height", Value(1)}})}})};
    }
    if (cmd == "CaptureImage") {
        return {Value(xr::Struct{{"ImagePath", Value("/i.png")}}),
                Value(xr::Struct{{"Output", Value("Image captured cap.png.")},
                                 {"Result", Value(xr::Struct{{"ImagePath", Value("/i.png")},
                                                             {"When", run_date}})}})};
    }
    return {Value(""), Value(xr::Struct{})};
}

struct DispatcherTest : ::testing::Test {
    orx::test::TempDir dir{"orx-dispatch"};
    FakeEngine engine{relay_like};
    ImageHandling images{[] { return std::chrono::system_clock::time_point{}; }};
    std::vector<Json> replies;
    int closes = 0;
    MessageDispatcher dispatcher = make(true);

    MessageDispatcher make(bool cloud_sut_allowed) {
        return MessageDispatcher(
            engine, images, orx::agent::file_action_table(),
            [this](Json message) { replies.push_back(std::move(message)); }, [this] { ++closes; },
            cloud_sut_allowed);
    }
    // The reply to one request, or null when it got none.
    Json request(const Json& message) {
        replies.clear();
        dispatcher.dispatch(message.dump());
        return replies.empty() ? Json() : replies.back();
    }
};

TEST_F(DispatcherTest, RepliesFollowTheReplyTable) {
    std::ofstream(dir / "main.script") << "put 1\r\n";
    int ident = 100;
    for (const auto& c : orx::test::reply_cases(dir.path().string())) {
        Json message = c.request;
        message["vexDriveMsgIdent"] = ++ident;
        orx::test::check_reply(c, ident, request(message));
    }
}

TEST_F(DispatcherTest, ResultsAreEncodedAsTheServerExpects) {
    std::ofstream(dir / "main.script") << "put 1\r\nput 2";
    const std::string suite = dir.path().string();

    // "msg": compact result JSON in base64url, "RunDate" as text through maps, not arrays.
    Json r = request({{"cmd", "execute"}, {"arg", "put 2"}});
    const Json map = decoded(r["msg"]);
    EXPECT_EQ(map["Output"], "ok <put 2>");
    EXPECT_EQ(map["Result"]["RunDate"], "20240131T15:45:01");
    EXPECT_EQ(map["Result"]["Deep"]["RunDate"], "20240131T15:45:01");
    EXPECT_EQ(r["images"], Json::object());

    // "scriptFile": the file's text relayed as "script", the text result unencoded.
    r = request({{"cmd", "scriptFile"}, {"arg", {{"path", suite}, {"scriptFile", "main.script"}}}});
    EXPECT_EQ(r["result"], "Output=ok, ");
    const auto last = engine.calls().back();
    EXPECT_EQ(last.first, "script");
    EXPECT_EQ(last.second,
              Value(xr::Struct{{"path", Value(suite)}, {"script", Value("put 1\nput 2")}}));

    // "script": base64url of the result JSON.
    r = request({{"cmd", "script"}, {"arg", {{"script", "put 3"}}}});
    EXPECT_EQ(decoded(r["result"])["Result"]["RunDate"], "20240131T15:45:01");

    // "ExecuteWithTimeout": the base64url text reaches the engine as bytes.
    request({{"cmd", "ExecuteWithTimeout"}, {"arg", "cHV0IDE-"}});
    EXPECT_EQ(engine.calls().back().second, Value(xr::Binary{"put 1>"}));

    r = request({{"cmd", "GetScreen"}, {"arg", {{"path", suite}}}});
    EXPECT_TRUE(orx::base64::decode_lenient(r["sutscreen"].get<std::string>())
                    .starts_with("\x89PNG\r\n\x1a\n"));

    // "CaptureImage": the map as an object, values without a JSON form as text.
    r = request({{"cmd", "CaptureImage"}, {"arg", {{"path", suite}, {"imageName", "cap.png"}}}});
    EXPECT_EQ(r["result"]["Output"], "Image captured cap.png.");
    EXPECT_EQ(r["result"]["Result"]["When"], "20240131T15:45:01");

    // "StartSession": an empty result map is "{}" in base64url.
    r = request({{"cmd", "StartSession"}, {"arg", suite}});
    EXPECT_EQ(decoded(r["msg"]), Json::object());

    r = request({{"cmd", "NoSuchCommand"}, {"arg", 1}});
    EXPECT_EQ(r["msg"], "No data here");
    r = request({{"cmd", "NoSuchCommand"}, {"arg", 1}, {"deferred", "x"}});
    EXPECT_EQ(r["deferred"], "x");
    EXPECT_EQ(r["msg"], "");

    // No identifier: answered with 0.
    r = request({{"cmd", "NoSuchCommand"}, {"arg", 1}});
    EXPECT_EQ(r["vexDriveMsgIdent"], 0);
}

TEST_F(DispatcherTest, RegisteredLaunchesTheEngineWithTheCloudFlagWhereAllowed) {
    struct Case {
        bool allowed;
        Json flags;
        bool cloud;
    };
    const Case cases[] = {
        {true, Json{{"ENABLE_ORX_CLOUD_SUT", true}}, true},
        {true, Json{{"ENABLE_ORX_CLOUD_SUT", "yes"}}, true},
        {true, Json{{"ENABLE_ORX_CLOUD_SUT", 0}}, false},
        {true, Json{{"ENABLE_ORX_CLOUD_SUT", Json::array()}}, false},
        {true, Json::object(), false},
        {true, nullptr, false},
        {false, Json{{"ENABLE_ORX_CLOUD_SUT", true}}, false},
    };
    for (const auto& c : cases) {
        FakeEngine fresh;
        MessageDispatcher d(
            fresh, images, {}, [](const Json&) { FAIL() << "no reply expected"; }, [] {},
            c.allowed);
        Json message{{"registered", false}, {"vexDriveMsgIdent", 1}};
        if (!c.flags.is_null())
            message["flags"] = c.flags;
        d.dispatch(message.dump());
        EXPECT_EQ(fresh.launches(), 1) << message.dump();
        EXPECT_EQ(fresh.cloud_sut_enabled.load(), c.cloud) << message.dump() << c.allowed;
    }
}

TEST_F(DispatcherTest, ErrorClosesTheAgentWithoutAReply) {
    EXPECT_TRUE(request({{"error", "go away"}, {"vexDriveMsgIdent", 3}}).is_null());
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(engine.calls().empty());
}

TEST_F(DispatcherTest, RequestsThatFailGetNoReplyAndThoseThatAreNotRequestsAreDropped) {
    std::vector<Json> failing = orx::test::unanswered_requests();
    // What only an engine that answers oddly brings about:
    failing.push_back({{"cmd", "GetScreen"}, {"arg", {{"path", "/"}}}});  // a screen, no record
    failing.push_back({{"cmd", "execute"}, {"arg", "x"}});  // "RunDate" in a list: no JSON form
    FakeEngine no_screen([](const std::string&, const Value&) {
        const Value in_list(xr::Array{Value(xr::Struct{{"RunDate", Value(xr::DateTime{"x"})}})});
        return EngineResult{Value("x"),
                            Value(xr::Struct{{"Result", Value(xr::Struct{})}, {"List", in_list}})};
    });
    MessageDispatcher d(
        no_screen, images, orx::agent::file_action_table(),
        [this](Json m) { replies.push_back(std::move(m)); }, [] {}, true);
    for (const auto& message : failing)
        EXPECT_ANY_THROW(d.dispatch(message.dump())) << message.dump();
    for (const char* text :
         {"not json {", "[1, 2]", "42", R"({"vexDriveMsgIdent": 7})", R"({"cmd": "execute"})"}) {
        EXPECT_NO_THROW(d.dispatch(text)) << text;
    }
    EXPECT_TRUE(replies.empty());
}

}  // namespace
