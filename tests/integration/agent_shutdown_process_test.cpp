// How the real agent binary ends: signals at each step before the link loop, an engine that will
// not go (it ignores "Quit" and leaves a helper that holds its output), a second interrupt, and a
// server that drops the connection instead of answering the close frame.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "agent_process_support.hpp"
#include "common/platform/posix/unique_fd.hpp"
#include "standin_engine.hpp"
#include "temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using orx::test::AgentProcess;
using orx::test::PlainStandin;
using Env = std::vector<std::pair<std::string, std::string>>;

bool wait_for_output(const AgentProcess& agent, const std::string& text,
                     std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (agent.output().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

Env agent_env(const orx::test::TempDir& dir) {
    return {{"AGENT_LOG_FILE", (dir / "agent.log").string()},
            {"ORX_COMPATIBILITY_MODE", "1"},
            {"STANDIN_ENGINE_RESULTS", dir.path().string()},
            {"HOSTILE_ENGINE_PIDS", dir.path().string()}};
}

// Arguments that launch `engine` on a free drive port.
std::vector<std::string> with_engine(std::vector<std::string> args, const std::string& engine) {
    args.insert(args.end(), {"-e", engine, "-p", std::to_string(orx::standin::free_loopback_port()),
                             "--no-qrtgui", "--debug"});
    return args;
}

// The hostile engine's processes, by the ids it wrote down; killed when the test ends.
struct HostileEngine {
    const orx::test::TempDir& dir;
    static std::string script() {
        return ORX_SOURCE_DIR "/tests/fixtures/engine/hostile_engine.sh";
    }

    std::optional<pid_t> pid(const std::string& which) const {
        std::ifstream in(dir / which);
        pid_t value = 0;
        return in >> value ? std::optional(value) : std::nullopt;
    }
    bool started(std::chrono::milliseconds timeout = 20s) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!(pid("engine") && pid("child") && pid("helper") && pid("escapee"))) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    // True once the process is gone (a zombie counts as gone).
    bool gone(const std::string& which, std::chrono::milliseconds timeout = 5s) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (orx::process::exists(*pid(which))) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    ~HostileEngine() {
        for (const char* which : {"escapee", "helper", "child", "engine"}) {
            if (auto p = pid(which))
                ::kill(*p, SIGKILL);
        }
    }
};

// Whatever step start-up is in, a termination ends the agent with status 0 once that step
// returns, and it gets no further.
TEST(AgentSignals, ATerminationBeforeOrAtTheStartOfTheLinkLoopEndsTheAgentWithStatusZero) {
    struct Case {
        const char* step;
        std::function<void(PlainStandin&)> before;  // before the agent starts
        std::function<void(PlainStandin&)> after;   // once it runs
        std::string engine;                         // empty: not started
        std::string marker;                         // in the output once the agent is in the step
    };
    const auto nothing = [](PlainStandin&) {};
    const Case cases[] = {
        {"token check", [](PlainStandin& s) { s.identity.set_auth_delay(2s); }, nothing, "",
         "Verifying token against server"},
        {"connection back-off", nothing,
         [](PlainStandin& s) {
             ASSERT_TRUE(s.registered());
             s.server.refuse_connections(true);
             s.server.drop_link();
         },
         "", "Retrying in 1 second(s)"},
        {"engine launch", nothing, nothing, orx::test::standin_engine_script(),
         "Starting Vexlo Functional with command"},
    };
    for (const auto& c : cases) {
        orx::test::TempDir dir("orx-sig");
        PlainStandin standin;
        c.before(standin);
        auto args = standin.agent_args("sig");
        if (c.engine.empty()) {
            args.insert(args.end(), {"-e", "/bin/sh", "--no-start-qrt", "--debug"});
        } else {
            args = with_engine(args, c.engine);
        }
        AgentProcess agent(args, agent_env(dir));
        c.after(standin);
        ASSERT_TRUE(wait_for_output(agent, c.marker)) << c.step << "\n" << agent.output();
        const size_t frames_before = standin.server.frames().size();
        ::kill(static_cast<pid_t>(agent.pid()), SIGTERM);
        EXPECT_EQ(agent.wait_for(20s), 0) << c.step << "\n" << agent.output();
        EXPECT_NE(agent.output().find("Signal 15 received, closing the agent"), std::string::npos);
        // Nothing more reached the server (the engine case had registered already).
        EXPECT_EQ(standin.server.frames().size(), frames_before) << c.step;
    }
}

// The agent with the hostile engine launched and running.
struct HostileEngineAgent : ::testing::Test {
    orx::test::TempDir dir{"orx-hostile"};
    PlainStandin standin;
    HostileEngine engine{dir};
    std::unique_ptr<AgentProcess> agent;

    void SetUp() override {
        agent = std::make_unique<AgentProcess>(
            with_engine(standin.agent_args("hostile"), HostileEngine::script()), agent_env(dir));
        ASSERT_TRUE(standin.registered()) << agent->output();
        ASSERT_TRUE(engine.started()) << agent->output();
        ASSERT_TRUE(wait_for_output(*agent, "hostile engine running")) << agent->output();
    }
};

// The engine ignores "Quit" and is killed after its time to exit, with its child and the helper
// that it forked away (still in its process group). An escapee that left the group holds the
// engine's output still: once the engine has exited, the agent reads what is left and ends.
TEST_F(HostileEngineAgent, EverythingButAnEscapeeGoesAndTheEscapeeDoesNotKeepTheAgentAlive) {
    standin.server.send(std::string(R"({"error": "enough"})"));
    EXPECT_EQ(agent->wait_for(60s), 0) << agent->output();
    EXPECT_NE(agent->output().find("Vexlo Functional has failed to exit, killing"),
              std::string::npos)
        << agent->output();
    for (const char* which : {"engine", "child", "helper"})
        EXPECT_TRUE(engine.gone(which)) << which;
    EXPECT_FALSE(engine.gone("escapee", 0ms)) << "the escapee was meant to outlive the engine";
}

// The first interrupt asks the engine to quit; it will not. The second one ends its process tree
// before the agent goes.
TEST_F(HostileEngineAgent, ASecondInterruptKillsTheEngineThatIgnoresQuit) {
    ::kill(static_cast<pid_t>(agent->pid()), SIGINT);
    ASSERT_TRUE(wait_for_output(*agent, "Failed to quit Vexlo Functional")) << agent->output();
    ::kill(static_cast<pid_t>(agent->pid()), SIGINT);
    EXPECT_EQ(agent->wait_for(20s), 128 + SIGINT) << agent->output();
    EXPECT_TRUE(engine.gone("engine")) << agent->output();
    EXPECT_TRUE(engine.gone("child")) << agent->output();
}

// True once nothing accepts connections on the loopback port (bounded by the timeout).
bool port_free(int port, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        orx::platform::unique_fd s(::socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(s.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
}

// An agent killed outright (or crashed) cannot quit its engine: the engine still goes with it,
// with what the engine started, those that left its tree included.
TEST_F(HostileEngineAgent, AnAgentKilledOutrightLeavesNoEngineProcessBehind) {
    ::kill(static_cast<pid_t>(agent->pid()), SIGKILL);
    EXPECT_EQ(agent->wait_for(20s), 128 + SIGKILL);
    for (const char* which : {"engine", "child", "helper"})
        EXPECT_TRUE(engine.gone(which, 10s)) << which;
}

// The stand-in engine, which ignores "Quit" and keeps a child, frees its drive port once the
// agent has crashed (aborted, without a core file).
TEST(AgentCrashed, TheEngineAndItsChildGoAndTheDrivePortIsFreeAgain) {
    orx::test::TempDir dir("orx-killed");
    PlainStandin standin;
    const int port = orx::standin::free_loopback_port();
    auto args = standin.agent_args("killed");
    args.insert(args.end(),
                {"-e", orx::test::kStandinEngine, "-p", std::to_string(port), "--no-qrtgui"});
    auto env = agent_env(dir);
    env.insert(env.end(), {{"STANDIN_ENGINE_IGNORE_QUIT", "1"},
                           {"STANDIN_ENGINE_CALLS", (dir / "calls.jsonl").string()},
                           {"STANDIN_ENGINE_PORT_FILE", (dir / "port").string()}});
    AgentProcess agent(args, env, {"/bin/sh", "-c", "ulimit -c 0; exec \"$0\" \"$@\""});
    ASSERT_FALSE(orx::test::wait_for_file(dir / "port").empty()) << agent.output();
    const auto up = orx::test::recorded_calls(dir / "calls.jsonl").front()["startup"];
    const pid_t engine = up["pid"], child = up["child_pid"];
    ASSERT_FALSE(port_free(port, 0ms));
    ::kill(static_cast<pid_t>(agent.pid()), SIGABRT);
    EXPECT_EQ(agent.wait_for(20s), 128 + SIGABRT);
    EXPECT_TRUE(port_free(port)) << "the engine still holds its drive port";
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while ((orx::process::exists(engine) || orx::process::exists(child)) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_FALSE(orx::process::exists(engine));
    EXPECT_FALSE(orx::process::exists(child));
    for (pid_t p : {engine, child})
        ::kill(p, SIGKILL);
}

// An engine that exits at once, leaving a helper behind in its process group: the agent does not
// ask it to quit, ends at once when closed, and nothing of the engine is left.
TEST(AgentShutdown, AnEngineThatExitsAtOnceLeavesNothingBehindAfterClose) {
    orx::test::TempDir dir("orx-exits");
    PlainStandin standin;
    HostileEngine engine{dir};
    const auto script = dir / "engine.sh";
    std::ofstream(script) << "#!/bin/sh\npids=${HOSTILE_ENGINE_PIDS:?}\n"
                             "(sleep 300 & echo $! >$pids/helper)\necho $$ >$pids/engine\nexit 1\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    AgentProcess agent(with_engine(standin.agent_args("exits"), script.string()), agent_env(dir));
    ASSERT_TRUE(standin.registered()) << agent.output();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!(engine.pid("engine") && engine.pid("helper")) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(engine.pid("helper")) << agent.output();
    EXPECT_TRUE(engine.gone("engine"));
    standin.server.send(std::string(R"({"error": "enough"})"));
    EXPECT_EQ(agent.wait_for(20s), 0) << agent.output();
    EXPECT_TRUE(engine.gone("helper"));
    EXPECT_EQ(agent.output().find("Quitting Vexlo Functional"), std::string::npos);
}

// After "error" the agent's close frame goes unanswered: the server drops the connection. The
// agent does not wait out its closing handshake.
TEST(AgentShutdown, AServerThatDropsTheConnectionInsteadOfClosingItEndsTheAgentAtOnce) {
    orx::test::TempDir dir("orx-drop");
    orx::standin::ServerOptions options;
    options.answer_close = false;
    PlainStandin standin(options);
    auto args = standin.agent_args("drop");
    args.insert(args.end(), {"-e", "/bin/sh", "--no-start-qrt"});
    AgentProcess agent(args, agent_env(dir));
    ASSERT_TRUE(standin.registered()) << agent.output();
    standin.server.send(std::string(R"({"error": "enough"})"));
    ASSERT_TRUE(wait_for_output(agent, "Websocket connection closed")) << agent.output();
    // The closing handshake would allow 30 seconds; a link whose socket is gone has nothing left.
    EXPECT_EQ(agent.wait_for(10s), 0) << agent.output();
}

}  // namespace
