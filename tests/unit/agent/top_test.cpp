// Top on fakes: the identity it gives the link, the registration's engine launch, the "error"
// close, and the reconnection schedule, with no socket and no engine process.
#include "agent/top.hpp"

#include <chrono>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "fake_engine.hpp"
#include "fake_link.hpp"
#include "recording_sleeper.hpp"

namespace {

using orx::agent::AgentSettings;
using orx::agent::EngineLaunchSettings;
using orx::agent::Json;
using orx::agent::Top;
using orx::agent::TopSeams;
using orx::test::FakeEngine;
using orx::test::FakeLink;
using orx::test::FakeServer;
using orx::test::RecordingSleeper;

// Holds the fakes that a test shares with its Top. The same server and engine objects are handed
// out on every request, so their counters add up over reconnections and remain readable after
// run() returns.
struct TopTest : ::testing::Test {
    std::shared_ptr<FakeServer> server = std::make_shared<FakeServer>();
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    std::shared_ptr<RecordingSleeper> sleeper = std::make_shared<RecordingSleeper>();
    // Stays empty until Top calls the engine factory, which shows whether and with what the bridge
    // was built.
    std::optional<EngineLaunchSettings> launch_settings;

    AgentSettings settings() const {
        AgentSettings s;
        s.server = "orx.example.test:8443";
        s.port = 5400;
        s.designMode = true;
        s.suiteRootFolder = "/suites";
        // Left empty so that the launch name has to fall back to the discovered address.
        s.env_name = "";
        s.driveExec = "/opt/engine/run";
        s.token = "t";
        s.keycloakEnabled = false;
        return s;
    }
    // Copies the sleeper pointer at the moment of the call, so a test that wants another sleeper
    // must assign it before calling this. The engine factory captures the fixture itself and
    // writes to launch_settings, so Top must not outlive the fixture.
    TopSeams seams() {
        TopSeams s;
        s.sleeper = sleeper;
        s.discover_ip_address = [] { return std::string("192.0.2.7"); };
        s.discover_fqdn = [] { return std::string("host.example.test"); };
        s.link_factory = FakeLink::factory(server);
        s.engine_factory = [this](const EngineLaunchSettings& launch) {
            launch_settings = launch;
            return engine;
        };
        return s;
    }
};

TEST_F(TopTest, BuildsTheEngineBridgeFromTheSettingsAndTheIdentity) {
    // Construction alone builds the bridge; run() is not needed for it.
    Top top(settings(), nullptr, {}, seams());
    ASSERT_TRUE(launch_settings);
    EXPECT_EQ(launch_settings->name, "192.0.2.7");  // no name of its own: the machine's address
    EXPECT_EQ(launch_settings->mode, "DESIGN");
    EXPECT_EQ(launch_settings->default_dir, "/suites");
    EXPECT_EQ(launch_settings->server, "orx.example.test:8443");
    EXPECT_EQ(launch_settings->token, "t");
    EXPECT_FALSE(launch_settings->keycloakEnabled);
    EXPECT_EQ(top.qrtIdent()["myFQDName"], "host.example.test");
}

TEST_F(TopTest, RegistersLaunchesTheEngineOnEachConfirmationAndClosesOnError) {
    // Each pushed list is the incoming traffic of one connection. The first one ends after its
    // confirmation, which forces a reconnection. The second carries a command, the "error" message
    // and one more command that must no longer be handled.
    server->connections.push_back({R"({"registered": true})"});
    server->connections.push_back({R"({"registered": true})",
                                   R"({"cmd": "execute", "arg": "x", "vexDriveMsgIdent": 4})",
                                   R"({"error": "bye"})", R"({"cmd": "execute", "arg": "late"})"});
    int stops = 0;
    Top top(
        settings(), nullptr, [&] { ++stops; }, seams());
    top.run();
    EXPECT_EQ(server->attempts, 2);
    // One pause of a second lies between the two connections, and none follows the close.
    EXPECT_EQ(sleeper->waits(), std::vector<std::chrono::milliseconds>{std::chrono::seconds(1)});
    EXPECT_EQ(engine->launches(), 2);  // the bridge itself launches only once
    // The registration of the first connection comes first and the answer to the execute command
    // third. The size is asserted because the lines below index into the list.
    ASSERT_EQ(server->sent.size(), 3u);
    EXPECT_EQ(server->sent[0]["register"], true);
    EXPECT_EQ(server->sent[2]["msg"], "No data here");
    EXPECT_FALSE(server->sent[2].contains("agentName"));
    EXPECT_EQ(server->sent[2]["myIPAddr"], "192.0.2.7");
    EXPECT_EQ(engine->calls().size(), 1u);  // nothing after "error"
    EXPECT_TRUE(top.shutting_down());
    EXPECT_EQ(server->closes, 1);
    EXPECT_EQ(stops, 1);
    // Polls for at most 500 times 10 ms, about five seconds, and leaves early once the close is
    // seen.
    for (int i = 0; i < 500 && engine->closes() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // quit runs in the background
    EXPECT_EQ(engine->closes(), 1);
}

// No connection is queued on the fake server at first, so every attempt fails and the wait doubles
// from 1 up to the limit of 32 seconds.
TEST_F(TopTest, FailedAttemptsBackOffUpToThirtyTwoSecondsAndAnOpenLinkResetsTheWait) {
    sleeper = std::make_shared<RecordingSleeper>(9);  // the tenth wait closes the agent
    Top top(settings(), nullptr, {}, seams());
    top.run();
    std::vector<int> seconds;
    for (auto wait : sleeper->waits())
        seconds.push_back(static_cast<int>(wait.count() / 1000));
    // Nine completed waits plus the interrupted tenth give ten entries. The sixth reaches 32 and
    // the rest stay there.
    EXPECT_EQ(seconds, (std::vector<int>{1, 2, 4, 8, 16, 32, 32, 32, 32, 32}));
    EXPECT_EQ(top.connection_backoff(), 32);

    // An empty list is a connection that opens and delivers nothing, unlike having no entry at
    // all, which is a failed attempt.
    server->connections.push_back({});
    // The first wait completes and doubles the value from 1 to 2. The next attempt fails, and its
    // wait of 2 seconds is interrupted before another doubling, so the value ends at 2 and not 4.
    sleeper = std::make_shared<RecordingSleeper>(1);
    Top again(settings(), nullptr, {}, seams());
    again.run();
    EXPECT_EQ(again.connection_backoff(), 2);  // opened at once: 1, doubled after the next wait
    EXPECT_EQ(sleeper->waits().front(), std::chrono::seconds(1));
}

}  // namespace
