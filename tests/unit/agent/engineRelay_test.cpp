// The relay against the stand-in engine (a real process): each server command's XML-RPC calls,
// its result pair, and the failure pair for every kind of failure.
#include "agent/engine/engineRelay.hpp"

#include <chrono>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/xmlrpc/codec.hpp"
#include "log_capture.hpp"
#include "standin_engine.hpp"

namespace {

using orx::agent::EngineRelay;
using orx::agent::EngineResult;
using orx::test::LogCapture;
using orx::test::StandinEngine;
using orx::xmlrpc::Value;
using testing::HasSubstr;
using testing::Not;
namespace xr = orx::xmlrpc;
using namespace std::chrono_literals;

// Gives the text held by a value, or a marker when it holds some other type. The marker makes a
// wrong type show up as a readable mismatch rather than a null pointer being dereferenced, and its
// angle brackets also fail any check that a message has none.
std::string text_of(const Value& v) {
    const auto* s = v.get_if<std::string>();
    return s ? *s : "<not text>";
}

// Checks both halves of the pair against one message. The text half is a single flat line, the map
// half repeats the message under Output and under Result.faultString. Errors and Successes are the
// texts "1.0" and "0.0", not numbers, so a Value(1.0) in their place would not match.
void expect_failure_pair(const EngineResult& r, const std::string& message) {
    EXPECT_EQ(r.value, Value("Status=Failure, Errors=1.0, Successes=0.0, faultString=" + message));
    EXPECT_EQ(r.map,
              Value(xr::Struct{{"Output", Value(message)},
                               {"Result", Value(xr::Struct{{"Status", Value("Failure")},
                                                           {"Errors", Value("1.0")},
                                                           {"Successes", Value("0.0")},
                                                           {"faultString", Value(message)}})}}));
}

// An empty text beside an empty struct. It differs from the failure pair in carrying no Status and
// no message, so a caller can't read a reason from it; tests find the reason, if at all, in the
// log.
const EngineResult kEmptyPair{Value(""), Value(xr::Struct{})};

// ---- text results ----

TEST(StringFromResponse, WalksMembersInOrderWithPythonValueText) {
    // Each text ends in ", " because the separator follows every member, the last included. A
    // struct under the name Result is written out member by member and adds no separator of its
    // own, hence "Result=Status=Success, Errors=0, " with one comma at the end.
    struct Case {
        Value response;
        std::string text;
    };
    // In the first case the lines starting with ">>>" and "<<<" go, then the brackets around
    // "world", leaving "hello world". The third shows that only the exact name Result is opened
    // up: Result2 is written as a Python dict, and a Result that is no struct prints as a plain
    // value. It also holds Result twice, and both must appear, in their places. The last keeps the
    // blank line in the middle of the output.
    const std::vector<Case> cases = {
        {Value(xr::Struct{
             {"Output", Value(">>> run\nhello <world>\n<<< done")},
             {"Result", Value(xr::Struct{{"Status", Value("Success")}, {"Errors", Value(0)}})}}),
         "Output=hello world, Result=Status=Success, Errors=0, "},
        {Value(xr::Struct{}), ""},
        {Value(xr::Struct{
             {"ReturnValue", Value(true)},
             {"Result", Value(2.0)},
             {"Result2", Value(xr::Struct{{"x", Value(1)}})},
             {"Result", Value(xr::Struct{{"RunDate", Value(xr::DateTime{"20240131T15:45:01"})},
                                         {"Duration", Value(0.5)},
                                         {"Ok", Value(false)}})}}),
         "ReturnValue=True, Result=2.0, Result2={'x': 1}, "
         "Result=RunDate=20240131T15:45:01, Duration=0.5, Ok=False, "},
        {Value(xr::Struct{{"Output", Value("<<<x\n>>>y\na<b>c\n\nlast")}}), "Output=abc\n\nlast, "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EngineRelay::stringFromResponse(c.response), c.text);
    // Only a struct has members to walk, so a bare text is refused with an exception instead of
    // being passed through.
    EXPECT_THROW(EngineRelay::stringFromResponse(Value("text")), orx::agent::EngineCommandError);
}

// ---- the relay against the stand-in engine ----

class Relay : public testing::Test {
  protected:
    // Declared before the relay so that it is destroyed after it: the relay never outlives the
    // engine it talks to.
    std::unique_ptr<StandinEngine> engine;
    std::unique_ptr<EngineRelay> relay;
    // Built with the fixture, so capturing is already on when a test calls start().
    LogCapture log;

    // Must run first in each test, since both pointers are null until then. The engine is started
    // before the relay because the relay needs its port. The defaults suit tests that expect
    // answers; a test that expects a hang passes a shorter timeout.
    void start(std::vector<std::pair<std::string, std::string>> env = {},
               std::chrono::milliseconds xmlrpc_timeout = 30s,
               orx::agent::UuidSource new_uuid = orx::agent::random_uuid) {
        engine = std::make_unique<StandinEngine>(std::move(env));
        relay = std::make_unique<EngineRelay>(engine->port(), xmlrpc_timeout, std::move(new_uuid));
    }
    // Reads the record again at each call. It covers the whole life of the engine, so a second
    // send in the same test adds to the names of the first.
    std::vector<std::string> calls() { return orx::test::method_names(engine->calls_file()); }
    // Needs at least one recorded entry, as back() on an empty list is undefined.
    nlohmann::json last_call() { return orx::test::recorded_calls(engine->calls_file()).back(); }
};

TEST_F(Relay, ExecuteGivesTheTextResultAndTheAnswerStruct) {
    start();
    const EngineResult r = relay->send("execute", Value("put \"hello <world>\"\ncapturescreen"));
    const std::string text = text_of(r.value);
    // The whole text has to match, which pins the order of the members too. A pattern is used
    // because the log file's folder and the run date change with each run. ReturnValue is present
    // but empty, and still gets its name and separator.
    EXPECT_TRUE(std::regex_match(
        text,
        std::regex("Output=hello world\nLog  Screen_1\\.png, Result=Status=Success, Errors=0, "
                   "Successes=1, Duration=0\\.25, LogFile=.*/LogFile\\.txt, "
                   "RunDate=\\d{8}T\\d\\d:\\d\\d:\\d\\d, ReturnValue=, ")))
        << text;
    const Value* result = r.map.find("Result");
    ASSERT_NE(result, nullptr);
    // The map half keeps the typed date, where the text half has only its characters.
    EXPECT_TRUE(result->find("RunDate")->is<xr::DateTime>());
    // The screenshot named in the output lies beside the run's log file.
    const std::filesystem::path log_file = *result->find("LogFile")->get_if<std::string>();
    EXPECT_TRUE(std::filesystem::is_regular_file(log_file.parent_path() / "Screen_1.png"));
    // The debug log holds the exact document sent.
    EXPECT_THAT(
        log.text(),
        HasSubstr("Sending execute command to QRT:\n" +
                  xr::encode_request("execute", {Value("put \"hello <world>\"\ncapturescreen")})));
    EXPECT_THAT(log.text(),
                HasSubstr("Received from QRT:\n<?xml version='1.0'?>\n<methodResponse>"));
}

// A statement that fails is still a normal answer from the engine: the text shows Errors=1 from
// the result struct, not the "1.0" of the failure pair.
TEST_F(Relay, ExecuteWithTimeoutAndUpdateSendTheDefaultTimeout) {
    start();
    const EngineResult r =
        relay->send("ExecuteWithTimeout", Value(xr::Binary{"put \"bin\"\nfail now"}));
    EXPECT_THAT(text_of(r.value),
                HasSubstr("Output=bin\nStatement failed: fail now\nFAILURE  Failure_1.png, "
                          "Result=Status=Failure, Errors=1,"));
    // The timeout comes first and the script second. The script was given as binary and must
    // travel as base64, not be turned into a string on the way.
    EXPECT_EQ(last_call()["params"][0], 10);
    EXPECT_EQ(last_call()["params"][1]["base64"], "cHV0ICJiaW4iCmZhaWwgbm93");
    // Update takes no script: its argument is dropped and the timeout is the only parameter sent.
    const EngineResult u = relay->send("Update", Value("ignored"));
    EXPECT_THAT(text_of(u.value), HasSubstr("Result=Status=Failure"));
    EXPECT_EQ(last_call()["params"], nlohmann::json::array({10}));
}

TEST_F(Relay, ScriptOpensAndClosesTheSessionAroundTheStatement) {
    start();
    const std::string suite = engine->folder().string();
    const EngineResult r = relay->send(
        "script",
        Value(xr::Struct{{"script", Value("put \"in session\"")}, {"path", Value(suite)}}));
    EXPECT_THAT(text_of(r.value), HasSubstr("Output=in session, "));
    // The leading EndSession clears a session that might be left from before, and the last one
    // closes the session just opened.
    EXPECT_EQ(calls(),
              (std::vector<std::string>{"EndSession", "StartSession", "execute", "EndSession"}));
    const auto recorded = orx::test::recorded_calls(engine->calls_file());
    // Indexes into the recorded calls run one higher than those into calls(): StartSession is
    // second in the list above, at index 1, but is read here at index 2, and the closing
    // EndSession at 4. The second script below therefore has its StartSession at 6.
    EXPECT_EQ(recorded[2]["params"][0], suite);
    EXPECT_EQ(recorded[4]["params"][0], suite);
    // The first EndSession found no session: logged at debug level and dropped.
    EXPECT_THAT(log.text(), HasSubstr("Failed to close session for " + suite));

    // Without "path" the session is opened and closed with the empty path.
    relay->send("script", Value(xr::Struct{{"script", Value("put 1")}}));
    const auto again = orx::test::recorded_calls(engine->calls_file());
    EXPECT_EQ(again[6]["params"][0], "");
    EXPECT_EQ(again.back()["method"], "EndSession");
    EXPECT_EQ(again.back()["params"][0], "");
}

TEST_F(Relay, FailuresBecomeTheFailurePairWithoutAngleBrackets) {
    // The hanging statement lasts until the relay's timeout, so 1.5 seconds replaces the default
    // 30. The cases share one engine, so each also shows that the relay still works after the
    // failure before it.
    start({}, 1500ms);
    struct Case {
        std::string statement;
        std::string message;  // empty: only the shape is checked
    };
    const std::vector<Case> cases = {
        {"connect \"nobody\"", "Fault 2: 'No connection named nobody'"},
        {"standin:garbage", ""},
        {"standin:truncate", ""},
        {"standin:wrongtype", ""},
        {"standin:hang", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statement);
        const EngineResult r = relay->send("execute", Value(c.statement));
        // If Output is missing, the empty value turns into the bracketed marker of text_of, and
        // the next check fails.
        const std::string message = text_of(r.map.find("Output") ? *r.map.find("Output") : Value());
        EXPECT_EQ(message.find_first_of("<>"), std::string::npos);
        EXPECT_FALSE(message.empty());
        // Where no wording is fixed, the message found in Output is itself the expected one: this
        // checks that the same text stands in all the other places.
        expect_failure_pair(r, c.message.empty() ? message : c.message);
    }
    // The log keeps the fault document with its brackets; only the message given to the caller
    // loses them.
    EXPECT_THAT(log.text(), HasSubstr("XMLRPC Fault error:\n<?xml version='1.0'?>"));
    EXPECT_THAT(log.text(),
                HasSubstr("Unknown error occured sending xmlrpc:\nOperation timed out"));
    EXPECT_THAT(log.text(), HasSubstr("Call to QRT failed: "));

    // A relay failure of its own: "script" without its statement.
    expect_failure_pair(relay->send("script", Value(xr::Struct{{"path", Value("")}})), "'script'");
}

TEST_F(Relay, AnEngineThatDiesMidCallAndThenRefusesGivesFailurePairs) {
    start();
    // Only the start of the text is checked, because the wording after faultString is left open
    // for a connection lost in the middle of a call.
    const EngineResult died = relay->send("execute", Value("standin:die"));
    EXPECT_THAT(text_of(died.value),
                HasSubstr("Status=Failure, Errors=1.0, Successes=0.0, faultString="));
    // Waits until the process is gone. Without it the next call could still reach a dying engine
    // and fail in another way than by a refused connection.
    engine->process().wait();
    expect_failure_pair(relay->send("execute", Value("put 1")),
                        "Failed to establish XMLRPC communication with Vexlo Functional");
    EXPECT_THAT(log.text(), HasSubstr("Failed to connect to QRT:\n"));
}

TEST_F(Relay, CaptureImageConnectsTheOneSystemAndNamesTheImage) {
    start();
    const std::string suite = engine->folder().string();
    const EngineResult r = relay->send("CaptureImage", Value(xr::Struct{{"path", Value(suite)}}));
    EXPECT_EQ(calls(), (std::vector<std::string>{"EndSession", "StartSession", "execute", "execute",
                                                 "CaptureImage", "EndSession"}));
    const auto recorded = orx::test::recorded_calls(engine->calls_file());
    // The second execute, at index 4 by the shifted count, connects the system by name before the
    // capture is asked for.
    EXPECT_EQ(recorded[4]["params"][0], "connect \"standin-sut-1\"");
    const std::string name = recorded[5]["params"][0]["imageName"];
    // Without an imageName the relay makes one: a lower-case UUID followed by ".png".
    EXPECT_TRUE(
        std::regex_match(name, std::regex("[0-9a-f]{8}-([0-9a-f]{4}-){3}[0-9a-f]{12}\\.png")));
    EXPECT_TRUE(std::filesystem::is_regular_file(engine->folder() / "Images" / name));
    EXPECT_EQ(*r.map.find("Output"), Value("Image captured " + name + "."));
    // For this command the value half is the Result struct itself, not the flattened text that
    // execute gives.
    EXPECT_EQ(*r.map.find("Result"), r.value);
    EXPECT_TRUE(r.value.find("ImagePath"));

    // A name that is given is used as it stands, with no second ".png" added.
    const EngineResult named =
        relay->send("CaptureImage",
                    Value(xr::Struct{{"path", Value(suite)}, {"imageName", Value("login.png")}}));
    EXPECT_EQ(*named.map.find("Output"), Value("Image captured login.png."));
}

TEST_F(Relay, CaptureImageNamesTheImageFromTheUuidSource) {
    // A fixed source makes the name predictable. It supplies the bare identifier and the relay
    // adds the extension.
    start({}, 30s, [] { return std::string("00000000-0000-4000-8000-000000000001"); });
    const EngineResult r =
        relay->send("CaptureImage", Value(xr::Struct{{"path", Value(engine->folder().string())}}));
    EXPECT_EQ(*r.map.find("Output"),
              Value("Image captured 00000000-0000-4000-8000-000000000001.png."));
    EXPECT_TRUE(std::filesystem::is_regular_file(engine->folder() / "Images" /
                                                 "00000000-0000-4000-8000-000000000001.png"));
}

TEST_F(Relay, GetScreenGivesTheScreenRecordOfTheOneConnectedSystem) {
    start();
    const EngineResult r =
        relay->send("GetScreen", Value(xr::Struct{{"path", Value(engine->folder().string())}}));
    EXPECT_EQ(*r.map.find("Output"), Value("SUT standin-sut-1 screen captured."));
    const Value& record = *r.map.find("Result");
    EXPECT_EQ(*record.find("sutName"), Value("standin-sut-1"));
    EXPECT_EQ(*record.find("width"), Value(64));
    EXPECT_EQ(*record.find("height"), Value(48));
    // Three bytes for each pixel: 64 * 48 * 3 = 9216.
    EXPECT_EQ(record.find("data")->get_if<xr::Binary>()->bytes.size(), 64u * 48u * 3u);
    // The two halves differ in shape here: the value is an array, while Result in the map is one
    // record.
    EXPECT_TRUE(r.value.is<xr::Array>());
}

// A malformed screen does not become the failure pair. The record keeps its usual members, with
// the system's name filled in, empty text for the data and zero sizes, and the value half is a
// struct instead of an array. The cause goes to the log.
TEST_F(Relay, GetScreenOfTheWrongShapeIsAnErrorRecord) {
    start({{"STANDIN_ENGINE_SCREEN_SHAPE", "bad"}});
    const EngineResult r =
        relay->send("GetScreen", Value(xr::Struct{{"path", Value(engine->folder().string())}}));
    EXPECT_EQ(r.map,
              Value(xr::Struct{{"Output", Value("Error capturing image")},
                               {"Result", Value(xr::Struct{{"sutName", Value("standin-sut-1")},
                                                           {"data", Value("")},
                                                           {"width", Value(0)},
                                                           {"height", Value(0)}})}}));
    EXPECT_TRUE(r.value.is<xr::Struct>());
    EXPECT_THAT(log.text(), HasSubstr("Error receiving data: "));
}

class RelayWithoutOneSystem : public Relay, public testing::WithParamInterface<const char*> {};

TEST_P(RelayWithoutOneSystem, CaptureAndScreenEndTheSessionAndGiveTheEmptyPair) {
    start({{"STANDIN_ENGINE_SUTS", GetParam()}});
    const Value arg(xr::Struct{{"path", Value(engine->folder().string())}});
    // Both commands run on one engine. The session must be closed after each, and the command
    // itself must never have been sent, as there is no single system to capture.
    for (const char* cmd : {"GetScreen", "CaptureImage"}) {
        const EngineResult r = relay->send(cmd, arg);
        EXPECT_EQ(r.value, kEmptyPair.value) << cmd;
        EXPECT_EQ(r.map, kEmptyPair.map) << cmd;
        EXPECT_EQ(calls().back(), "EndSession");
        EXPECT_THAT(calls(), Not(testing::Contains(cmd)));
    }
}

// The values on either side of the one count that works.
INSTANTIATE_TEST_SUITE_P(NoneOrTwo, RelayWithoutOneSystem, testing::Values("0", "2"));

TEST_F(Relay, StartSessionChecksTheSlashedPathAndSendsTheNativeForm) {
    start();
    std::filesystem::create_directories(engine->folder() / "Suites" / "Demo");
    // On a POSIX system a backslash is an ordinary character in a file name, so this path exists
    // only once its separators have been turned into slashes.
    const std::string backslashed = engine->folder().string() + "\\Suites\\Demo";
    const EngineResult r = relay->send("StartSession", Value(backslashed));
    const std::string slashed = engine->folder().string() + "/Suites/Demo";
    EXPECT_EQ(last_call()["params"][0], slashed);
    EXPECT_EQ(r.value, Value("Session started " + slashed));
    EXPECT_EQ(r.map, kEmptyPair.map);

    // The message shows the converted path, and the brackets around "Missing" are stripped as in
    // every failure message checked here.
    expect_failure_pair(relay->send("StartSession", Value("C:\\Suites\\<Missing>")),
                        "Unable to StartSession: path C:/Suites/Missing does not exist");
    // The argument 42 is not used. The answer names the path of the StartSession that succeeded,
    // so the failed one in between has not replaced it, while the engine is sent an empty path.
    EXPECT_EQ(relay->send("EndSession", Value(42)).value, Value("Session ended " + slashed));
    EXPECT_EQ(last_call()["params"][0], "");
}

// An unrecognised name is not reported as a failure: the caller gets the empty pair, and only the
// log tells why. No session is opened or closed for it either.
TEST_F(Relay, UnknownCommandGivesTheEmptyPairWithoutCallingTheEngine) {
    start();
    const EngineResult r = relay->send("scriptFile", Value(xr::Struct{}));
    EXPECT_EQ(r.value, kEmptyPair.value);
    EXPECT_EQ(r.map, kEmptyPair.map);
    EXPECT_TRUE(calls().empty());
    EXPECT_THAT(log.text(), HasSubstr("Command scriptFile not recognised"));
}

}  // namespace
