#include "agent/vexDriveInterface.hpp"

#include <chrono>
#include <cstdlib>
#include <regex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/logging.hpp"
#include "common/xmlrpc/codec.hpp"
#include "log_capture.hpp"
#include "standin/standin_server.hpp"
#include "standin_engine_fixture.hpp"

namespace {

using orx::agent::EngineResult;
using orx::agent::EngineTimings;
using orx::agent::VexDriveStarter;
using orx::testing::StandinEngine;
using orx::xmlrpc::Value;
using testing::HasSubstr;
using testing::Not;
namespace xr = orx::xmlrpc;
using namespace std::chrono_literals;
using orx::test::LogCapture;

// Meant for an engine that is already running: only the port and the timings matter here. The
// Relay tests do not call init_vd, so the executable path is never launched.
std::unique_ptr<VexDriveStarter> relay_to(int port, EngineTimings timings = {}) {
    return std::make_unique<VexDriveStarter>(
        "/opt/engine/runengine", port, true, "n", "RUN", "r", "h", true, "tok", false, false,
        std::vector<std::string>{}, "", "", false, "", "", timings);
}

// Gives a marker for values that are not text, so a wrong type fails as a readable mismatch
// instead of a null dereference.
std::string text_of(const Value& v) {
    const auto* s = v.get_if<std::string>();
    return s ? *s : "<not text>";
}

// A failure has to be told twice with the same message: as one flat text in value and as a nested
// struct in map. The counts are the strings "1.0" and "0.0", not numbers.
void expect_failure_pair(const EngineResult& r, const std::string& message) {
    EXPECT_EQ(r.value, Value("Status=Failure, Errors=1.0, Successes=0.0, faultString=" + message));
    EXPECT_EQ(r.map,
              Value(xr::Struct{{"Output", Value(message)},
                               {"Result", Value(xr::Struct{{"Status", Value("Failure")},
                                                           {"Errors", Value("1.0")},
                                                           {"Successes", Value("0.0")},
                                                           {"faultString", Value(message)}})}}));
}

// What a caller gets when there is nothing to report, as distinct from a failure pair.
const EngineResult kEmptyPair{Value(""), Value(xr::Struct{})};

// Running, as opposed to gone or a zombie that nobody has reaped yet (in a container the first
// process may never reap the orphans of a killed engine).
bool alive(orx::process::Pid pid) {
    // The kernel removes this file together with the process, so a failed read means that the
    // process is gone.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
        return false;
    // The second field is the command name in parentheses, and the name may itself contain spaces
    // or a closing parenthesis. Searching from the end finds the real end of the name; the state
    // letter stands two characters further on.
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// A killed process closes its files before the kernel marks it a zombie, so a reader can see the
// pipe end a moment before the process is gone: wait for it (the deadline only bounds a failure).
bool gone_soon(orx::process::Pid pid) {
    // Uses the steady clock, so an adjustment of the system time can neither shorten nor extend
    // the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (alive(pid)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// ---- text results ----

TEST(StringFromResponse, WalksMembersInOrderWithPythonValueText) {
    struct Case {
        Value response;
        std::string text;
    };
    // Output loses its lines that start with >>> or <<< and its angle brackets, but keeps empty
    // lines. A struct under "Result" is written out member by member, while one under another
    // name, such as Result2, appears as Python dict text. Repeated member names are all kept, in
    // order. Each member ends with a comma and a space, the last one included.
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
        EXPECT_EQ(VexDriveStarter::stringFromResponse(c.response), c.text);
    // An answer that is not a struct has no members to walk and is an error rather than an empty
    // text.
    EXPECT_THROW(VexDriveStarter::stringFromResponse(Value("text")),
                 orx::agent::EngineCommandError);
}

// ---- the relay against the stand-in engine ----

class Relay : public testing::Test {
  protected:
    // Both stay null until start() is called, because the engine reads its behaviour from the
    // environment given at launch and some tests have to choose that first.
    std::unique_ptr<StandinEngine> engine;
    std::unique_ptr<VexDriveStarter> relay;
    LogCapture log;

    void start(std::vector<std::pair<std::string, std::string>> env = {},
               EngineTimings timings = {}) {
        // The engine comes first, since the relay needs the port it was given.
        engine = std::make_unique<StandinEngine>(std::move(env));
        relay = relay_to(engine->port(), timings);
    }
    // Reads the file anew on each call and leaves out the start-up record, so entry i here is
    // entry i + 1 of recorded_calls.
    std::vector<std::string> calls() { return orx::testing::method_names(engine->calls_file()); }
    nlohmann::json last_call() { return orx::testing::recorded_calls(engine->calls_file()).back(); }
};

TEST_F(Relay, ExecuteGivesTheTextResultAndTheAnswerStruct) {
    start();
    const EngineResult r = relay->send("execute", Value("put \"hello <world>\"\ncapturescreen"));
    const std::string text = text_of(r.value);
    // regex_match has to cover the whole text, so the order of the members and the trailing
    // separator are checked as well. Only the folder and the run date vary between runs.
    EXPECT_TRUE(std::regex_match(
        text,
        std::regex("Output=hello world\nLog  Screen_1\\.png, Result=Status=Success, Errors=0, "
                   "Successes=1, Duration=0\\.25, LogFile=.*/LogFile\\.txt, "
                   "RunDate=\\d{8}T\\d\\d:\\d\\d:\\d\\d, ReturnValue=, ")))
        << text;
    const Value* result = r.map.find("Result");
    ASSERT_NE(result, nullptr);
    // The map keeps the typed answer, so the date is still a DateTime here although the text shows
    // it as plain characters.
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

TEST_F(Relay, ExecuteWithTimeoutAndUpdateSendTheDefaultTimeout) {
    start();
    // The script is passed as Binary and has to arrive as base64, not converted to a string.
    const EngineResult r =
        relay->send("ExecuteWithTimeout", Value(xr::Binary{"put \"bin\"\nfail now"}));
    EXPECT_THAT(text_of(r.value),
                HasSubstr("Output=bin\nStatement failed: fail now\nFAILURE  Failure_1.png, "
                          "Result=Status=Failure, Errors=1,"));
    // The timeout of 10 is put in front of the script, although the caller did not supply one.
    EXPECT_EQ(last_call()["params"][0], 10);
    EXPECT_EQ(last_call()["params"][1]["base64"], "cHV0ICJiaW4iCmZhaWwgbm93");
    const EngineResult u = relay->send("Update", Value("ignored"));
    EXPECT_THAT(text_of(u.value), HasSubstr("Result=Status=Failure"));
    // Update sends the timeout alone; the argument given to it does not reach the engine.
    EXPECT_EQ(last_call()["params"], nlohmann::json::array({10}));
}

TEST_F(Relay, ScriptOpensAndClosesTheSessionAroundTheStatement) {
    start();
    const std::string suite = engine->folder().string();
    const EngineResult r = relay->send(
        "script",
        Value(xr::Struct{{"script", Value("put \"in session\"")}, {"path", Value(suite)}}));
    EXPECT_THAT(text_of(r.value), HasSubstr("Output=in session, "));
    // A session left over for the suite is closed before the new one is opened, and the new one is
    // closed again after the statement.
    EXPECT_EQ(calls(),
              (std::vector<std::string>{"EndSession", "StartSession", "execute", "EndSession"}));
    // Index 0 is the start-up record, so 2 is StartSession and 4 the final EndSession.
    const auto recorded = orx::testing::recorded_calls(engine->calls_file());
    EXPECT_EQ(recorded[2]["params"][0], suite);
    EXPECT_EQ(recorded[4]["params"][0], suite);
    // The first EndSession found no session: logged at debug level and dropped.
    EXPECT_THAT(log.text(), HasSubstr("Failed to close session for " + suite));

    // Without "path" the session is opened and closed with the empty path.
    relay->send("script", Value(xr::Struct{{"script", Value("put 1")}}));
    const auto again = orx::testing::recorded_calls(engine->calls_file());
    // The first script used records 1 to 4. The second starts with EndSession at 5, which puts its
    // StartSession at 6.
    EXPECT_EQ(again[6]["params"][0], "");
    EXPECT_EQ(again.back()["method"], "EndSession");
    EXPECT_EQ(again.back()["params"][0], "");
}

TEST_F(Relay, FailuresBecomeTheFailurePairWithoutAngleBrackets) {
    // The first time bounds a single call. It is short so that the hanging statement ends in a
    // timeout after 1.5 seconds.
    start({}, EngineTimings{std::chrono::milliseconds(1500), 10s});
    struct Case {
        std::string statement;
        std::string message;  // empty: only the shape is checked
    };
    // The first statement makes the engine report a fault. The others damage or withhold the
    // answer, so their messages come from the layers below and their wording is not fixed.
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
        // Without a fixed message the answer's own Output is used, which still proves that value
        // and map agree. If Output is missing, text_of returns its marker, whose angle brackets
        // fail the next check.
        const std::string message = text_of(r.map.find("Output") ? *r.map.find("Output") : Value());
        EXPECT_EQ(message.find_first_of("<>"), std::string::npos);
        EXPECT_FALSE(message.empty());
        expect_failure_pair(r, c.message.empty() ? message : c.message);
    }
    EXPECT_THAT(log.text(), HasSubstr("XMLRPC Fault error:\n<?xml version='1.0'?>"));
    EXPECT_THAT(log.text(),
                HasSubstr("Unknown error occured sending xmlrpc:\nOperation timed out"));
    EXPECT_THAT(log.text(), HasSubstr("Call to QRT failed: "));

    // A relay failure of its own: "script" without its statement.
    expect_failure_pair(relay->send("script", Value(xr::Struct{{"path", Value("")}})), "'script'");
}

// The first call loses its connection halfway and the second finds nobody listening. These are
// different errors with different messages, but both become failure pairs.
TEST_F(Relay, AnEngineThatDiesMidCallAndThenRefusesGivesFailurePairs) {
    start();
    const EngineResult died = relay->send("execute", Value("standin:die"));
    EXPECT_THAT(text_of(died.value),
                HasSubstr("Status=Failure, Errors=1.0, Successes=0.0, faultString="));
    // Waits until the process has really ended. Otherwise the next call could still reach the
    // dying engine and would not be refused.
    engine->process().wait();
    expect_failure_pair(relay->send("execute", Value("put 1")),
                        "Failed to establish XMLRPC communication with Vexlo Functional");
    EXPECT_THAT(log.text(), HasSubstr("Failed to connect to QRT:\n"));
}

// The capture runs inside a session of its own, and a connect statement goes to the engine before
// the image is taken.
TEST_F(Relay, CaptureImageConnectsTheOneSystemAndNamesTheImage) {
    start();
    const std::string suite = engine->folder().string();
    const EngineResult r = relay->send("CaptureImage", Value(xr::Struct{{"path", Value(suite)}}));
    EXPECT_EQ(calls(), (std::vector<std::string>{"EndSession", "StartSession", "execute", "execute",
                                                 "CaptureImage", "EndSession"}));
    // With the start-up record at 0, entry 4 is the second execute and entry 5 is CaptureImage.
    const auto recorded = orx::testing::recorded_calls(engine->calls_file());
    EXPECT_EQ(recorded[4]["params"][0], "connect \"standin-sut-1\"");
    const std::string name = recorded[5]["params"][0]["imageName"];
    // When the caller names no image, a name in UUID form is made up. The file has to appear under
    // that name in the suite's Images folder.
    EXPECT_TRUE(
        std::regex_match(name, std::regex("[0-9a-f]{8}-([0-9a-f]{4}-){3}[0-9a-f]{12}\\.png")));
    EXPECT_TRUE(std::filesystem::is_regular_file(engine->folder() / "Images" / name));
    EXPECT_EQ(*r.map.find("Output"), Value("Image captured " + name + "."));
    // Here the value is the engine's struct itself and not a text, and the map repeats it as its
    // Result.
    EXPECT_EQ(*r.map.find("Result"), r.value);
    EXPECT_TRUE(r.value.find("ImagePath"));

    // A name supplied by the caller is used unchanged.
    const EngineResult named =
        relay->send("CaptureImage",
                    Value(xr::Struct{{"path", Value(suite)}, {"imageName", Value("login.png")}}));
    EXPECT_EQ(*named.map.find("Output"), Value("Image captured login.png."));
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
    // The value keeps the engine's array, while the map holds the single record picked from it.
    EXPECT_TRUE(r.value.is<xr::Array>());
}

// An answer of the wrong shape does not become a failure pair. The caller still gets a record with
// the system's name, but with empty data and a size of 0 by 0.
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

// The parameter is the number of systems the engine offers, as text because it is passed through
// the environment.
class RelayWithoutOneSystem : public Relay, public testing::WithParamInterface<const char*> {};

// Without exactly one system there is no clear target. The capture call must then not be sent at
// all, yet the session opened for it still has to be closed.
TEST_P(RelayWithoutOneSystem, CaptureAndScreenEndTheSessionAndGiveTheEmptyPair) {
    start({{"STANDIN_ENGINE_SUTS", GetParam()}});
    const Value arg(xr::Struct{{"path", Value(engine->folder().string())}});
    for (const char* cmd : {"GetScreen", "CaptureImage"}) {
        const EngineResult r = relay->send(cmd, arg);
        EXPECT_EQ(r.value, kEmptyPair.value) << cmd;
        EXPECT_EQ(r.map, kEmptyPair.map) << cmd;
        EXPECT_EQ(calls().back(), "EndSession");
        EXPECT_THAT(calls(), Not(testing::Contains(cmd)));
    }
}

// The two sides of the condition: no system, and more than one.
INSTANTIATE_TEST_SUITE_P(NoneOrTwo, RelayWithoutOneSystem, testing::Values("0", "2"));

TEST_F(Relay, StartSessionChecksTheSlashedPathAndSendsTheNativeForm) {
    start();
    // The folders have to exist, because StartSession looks for the path on disk before it reports
    // success.
    std::filesystem::create_directories(engine->folder() / "Suites" / "Demo");
    // Mixes the separators on purpose: a real folder followed by backslashed components, which
    // name nothing on Linux until they are converted.
    const std::string backslashed = engine->folder().string() + "\\Suites\\Demo";
    const EngineResult r = relay->send("StartSession", Value(backslashed));
    const std::string slashed = engine->folder().string() + "/Suites/Demo";
    EXPECT_EQ(last_call()["params"][0], slashed);
    EXPECT_EQ(r.value, Value("Session started " + slashed));
    EXPECT_EQ(r.map, kEmptyPair.map);

    // The message shows the converted path, with the angle brackets removed as in other failure
    // texts.
    expect_failure_pair(relay->send("StartSession", Value("C:\\Suites\\<Missing>")),
                        "Unable to StartSession: path C:/Suites/Missing does not exist");
    // The argument is not text, so the engine receives an empty path. The message names the path
    // of the last session that opened; the failed start in between has not replaced it.
    EXPECT_EQ(relay->send("EndSession", Value(42)).value, Value("Session ended " + slashed));
    EXPECT_EQ(last_call()["params"][0], "");
}

// A command that is not recognised gives the empty pair and a log entry, not a failure pair, so
// the caller cannot tell it from an empty answer by the result.
TEST_F(Relay, UnknownCommandGivesTheEmptyPairWithoutCallingTheEngine) {
    start();
    const EngineResult r = relay->send("scriptFile", Value(xr::Struct{}));
    EXPECT_EQ(r.value, kEmptyPair.value);
    EXPECT_EQ(r.map, kEmptyPair.map);
    EXPECT_TRUE(calls().empty());
    EXPECT_THAT(log.text(), HasSubstr("Command scriptFile not recognised"));
}

// ---- command line and lifecycle ----

TEST(EngineCommandLine, FollowsTheEngineOptionOrder) {
    // The secure variant with a token of its own: the first flag selects https and wss, and the
    // token is passed as -orx-auth-token.
    VexDriveStarter compat("/opt/engine/runengine", 5400, true, "n", "RUN", "r", "h", true,
                           std::string("secret-token"), false, false, {});
    EXPECT_EQ(compat.vexDriveCommand(), (std::vector<std::string>{"/opt/engine/runengine",
                                                                  "-driveport",
                                                                  "5400",
                                                                  "-orx-base-url",
                                                                  "https://h",
                                                                  "-orx-broker-url",
                                                                  "wss://h/mq/fedrive",
                                                                  "-orx-environment-name",
                                                                  "n",
                                                                  "-orx-environment-mode",
                                                                  "RUN",
                                                                  "-orx-suite-root",
                                                                  "r",
                                                                  "-BonjourDiscoveryEnabled",
                                                                  "0",
                                                                  "-orx-auth-token",
                                                                  "secret-token",
                                                                  "-runGUI",
                                                                  "Yes",
                                                                  "-RedirectOutputToFile",
                                                                  "Yes"}));
    // The real command has to carry the token, so the form meant for display is a separate text
    // with the token hidden.
    EXPECT_THAT(compat.display_qrt_command(), Not(HasSubstr("secret-token")));
    EXPECT_THAT(
        compat.display_qrt_command(),
        HasSubstr(
            "Starting Vexlo Functional with command: \" /opt/engine/runengine -driveport 5400"));

    // The plain variant: http and ws, no -runGUI and no token. The client id and secret are given
    // to the constructor but do not appear among the arguments. The empty suite root is still
    // passed as an empty argument, so that each option keeps its value.
    VexDriveStarter keycloak("e", 6000, false, "n", "DESIGN", "", "h:8080", false, std::nullopt,
                             true, false, {"-x", "1"}, "id", "sec", true, "/c.ini", "env-7");
    keycloak.cloud_sut_enabled = true;
    // Called twice to show that -CloudSutEnabled is added only once. It also has to come after the
    // extra arguments.
    keycloak.init_vd();
    keycloak.init_vd();
    EXPECT_EQ(keycloak.vexDriveCommand(), (std::vector<std::string>{"e",
                                                                    "-driveport",
                                                                    "6000",
                                                                    "-orx-base-url",
                                                                    "http://h:8080",
                                                                    "-orx-broker-url",
                                                                    "ws://h:8080/mq/fedrive",
                                                                    "-orx-environment-name",
                                                                    "n",
                                                                    "-orx-environment-mode",
                                                                    "DESIGN",
                                                                    "-orx-suite-root",
                                                                    "",
                                                                    "-BonjourDiscoveryEnabled",
                                                                    "0",
                                                                    "-orx-ini-file",
                                                                    "/c.ini",
                                                                    "-orx-execution-environment-id",
                                                                    "env-7",
                                                                    "-RedirectOutputToFile",
                                                                    "Yes",
                                                                    "-drivelogging",
                                                                    "1",
                                                                    "-x",
                                                                    "1",
                                                                    "-CloudSutEnabled",
                                                                    "Yes"}));
    keycloak.close();  // nothing launched: nothing to do
}

// Each test gets its own folder and port and creates its starter itself. The engine inherits the
// variables from this process, so they must be set before init_vd launches it.
class EngineLifecycle : public testing::Test {
  protected:
    orx::testing::TempDir dir;
    LogCapture log;
    int port = orx::standin::free_loopback_port();

    void SetUp() override {
        setenv("STANDIN_ENGINE_CALLS", (dir.path() / "calls.jsonl").c_str(), 1);
        setenv("STANDIN_ENGINE_PORT_FILE", (dir.path() / "port").c_str(), 1);
        setenv("STANDIN_ENGINE_RESULTS", dir.path().c_str(), 1);
    }
    // Also clears the variable that only the ignored quit test sets, so that its effect cannot
    // reach a later test.
    void TearDown() override {
        for (const char* name : {"STANDIN_ENGINE_CALLS", "STANDIN_ENGINE_PORT_FILE",
                                 "STANDIN_ENGINE_RESULTS", "STANDIN_ENGINE_IGNORE_QUIT"}) {
            unsetenv(name);
        }
    }
    // Returns a shared pointer so that a thread can hold a reference of its own. exit_wait is how
    // long close() lets the engine leave by itself before killing it.
    std::shared_ptr<VexDriveStarter> starter(const std::string& exec,
                                             std::chrono::milliseconds exit_wait) {
        return std::make_shared<VexDriveStarter>(
            exec, port, false, "n", "RUN", dir.path().string(), "h", false,
            std::string("legacy-token"), false, true, std::vector<std::string>{"-extra"},
            "client-7", "client-secret", false, "", "", EngineTimings{10s, exit_wait});
    }
    // The port file tells that the engine has started; only then is the first record of the call
    // file read.
    nlohmann::json startup() {
        orx::testing::wait_for_file(dir.path() / "port");
        return orx::testing::recorded_calls(dir.path() / "calls.jsonl").front()["startup"];
    }
};

// Follows one engine from launch to exit, with the second init_vd and the second close both
// expected to have no effect.
TEST_F(EngineLifecycle, LaunchesOnceRelaysAndQuits) {
    auto vd = starter(orx::testing::kStandinEngine, 10s);
    vd->cloud_sut_enabled = true;
    // Two threads call init_vd at about the same time, so launching once has to hold under
    // concurrency and not only for repeated calls.
    std::thread second([&] { vd->init_vd(); });
    vd->init_vd();
    second.join();
    const nlohmann::json up = startup();
    EXPECT_EQ(up["client_id"], "client-7");
    // The engine records a digest, which proves that the secret arrived without writing it to the
    // file.
    EXPECT_EQ(up["client_secret_sha256"],
              "fdce8e4a65b70d186bd77cba2e0c580dcf1c6497da9f1b70eed849497e1f8ba2");
    EXPECT_EQ(up["stdin_is_null"], true);
    // Skips the executable, since argv is recorded without it. The iterators come from two calls,
    // so vexDriveCommand has to return a reference to one and the same vector.
    std::vector<std::string> expected_args(vd->vexDriveCommand().begin() + 1,
                                           vd->vexDriveCommand().end());
    EXPECT_EQ(expected_args.back(), "Yes");  // -CloudSutEnabled Yes came last
    EXPECT_EQ(up["argv"].size(), expected_args.size());

    EXPECT_THAT(text_of(vd->send("execute", Value("put \"launched\"")).value),
                HasSubstr("Output=launched, "));
    vd->close();
    // Waits for the end of the engine's output, so that the log is complete before it is read
    // below.
    vd->join_output_reader();
    vd->close();  // the engine is gone: nothing is logged again

    const std::string text = log.text();
    EXPECT_THAT(text, HasSubstr("-orx-auth-token ********"));
    EXPECT_THAT(text, Not(HasSubstr("legacy-token")));
    EXPECT_THAT(text, HasSubstr("[qrt] "));
    EXPECT_THAT(
        text, HasSubstr("stand-in engine: listening on 127.0.0.1:" + std::to_string(port) + "\n"));
    EXPECT_THAT(text, HasSubstr("stand-in engine: options "));  // its error output too
    // Counts the occurrences, because a plain substring check would not notice a second quit
    // message from the repeated close.
    size_t quits = 0;
    for (size_t at = text.find("Quitting Vexlo Functional"); at != std::string::npos;
         at = text.find("Quitting Vexlo Functional", at + 1)) {
        ++quits;
    }
    EXPECT_EQ(quits, 1u);
    EXPECT_THAT(text, Not(HasSubstr("failed to exit")));
    // Each launch writes a start-up record of its own, so a second engine would raise this number.
    EXPECT_EQ(orx::testing::recorded_calls(dir.path() / "calls.jsonl").size(), 3u);  // one launch
}

TEST_F(EngineLifecycle, AnEngineThatIgnoresQuitIsKilledWithItsChildren) {
    setenv("STANDIN_ENGINE_IGNORE_QUIT", "1", 1);
    // The wait is short because this engine will not leave by itself, and close() has to use all
    // of it before killing.
    auto vd = starter(orx::testing::kStandinEngine, 300ms);
    vd->init_vd();
    const nlohmann::json up = startup();
    const orx::process::Pid child = up["child_pid"], engine = up["pid"];
    // Without this check a child that never ran would pass as one that was killed.
    ASSERT_TRUE(alive(child));
    vd->close();
    vd->join_output_reader();  // ends only once the engine and the child holding its pipe are gone
    EXPECT_TRUE(gone_soon(child));
    EXPECT_TRUE(gone_soon(engine));
    const std::string text = log.text();
    EXPECT_THAT(text, HasSubstr("Quitting Vexlo Functional"));
    EXPECT_THAT(text, HasSubstr("Vexlo Functional has failed to exit, killing"));
    EXPECT_THAT(text, HasSubstr("Killing children of process " + std::to_string(engine)));
    EXPECT_THAT(text, HasSubstr("Killing child process sleep"));
    EXPECT_THAT(text, HasSubstr("Killed child process sleep"));
}

TEST_F(EngineLifecycle, CloseWhileACommandRunsEndsBoth) {
    auto vd = starter(orx::testing::kStandinEngine, 10s);
    vd->init_vd();
    startup();
    // Written by the thread below and read only after its join, so it needs no lock.
    EngineResult hung;
    std::thread main_thread([&] { hung = vd->send("execute", Value("standin:hang")); });
    // Waits up to 500 times 10 ms until the engine has recorded the call. Closing earlier could
    // happen before the command was sent and would not test the overlap.
    for (int i = 0; i < 500 && orx::testing::method_names(dir.path() / "calls.jsonl").empty();
         ++i) {
        std::this_thread::sleep_for(10ms);
    }
    // Captures the shared pointer by value, so the starter stays alive for as long as close()
    // runs.
    std::thread closer([vd] { vd->close(); });
    // close() has to return while the other call is still unanswered; the end of the engine then
    // releases that call.
    closer.join();
    main_thread.join();
    vd->join_output_reader();
    // The interrupted call still returns a pair with an Output instead of throwing or hanging.
    EXPECT_TRUE(hung.map.find("Output"));
    EXPECT_THAT(log.text(), Not(HasSubstr("failed to exit")));
}

TEST_F(EngineLifecycle, AnEngineThatCannotStartLeavesTheRelayRefused) {
    auto vd = starter((dir.path() / "no-such-engine").string(), 10s);
    // A failed launch is logged and not thrown, so the agent can carry on and later commands
    // report the missing engine.
    vd->init_vd();
    // Has to return even though no engine ever produced output.
    vd->join_output_reader();
    expect_failure_pair(vd->send("execute", Value("put 1")),
                        "Failed to establish XMLRPC communication with Vexlo Functional");
    vd->close();
    EXPECT_THAT(log.text(), HasSubstr("Unable to start QRT\n"));
    // With no process running, close() has nothing to ask to quit and leaves no message about it.
    EXPECT_THAT(log.text(), Not(HasSubstr("Quitting Vexlo Functional")));
}

}  // namespace
