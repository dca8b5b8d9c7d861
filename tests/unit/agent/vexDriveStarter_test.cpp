// The engine bridge: the engine process's command line, the launch (once, and again after a
// launch that failed), its output in the log, the quit and the kill of its process tree, with the
// relay beside it; against the stand-in engine.
#include "agent/engine/vexDriveStarter.hpp"

#include <unistd.h>
#include <chrono>
#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/engine/engineLaunchSettings.hpp"
#include "agent/engine/engineProcess.hpp"
#include "log_capture.hpp"
#include "standin/server/standin_server.hpp"
#include "standin_engine.hpp"
#include "temp_dir.hpp"

namespace {

using orx::agent::EngineLaunchSettings;
using orx::agent::EngineProcess;
using orx::agent::EngineResult;
using orx::agent::EngineTimings;
using orx::agent::VexDriveStarter;
using orx::test::LogCapture;
using orx::xmlrpc::Value;
using testing::HasSubstr;
using testing::Not;
using namespace std::chrono_literals;

// The relay's failure pair (its shape is the relay's tests' business).
void expect_failure_pair(const EngineResult& r, const std::string& message) {
    const EngineResult expected = orx::agent::EngineRelay::failurePair(message);
    EXPECT_EQ(r.value, expected.value);
    EXPECT_EQ(r.map, expected.map);
}

std::string text_of(const Value& v) {
    const auto* s = v.get_if<std::string>();
    return s ? *s : "<not text>";
}

// Running, as opposed to gone or a zombie that nobody has reaped yet (in a container the first
// process may never reap the orphans of a killed engine).
bool alive(orx::process::Pid pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
        return false;
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// A killed process closes its files before the kernel marks it a zombie, so a reader can see the
// pipe end a moment before the process is gone: wait for it (the deadline only bounds a failure).
bool gone_soon(orx::process::Pid pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (alive(pid)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(EngineCommandLine, FollowsTheEngineOptionOrder) {
    EngineProcess compat({.drive_exec = "/opt/engine/runengine",
                          .port = 5400,
                          .qrtgui = true,
                          .name = "n",
                          .mode = "RUN",
                          .default_dir = "r",
                          .server = "h",
                          .ssl = true,
                          .token = "secret-token",
                          .start_qrt = false},
                         10s);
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
    EXPECT_THAT(compat.display_qrt_command(), Not(HasSubstr("secret-token")));
    EXPECT_THAT(
        compat.display_qrt_command(),
        HasSubstr(
            "Starting Vexlo Functional with command: \" /opt/engine/runengine -driveport 5400"));

    EngineProcess keycloak({.drive_exec = "e",
                            .port = 6000,
                            .qrtgui = false,
                            .name = "n",
                            .mode = "DESIGN",
                            .server = "h:8080",
                            .ssl = false,
                            .debug_qrt = true,
                            .start_qrt = false,
                            .extra_qrt_args = {"-x", "1"},
                            .qrt_client_id = "id",
                            .qrt_client_secret = "sec",
                            .keycloakEnabled = true,
                            .config_file = "/c.ini",
                            .env_id = "env-7"},
                           10s);
    keycloak.init_vd(true);
    keycloak.init_vd(true);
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
    bool quit_called = false;
    keycloak.close([&] { quit_called = true; });  // nothing launched: nothing to do
    EXPECT_FALSE(quit_called);
}

class EngineLifecycle : public testing::Test {
  protected:
    orx::test::TempDir dir{"orx-engine"};
    LogCapture log;
    int port = orx::standin::free_loopback_port();

    void SetUp() override {
        setenv("STANDIN_ENGINE_CALLS", (dir.path() / "calls.jsonl").c_str(), 1);
        setenv("STANDIN_ENGINE_PORT_FILE", (dir.path() / "port").c_str(), 1);
        setenv("STANDIN_ENGINE_RESULTS", dir.path().c_str(), 1);
    }
    void TearDown() override {
        for (const char* name : {"STANDIN_ENGINE_CALLS", "STANDIN_ENGINE_PORT_FILE",
                                 "STANDIN_ENGINE_RESULTS", "STANDIN_ENGINE_IGNORE_QUIT"}) {
            unsetenv(name);
        }
    }
    std::shared_ptr<VexDriveStarter> starter(const std::string& exec,
                                             std::chrono::milliseconds exit_wait) {
        return std::make_shared<VexDriveStarter>(
            EngineLaunchSettings{.drive_exec = exec,
                                 .port = port,
                                 .qrtgui = false,
                                 .name = "n",
                                 .mode = "RUN",
                                 .default_dir = dir.path().string(),
                                 .server = "h",
                                 .ssl = false,
                                 .token = "legacy-token",
                                 .start_qrt = true,
                                 .extra_qrt_args = {"-extra"},
                                 .qrt_client_id = "client-7",
                                 .qrt_client_secret = "client-secret"},
            EngineTimings{10s, exit_wait});
    }
    nlohmann::json startup() {
        orx::test::wait_for_file(dir.path() / "port");
        return orx::test::recorded_calls(dir.path() / "calls.jsonl").front()["startup"];
    }
};

TEST_F(EngineLifecycle, LaunchesOnceRelaysAndQuits) {
    auto vd = starter(orx::test::kStandinEngine, 10s);
    vd->cloud_sut_enabled = true;
    std::thread second([&] { vd->init_vd(); });
    vd->init_vd();
    second.join();
    const nlohmann::json up = startup();
    EXPECT_EQ(up["client_id"], "client-7");
    EXPECT_EQ(up["client_secret_sha256"],
              "fdce8e4a65b70d186bd77cba2e0c580dcf1c6497da9f1b70eed849497e1f8ba2");
    EXPECT_EQ(up["stdin_is_null"], true);
    std::vector<std::string> expected_args(vd->vexDriveCommand().begin() + 1,
                                           vd->vexDriveCommand().end());
    EXPECT_EQ(expected_args.back(), "Yes");  // -CloudSutEnabled Yes came last
    EXPECT_EQ(up["argv"].size(), expected_args.size());

    EXPECT_THAT(text_of(vd->send("execute", Value("put \"launched\"")).value),
                HasSubstr("Output=launched, "));
    vd->close();
    vd->join_output_reader();
    vd->close();  // the engine is gone: nothing is logged again

    const std::string text = log.text();
    EXPECT_THAT(text, HasSubstr("-orx-auth-token ********"));
    EXPECT_THAT(text, Not(HasSubstr("legacy-token")));
    EXPECT_THAT(text, HasSubstr("[qrt] "));
    EXPECT_THAT(
        text, HasSubstr("stand-in engine: listening on 127.0.0.1:" + std::to_string(port) + "\n"));
    EXPECT_THAT(text, HasSubstr("stand-in engine: options "));  // its error output too
    size_t quits = 0;
    for (size_t at = text.find("Quitting Vexlo Functional"); at != std::string::npos;
         at = text.find("Quitting Vexlo Functional", at + 1)) {
        ++quits;
    }
    EXPECT_EQ(quits, 1u);
    EXPECT_THAT(text, Not(HasSubstr("failed to exit")));
    EXPECT_EQ(orx::test::recorded_calls(dir.path() / "calls.jsonl").size(), 3u);  // one launch
}

TEST_F(EngineLifecycle, AnEngineThatIgnoresQuitIsKilledWithItsChildren) {
    setenv("STANDIN_ENGINE_IGNORE_QUIT", "1", 1);
    auto vd = starter(orx::test::kStandinEngine, 300ms);
    vd->init_vd();
    const nlohmann::json up = startup();
    const orx::process::Pid child = up["child_pid"], engine = up["pid"];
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
    auto vd = starter(orx::test::kStandinEngine, 10s);
    vd->init_vd();
    startup();
    EngineResult hung;
    std::thread main_thread([&] { hung = vd->send("execute", Value("standin:hang")); });
    for (int i = 0; i < 500 && orx::test::method_names(dir.path() / "calls.jsonl").empty(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    std::thread closer([vd] { vd->close(); });
    closer.join();
    main_thread.join();
    vd->join_output_reader();
    EXPECT_TRUE(hung.map.find("Output"));
    EXPECT_THAT(log.text(), Not(HasSubstr("failed to exit")));
}

TEST_F(EngineLifecycle, AnEngineThatCannotStartLeavesTheRelayRefused) {
    auto vd = starter((dir.path() / "no-such-engine").string(), 10s);
    vd->init_vd();
    vd->join_output_reader();
    expect_failure_pair(vd->send("execute", Value("put 1")),
                        "Failed to establish XMLRPC communication with Vexlo Functional");
    vd->close();
    EXPECT_THAT(log.text(), HasSubstr("Unable to start QRT\n"));
    EXPECT_THAT(log.text(), Not(HasSubstr("Quitting Vexlo Functional")));
}

TEST_F(EngineLifecycle, ALaunchThatFailedIsTriedAgainOnTheNextRegistration) {
    const auto engine = dir.path() / "engine.py";
    auto vd = starter(engine.string(), 10s);
    vd->init_vd();  // nothing there yet
    vd->join_output_reader();
    EXPECT_THAT(log.text(), HasSubstr("Unable to start QRT\n"));
    std::filesystem::copy_file(orx::test::kStandinEngine, engine);
    vd->init_vd();  // the server confirms the registration again after a reconnection
    startup();
    EXPECT_THAT(text_of(vd->send("execute", Value("put \"second try\"")).value),
                HasSubstr("Output=second try, "));
    vd->init_vd();  // running now: nothing more
    vd->close();
    vd->join_output_reader();
    EXPECT_EQ(orx::test::recorded_calls(dir.path() / "calls.jsonl").size(), 3u);  // one launch
}

}  // namespace

namespace {

// An engine written as a shell script in `dir`; it writes the ids of its processes into files
// of the folder $ENGINE_PIDS.
std::string engine_script(const orx::test::TempDir& dir, const std::string& name,
                          const std::string& body) {
    const auto path = dir / name;
    std::ofstream(path) << "#!/bin/sh\npids=${ENGINE_PIDS:?}\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
}

// The ids that the engine wrote, once it has written all of `names` (bounded wait).
std::vector<orx::process::Pid> recorded_pids(const std::filesystem::path& folder,
                                             const std::vector<std::string>& names) {
    std::vector<orx::process::Pid> pids;
    for (const auto& name : names) {
        const std::string text = orx::test::wait_for_file(folder / name);
        pids.push_back(text.empty() ? 0 : std::stoll(text));
    }
    return pids;
}

EngineLaunchSettings launching(const std::string& exec) {
    return {.drive_exec = exec, .port = 1, .server = "h", .token = "t", .start_qrt = true};
}

size_t open_descriptors() {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                             std::filesystem::directory_iterator()));
}

// Processes whose parent is this one, zombies included.
size_t own_children() {
    size_t count = 0;
    const std::string self = std::to_string(::getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat) || stat.rfind(')') == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(stat.rfind(')') + 1));
        std::string state, ppid;
        rest >> state >> ppid;
        count += ppid == self;
    }
    return count;
}

class EngineSupervision : public testing::Test {
  protected:
    orx::test::TempDir dir{"orx-faults"};
    LogCapture log;
    void SetUp() override { setenv("ENGINE_PIDS", dir.path().c_str(), 1); }
    void TearDown() override { unsetenv("ENGINE_PIDS"); }
};

// However the engine misbehaves, close ends it and every process it started that stayed in its
// process group, and the output reader ends.
TEST_F(EngineSupervision, CloseLeavesNoProcessOfAMisbehavingEngine) {
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> pids;
    };
    const Case cases[] = {
        {"ignores quit",
         "trap '' INT TERM\necho $$ >$pids/engine\nwhile :; do sleep 1; done",
         {"engine"}},
        {"child ignores termination",
         "(trap '' TERM; exec sleep 30) &\necho $! >$pids/child\necho $$ >$pids/engine\nwait",
         {"engine", "child"}},
        {"double fork keeps the output",
         "(sleep 30 & echo $! >$pids/helper)\necho $$ >$pids/engine\nexec sleep 30",
         {"engine", "helper"}},
        {"exits at once",
         "(sleep 30 & echo $! >$pids/helper)\necho $$ >$pids/engine\nexit 3",
         {"engine", "helper"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& name : c.pids)
            std::filesystem::remove(dir / name);
        EngineProcess engine(launching(engine_script(dir, "engine.sh", c.body)), 50ms);
        engine.init_vd(false);
        const auto pids = recorded_pids(dir.path(), c.pids);
        engine.close([] {});
        engine.join_output_reader();
        for (size_t i = 0; i < pids.size(); ++i) {
            ASSERT_GT(pids[i], 0) << c.pids[i];
            EXPECT_TRUE(gone_soon(pids[i])) << c.pids[i];
        }
    }
}

TEST_F(EngineSupervision, TwoHundredStartsAndStopsLeakNoProcessAndNoDescriptor) {
    const std::string exec = engine_script(dir, "engine.sh", "(sleep 30 &)\nexec sleep 30");
    const size_t descriptors = open_descriptors();
    const size_t children = own_children();
    for (int i = 0; i < 200; ++i) {
        EngineProcess engine(launching(exec), 0ms);
        engine.init_vd(false);
        engine.close([] {});
        engine.join_output_reader();
    }
    EXPECT_EQ(open_descriptors(), descriptors);
    EXPECT_EQ(own_children(), children);
}

}  // namespace
