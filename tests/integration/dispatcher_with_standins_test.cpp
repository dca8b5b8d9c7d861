// The dispatcher end to end: the stand-in server sends requests, the agent core relays them to the
// stand-in engine (a real process) or does the file work, and the reply frames are checked.
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "agent/top.hpp"
#include "common/text/base64.hpp"
#include "common/text/json_text.hpp"
#include "reply_cases.hpp"
#include "standin/server/standin_server.hpp"
#include "temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using orx::agent::AgentSettings;
using orx::agent::Json;
using orx::agent::Top;
using orx::standin::Frame;
using orx::standin::StandinServer;

// The names come in the order items() yields them, so comparing the result with a list checks the
// order of the members as well as their presence.
std::vector<std::string> keys(const Json& j) {
    std::vector<std::string> out;
    for (const auto& [k, v] : j.items())
        out.push_back(k);
    return out;
}

const std::vector<std::string> kIdentity = {
    "host", "port", "executionMode", "suiteRootFolder", "protocol", "agentName"};

// Runs the agent core on its own thread while the test thread plays the server's side. SetUp
// returns once the engine answers, so a test can call request() at once; TearDown ends the session
// and joins the thread.
class Dispatcher : public ::testing::Test {
  protected:
    orx::test::TempDir temp{"orx-dispatch"};
    std::filesystem::path root = temp.path();
    StandinServer server{orx::standin::ServerOptions{}};
    std::unique_ptr<Top> top;
    std::thread agent;
    // Raised before use, so the first request carries 101. SetUp's polling uses up to 100 numbers,
    // so a test can't assume where the count stands; the hand-picked 900s stay clear of it.
    int next_ident = 100;

    void SetUp() override {
        std::filesystem::create_directories(root / "Demo" / "Login");
        // The temporary stream closes at the end of the statement, so the file is complete on disk
        // before the agent starts.
        std::ofstream(root / "Demo" / "Login" / "Login.script") << "click \"OK\"\r\n";
        std::ofstream(root / "Demo" / "main.script") << "put 1\n";
        // Set before the agent thread exists, so that the engine process inherits it.
        setenv("STANDIN_ENGINE_RESULTS", root.c_str(), 1);
        AgentSettings s;
        s.server = "127.0.0.1:" + std::to_string(server.port());
        s.port = orx::standin::free_loopback_port();
        s.ssl = false;
        s.env_name = "dispatch-test";
        s.driveExec = ORX_SOURCE_DIR "/tools/standin/standin_engine.py";
        s.suiteRootFolder = root.string();
        s.qrtgui = false;
        top = std::make_unique<Top>(s);
        agent = std::thread([this] { top->run(); });
        // A failure here skips the test body, but TearDown still runs and joins the thread.
        ASSERT_TRUE(server.wait_for_frame(
            [](const Frame& f) { return orx::standin::frame_has(f, "register"); }));
        // The engine starts on the registration's confirmation; wait until it answers.
        for (int i = 0; i < 100; ++i) {
            Json r = request({{"cmd", "execute"}, {"arg", "put 1"}});
            // Polling goes on while there is no reply (a null Json contains nothing), while the
            // reply is the plain "No data here", or while the decoded text says the connection
            // failed. Anything else means the engine is up.
            if (r.contains("msg") && r["msg"] != "No data here") {
                const std::string decoded =
                    orx::base64::decode_lenient(r["msg"].get<std::string>());
                if (decoded.find("Failed to establish") == std::string::npos)
                    return;
            }
            std::this_thread::sleep_for(100ms);
        }
        FAIL() << "the stand-in engine did not come up";
    }

    void TearDown() override {
        // The error frame ends run(); without it the join below would wait on a live session.
        server.send(std::string(R"({"error": "test over"})"));
        if (agent.joinable())
            agent.join();
        // Called after the join, so it can't overlap with run() on the other thread.
        top->finish();
    }

    // Sends a request with a fresh message identifier and returns the reply.
    Json request(Json message) {
        const int ident = ++next_ident;
        message["vexDriveMsgIdent"] = ident;
        server.send(message);
        // The is_object test comes first because value() throws on other kinds of JSON. A frame
        // without the identifier yields null, which equals no number.
        auto reply = server.wait_for_frame(
            [ident](const Frame& f) {
                Json j = f.json();
                return j.is_object() && j.value("vexDriveMsgIdent", Json()) == ident;
            },
            20s);
        // A timeout gives null, so a test that then reads a string from the reply fails with a
        // type error.
        return reply ? reply->json() : Json();
    }
};

TEST_F(Dispatcher, RepliesFollowTheReplyTable) {
    for (const auto& c : orx::test::reply_cases((root / "Demo").string())) {
        // Worked out before the call, because request() raises the counter: at 101, the request
        // goes out as 102.
        const int ident = next_ident + 1;
        orx::test::check_reply(c, ident, request(c.request), kIdentity);
    }
}

TEST_F(Dispatcher, ResultsAreEncodedAsTheServerExpects) {
    const std::string suite = (root / "Demo").string();

    Json r = request({{"cmd", "execute"}, {"arg", "put 2"}});
    const Json map = Json::parse(orx::base64::decode_lenient(r["msg"].get<std::string>()));
    // The newlines on both sides make sure the 2 is a printed line of its own, not a digit of
    // something else.
    EXPECT_NE(map["Output"].get<std::string>().find("\n2\n"), std::string::npos) << map.dump();
    EXPECT_TRUE(map["Result"]["RunDate"].is_string());
    EXPECT_EQ(r["images"], Json::object());

    r = request({{"cmd", "scriptFile"}, {"arg", {{"path", suite}, {"scriptFile", "main.script"}}}});
    EXPECT_TRUE(r["result"].get<std::string>().starts_with("Output=1, ")) << r.dump();

    r = request({{"cmd", "GetScreen"}, {"arg", {{"path", suite}}}});
    EXPECT_TRUE(
        orx::base64::decode_lenient(r["sutscreen"].get<std::string>()).starts_with("\x89PNG\r\n"));

    r = request({{"cmd", "CaptureImage"}, {"arg", {{"path", suite}, {"imageName", "cap.png"}}}});
    // The result is an object here, while scriptFile above answers with one string.
    EXPECT_EQ(r["result"]["Output"], "Image captured cap.png.");

    r = request({{"cmd", "NoSuchCommand"}, {"arg", 1}});
    EXPECT_EQ(r["msg"], "No data here");
    r = request({{"cmd", "NoSuchCommand"}, {"arg", 1}, {"deferred", "x"}});
    EXPECT_EQ(r["deferred"], "x");
    EXPECT_EQ(r["msg"], "");

    r = request({{"action", "listQuillet"}, {"path", suite}});
    ASSERT_EQ(r["msg"].size(), 2u);

    // No identifier: answered with 0.
    server.send(Json{{"cmd", "NoSuchCommand"}, {"arg", 1}});
    // The default is null, not 0, so a frame that lacks the identifier doesn't match: the 0 has to
    // be in the reply.
    auto zero = server.wait_for_frame([](const Frame& f) {
        Json j = f.json();
        return j.is_object() && j.value("vexDriveMsgIdent", Json()) == 0;
    });
    EXPECT_TRUE(zero);
}

TEST_F(Dispatcher, ScreenshotsNamedInTheResultTravelWithTheReply) {
    const std::string suite = (root / "Demo").string();
    Json r = request({{"cmd", "StartSession"}, {"arg", suite}});
    EXPECT_EQ(Json::parse(orx::base64::decode_lenient(r["msg"].get<std::string>())),
              Json::object());
    r = request({{"cmd", "execute"}, {"arg", "capturescreen"}});
    ASSERT_EQ(r["images"].size(), 1u) << r.dump();
    const Json& entry = r["images"].begin().value();
    EXPECT_EQ(keys(entry), (std::vector<std::string>{"fullpath", "uniquePath", "contents"}));
    EXPECT_TRUE(entry["uniquePath"].get<std::string>().starts_with("Demo_")) << entry.dump();
    EXPECT_TRUE(
        orx::base64::decode_lenient(entry["contents"].get<std::string>()).starts_with("\x89PNG"));
    const std::string output =
        Json::parse(orx::base64::decode_lenient(r["msg"].get<std::string>()))["Output"];
    // The output must name the picture by the same unique path as the entry, or the receiver
    // couldn't match the two.
    EXPECT_NE(output.find(entry["uniquePath"].get<std::string>()), std::string::npos) << output;
    request({{"cmd", "EndSession"}, {"arg", ""}});
}

TEST_F(Dispatcher, RequestsThatFailGetNoReplyAndTheLinkStaysUp) {
    // Above what request() hands out, so a reply to one of these messages is recognised by its
    // number alone.
    int ident = 900;
    for (Json message : orx::test::unanswered_requests()) {
        message["vexDriveMsgIdent"] = ident++;
        server.send(message);
    }
    // Waiting for an ordinary reply shows that the link still works and gives the earlier messages
    // time to be handled before the frames are searched.
    Json r = request({{"cmd", "NoSuchCommand"}, {"arg", 1}});
    EXPECT_EQ(r["msg"], "No data here");
    for (const auto& f : server.frames()) {
        Json j = f.json();
        if (j.is_object() && j.contains("vexDriveMsgIdent")) {
            EXPECT_LT(j["vexDriveMsgIdent"].get<int>(), 900) << f.text;
        }
    }
    // Still the first connection: the agent didn't drop the link and come back.
    EXPECT_EQ(server.connections(), 1);
}

// A name that is not UTF-8 travels as byte escapes (\udc80-\udcff); sent back, it reaches the
// same file, and the reply speaks of it in the same escapes.
TEST_F(Dispatcher, APathWithByteEscapesReachesTheSameFile) {
    std::ofstream(root / "caf\xe9.txt") << "latin\n";
    const std::string escaped = orx::json_text::quote((root / "caf").string());
    const std::string path = escaped.substr(0, escaped.size() - 1) + "\\udce9.txt\"";
    server.send(R"({"action": "readFile", "arg": {"path": )" + path +
                R"(}, "vexDriveMsgIdent": 950})");
    server.send(R"({"action": "delFile", "arg": {"path": )" + path +
                R"(}, "deferred": 1, "vexDriveMsgIdent": 951})");
    auto reply = [&](int ident) {
        auto frame = server.wait_for_frame(
            [ident](const Frame& f) {
                // The comma keeps 950 from matching 9501. The search relies on compact JSON with
                // another member after the identifier.
                return f.text.find("\"vexDriveMsgIdent\":" + std::to_string(ident) + ",") !=
                       std::string::npos;
            },
            20s);
        return frame ? frame->json() : Json();
    };
    EXPECT_EQ(reply(950)["msg"], (Json{{"result", "success"}, {"contents", "latin\n"}}));
    EXPECT_EQ(reply(951)["results"], (Json{{"result", "success"}}));
    // Looks at the disk itself: the escaped path led to the file made above, not to one with a
    // similar name.
    EXPECT_FALSE(std::filesystem::exists(root / "caf\xe9.txt"));
}

}  // namespace
