// The real agent binary against the stand-in server over TLS: registration, a dropped link and
// the reconnection after one second, then the server's "error" and a clean exit.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "agent_process_support.hpp"
#include "standin/identity/identity_service.hpp"
#include "standin/server/standin_server.hpp"
#include "temp_dir.hpp"
#include "test_http_server.hpp"

namespace {

using namespace std::chrono_literals;
using orx::standin::Frame;
using orx::standin::StandinServer;
using orx::test::AgentProcess;
using orx::test::legacy_token;

// For compatibility mode, where the agent is handed a finished token and the identity service only
// has to know it.
orx::standin::IdentityOptions legacy_identity(std::vector<std::string> tokens) {
    orx::standin::IdentityOptions options;
    options.legacy_tokens = std::move(tokens);
    return options;
}

// For identity-server mode: maps client ids to their secrets, with which the agent fetches its own
// token.
orx::standin::IdentityOptions client_identity(std::map<std::string, std::string> clients) {
    orx::standin::IdentityOptions options;
    options.clients = std::move(clients);
    return options;
}

// The tests take this frame as the sign that the agent got through the token check and opened its
// link.
bool is_register(const Frame& f) {
    return orx::standin::frame_has(f, "register");
}

// Holds what the TLS tests share: a certificate used by the server and trusted by the agent, a
// scratch folder and the token. A test builds the server from tls_options(), installs an identity
// service on it, and only then starts the agent with args() and env(), because start-up checks the
// token at once.
struct AgentOverTls : ::testing::Test {
    orx::test::TempDir dir{"orx-it"};
    orx::test::TestCertificate cert = orx::test::TestCertificate::make();
    // The administrator token, which RUN mode demands. args() reads this member on each call, so a
    // test switches tokens by assigning it before it builds the arguments.
    std::string token = legacy_token(true);

    // Sets no port; args() asks the running server which one it has.
    orx::standin::ServerOptions tls_options() {
        orx::standin::ServerOptions options;
        options.tls = true;
        options.cert_file = cert.cert_file.string();
        options.key_file = cert.key_file.string();
        return options;
    }

    // The order matters: one test replaces the first entry to trust another certificate, and
    // another drops the last one with pop_back() to leave compatibility mode. Add new entries in
    // between.
    std::vector<std::pair<std::string, std::string>> env() {
        return {{"CURL_CA_BUNDLE", cert.cert_file.string()},
                {"AGENT_LOG_FILE", (dir.path() / "agent.log").string()},
                {"ORX_COMPATIBILITY_MODE", "1"}};
    }

    // Needs a server that already exists, as its port goes into the address. Position 5 is the
    // value of -e, which TheEngineThreadIsThreadOne overwrites by index, so new arguments belong
    // after it.
    std::vector<std::string> args(const StandinServer& server) {
        return {"-s",
                "127.0.0.1:" + std::to_string(server.port()),
                "--token",
                token,
                "-e",
                "/bin/sh",
                "--no-start-qrt",
                "-n",
                "it-agent",
                "--debug"};
    }
};

// Follows one agent through its whole life: it registers, loses the link, registers again on a new
// connection and exits with status 0 once the server sends "error". The log is searched at the
// end, when the process is gone and its output is complete.
TEST_F(AgentOverTls, RegistersReconnectsAfterADropAndExitsCleanlyOnError) {
    StandinServer server(tls_options());
    orx::standin::IdentityService identity(legacy_identity({token}));
    identity.install(server);
    AgentProcess agent(args(server), env());

    auto first = server.wait_for_frame(is_register, 20s);
    ASSERT_TRUE(first) << agent.output();
    const auto json = first->json();
    EXPECT_EQ(json["protocol"], "wss://");
    EXPECT_EQ(json["agentName"], "it-agent");

    // Taken before the drop, so the measured time covers the agent's entire wait.
    const auto dropped_at = std::chrono::steady_clock::now();
    server.drop_link();
    // Asking for connection 2 keeps the first registration from passing for the reconnection.
    auto second = server.wait_for_frame(
        [](const Frame& f) { return f.connection == 2 && is_register(f); }, 20s);
    ASSERT_TRUE(second) << agent.output();
    // The agent waits one second before it retries; the bound sits 100 ms lower to tolerate timer
    // differences, yet still catches an immediate reconnection.
    EXPECT_GE(std::chrono::steady_clock::now() - dropped_at, 900ms);

    server.send(std::string(R"({"error": "This agent is not wanted"})"));
    auto status = agent.wait_for(20s);
    ASSERT_TRUE(status) << agent.output();
    EXPECT_EQ(*status, 0);
    const std::string out = agent.output();
    EXPECT_NE(out.find("Retrying in 1 second(s)"), std::string::npos) << out;
    EXPECT_NE(out.find("ERROR This agent is not wanted"), std::string::npos);
    EXPECT_NE(out.find("Agent close requested"), std::string::npos);
    EXPECT_NE(out.find("Token verified"), std::string::npos);
    EXPECT_EQ(out.find(token), std::string::npos) << "the token must never be logged";
}

// The server keeps the fixture's certificate while the agent trusts a different one. The TLS
// failure has to surface in the token check, as a TokenValidationException and exit status 1.
TEST_F(AgentOverTls, AServerCertificateThatIsNotTrustedEndsStartUp) {
    StandinServer server(tls_options());
    orx::standin::IdentityService identity(legacy_identity({token}));
    identity.install(server);
    auto other = orx::test::TestCertificate::make();
    auto environment = env();
    environment[0].second = other.cert_file.string();  // trust a different certificate
    AgentProcess agent(args(server), environment);
    ASSERT_EQ(agent.wait_for(20s), 1) << agent.output();
    EXPECT_NE(agent.output().find("TokenValidationException: SSL error: "), std::string::npos)
        << agent.output();
    // The agent must give up before it opens the link, so not even a register frame may arrive.
    EXPECT_TRUE(server.frames().empty());
    std::filesystem::remove_all(other.folder);
}

// One server and one identity service serve all the runs. The table covers refusals, which must
// end start-up with status 1 and a message that names the cause; the last part shows the one
// setting that lets a non-administrator in.
TEST_F(AgentOverTls, TheTokenCheckDecidesWhetherTheAgentStarts) {
    StandinServer server(tls_options());
    const std::string user_token = legacy_token(false);
    orx::standin::IdentityService identity(legacy_identity({token, user_token}));
    identity.install(server);
    struct Case {
        // The HTTP status the token check is made to return; nullopt lets the identity service
        // judge the token itself.
        std::optional<int> forced_status;
        std::string token;
        bool design_mode;
        std::string message;
    };
    // The first three rows use the administrator token, so the forced status is the sole reason
    // for the refusal. The last row forces nothing and is refused for the token's missing
    // administrator right.
    const Case cases[] = {
        {401, token, false, "Invalid token"},
        {404, token, false, "Auth endpoint not found"},
        {500, token, false, "500 Server Error"},
        {std::nullopt, user_token, false,
         "You need to be an administrator to use the agent in RUN mode"},
    };
    for (const auto& c : cases) {
        // Must come before the agent starts, as the check is among the first things it does.
        identity.force_auth_status(c.forced_status);
        // Assigns the fixture's member, which args() reads on the next line.
        token = c.token;
        auto arguments = args(server);
        if (c.design_mode)
            arguments.push_back("--design-mode");
        AgentProcess agent(arguments, env());
        auto status = agent.wait_for(20s);
        ASSERT_TRUE(status) << c.message;
        EXPECT_EQ(*status, 1) << agent.output();
        EXPECT_NE(agent.output().find(c.message), std::string::npos) << agent.output();
        EXPECT_TRUE(server.frames().empty());
    }
    // The same non-administrator token may run the agent in DESIGN mode.
    identity.force_auth_status(std::nullopt);
    // The member token still holds user_token from the last row of cases. Reordering the rows
    // would change which token is tried here.
    auto arguments = args(server);
    arguments.push_back("--design-mode");
    AgentProcess agent(arguments, env());
    ASSERT_TRUE(server.wait_for_frame(is_register, 20s)) << agent.output();
    server.send(std::string(R"({"error": "enough"})"));
    EXPECT_EQ(agent.wait_for(20s), 0);
}

// No token and no agent name are passed. The agent has to find the section whose env_id is 7, take
// its client credentials from there, fetch a token and register under the env_name of that
// section.
TEST_F(AgentOverTls, IdentityServerModeGetsItsTokenWithClientCredentialsFromTheIniFile) {
    StandinServer server(tls_options());
    // The section names two clients, one for the agent and one for the engine, and the service
    // knows both.
    orx::standin::IdentityService identity(
        client_identity({{"agent-7", "agent-secret"}, {"engine-7", "engine-secret"}}));
    identity.install(server);
    const auto ini = dir.path() / "agent.ini";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the agent reads it. token_url stands in [DEFAULT] and must still apply to [bench];
    // [other] carries a useless host and must not be chosen.
    std::ofstream(ini) << "[DEFAULT]\ntoken_url = " << identity.token_url() << "\n\n"
                       << "[bench]\nhost_url = " << server.base_url() << "\nenv_id = 7\n"
                       << "env_name = bench-7\nagent_client_id = agent-7\n"
                       << "agent_client_secret = agent-secret\nqrt_client_id = engine-7\n"
                       << "qrt_client_secret = engine-secret\n\n[other]\nhost_url = x\n";
    auto environment = env();
    environment.pop_back();  // identity-server mode
    AgentProcess agent({"-f", ini.string(), "--env-id", "7", "-s", server.base_url(), "-e",
                        "/bin/sh", "--no-start-qrt"},
                       environment);
    auto reg = server.wait_for_frame(is_register, 20s);
    ASSERT_TRUE(reg) << agent.output();
    // Comes from env_name, since the command line has no -n.
    EXPECT_EQ(reg->json()["agentName"], "bench-7");
    EXPECT_EQ(reg->json()["host"], "127.0.0.1:" + std::to_string(server.port()));
    // One token must be enough to get registered; a higher count would mean needless requests.
    EXPECT_EQ(identity.token_requests(), 1);
    server.send(std::string(R"({"error": "enough"})"));
    EXPECT_EQ(agent.wait_for(20s), 0);
    // Read after the exit, so that the search for leaked secrets covers the closing messages too.
    const std::string out = agent.output();
    EXPECT_EQ(out.find("agent-secret"), std::string::npos) << out;
    EXPECT_EQ(out.find("engine-secret"), std::string::npos) << out;
}

// Runs the agent once per row with no server behind it, so each run has to end by itself. Status 2
// marks a command line that cannot be parsed, such as a port of 'x'; status 1 marks a setting that
// is refused; help and version give 0.
TEST(AgentStartup, ExitCodesAndMessagesOfBadSettings) {
    orx::test::TempDir dir{"orx-it"};
    const std::vector<std::pair<std::string, std::string>> env = {
        {"AGENT_LOG_FILE", (dir.path() / "a.log").string()}, {"ORX_COMPATIBILITY_MODE", "1"}};
    // Opening a FIFO for reading blocks until a writer comes, and none does here. An agent that
    // opened the bundle without checking its type would hang until wait_for times out.
    const std::string fifo = (dir / "ca.fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto readable_token = dir.write("token", "secret-token\n");
    // Set explicitly so that the mode in the expected message, 0644, does not depend on the umask.
    std::filesystem::permissions(readable_token, std::filesystem::perms(0644));
    struct Case {
        std::vector<std::string> args;
        // Added to the common variables for this row alone.
        std::vector<std::pair<std::string, std::string>> extra_env;
        int status;
        std::string text;
    };
    // In the first row '-x' follows "--" and is not reported as invalid, so the list names
    // '--bogus' alone. In the third, "--s" is a prefix of several long options.
    const Case cases[] = {
        {{"--bogus", "--", "-x"}, {}, 1, "Invalid argument(s): ['--bogus']"},
        {{"-p", "x"}, {}, 2, "error: argument -p/--port: invalid int value: 'x'"},
        {{"--s", "h"}, {}, 2, "ambiguous option: --s could match"},
        {{"-h"}, {}, 0, "Vexlo ORX Agent"},
        {{"-s", "h", "-e", "/nonexistent/vexlorun", "--token", "t"},
         {},
         1,
         "The Vexlo Functional drive executable was not found at \"/nonexistent/vexlorun\""},
        {{"-s", "h", "-e", "/bin/sh"},
         {},
         1,
         "MissingAgentCredentialsException: Missing auth token"},
        {{"-s", "h", "-e", "/bin/sh", "--token", "t"},
         {{"CURL_CA_BUNDLE", "/nonexistent/ca.pem"}},
         1,
         "The CA bundle was not found at \"/nonexistent/ca.pem\""},
        {{"-s", "h", "-e", "/bin/sh", "--token", "t"},
         {{"CURL_CA_BUNDLE", fifo}},
         1,
         "The CA bundle at \"" + fifo + "\" is not a regular file"},
        {{"-s", "h", "-e", "/bin/sh", "--token", "t"}, {{"AGENT_LOG_LEVEL", "debug"}}, 1, ""},
        {{"-s", "h", "-e", "/bin/sh", "--token", "t"},
         {{"AGENT_LOG_MAX_BYTES", "50M"}},
         1,
         "AGENT_LOG_MAX_BYTES must be a whole number of bytes from 1 on, not '50M'"},
        {{"-s", "h", "-e", "/bin/sh", "--token", "t"},
         {{"AGENT_LOG_BACKUPS", "-1"}},
         1,
         "AGENT_LOG_BACKUPS must be a whole number of files from 0 to 1000, not '-1'"},
        {{"-s", "h", "-e", "/bin/sh", "--token", "t"},
         {{"AGENT_LOG_RETENTION_DAYS", "a month"}},
         1,
         "AGENT_LOG_RETENTION_DAYS must be a whole number of days"},
        {{"-s", "h", "-e", "/bin/sh", "--token-file", readable_token.string()},
         {},
         1,
         "TokenFileError: The token file cannot be used: " + readable_token.string() +
             " can be read by others (mode 0644)"},
        {{"--version"}, {}, 0, "\nVexlo ORX agent version 6.1.0-12, build 2351788141\n"},
    };
    for (const auto& c : cases) {
        auto environment = env;
        environment.insert(environment.end(), c.extra_env.begin(), c.extra_env.end());
        AgentProcess agent(c.args, environment);
        auto status = agent.wait_for(20s);
        // args[0] names the failing row, so a new row needs at least one argument.
        ASSERT_TRUE(status) << c.args[0];
        EXPECT_EQ(*status, c.status) << c.args[0] << "\n" << agent.output();
        EXPECT_NE(agent.output().find(c.text), std::string::npos) << c.args[0] << "\n"
                                                                  << agent.output();
        // The content of the readable token file: the error may name the file but must not quote
        // what is in it.
        EXPECT_EQ(agent.output().find("secret-token"), std::string::npos) << agent.output();
    }
}

// At start-up the agent's log files older than AGENT_LOG_RETENTION_DAYS (30 by default) leave
// the per-user log folder; 0 keeps them all, and other files stay whatever their age.
TEST(AgentStartup, OldLogFilesInThePerUserLogFolderAreRemoved) {
    // The three files separate the conditions for removal: one log is 31 days old, one 29, and the
    // third file is far older but is no log. Both log names carry a date in 2020, so the recent
    // one survives only if age is taken from the modification time.
    orx::test::TempDir dir{"orx-it"};
    const auto now = std::filesystem::file_time_type::clock::now();
    struct Case {
        std::vector<std::pair<std::string, std::string>> env;
        bool old_removed;
    };
    // The 31-day-old log goes under the default of 30 days, but stays with 0, which turns removal
    // off, and with 40, which it has not reached.
    const Case cases[] = {
        {{}, true},
        {{{"AGENT_LOG_RETENTION_DAYS", "0"}}, false},
        {{{"AGENT_LOG_RETENTION_DAYS", "40"}}, false},
    };
    for (const Case& c : cases) {
        // Written anew in each round, because the first case deletes it.
        const auto old_log = dir.write("state/agent/log/log_20200101_000000.1.txt", "old\n");
        const auto recent = dir.write("state/agent/log/log_20200101_000001.txt", "recent\n");
        const auto other = dir.write("state/agent/log/notes.txt", "mine\n");
        std::filesystem::last_write_time(old_log, now - std::chrono::hours(24 * 31));
        std::filesystem::last_write_time(recent, now - std::chrono::hours(24 * 29));
        std::filesystem::last_write_time(other, now - std::chrono::hours(24 * 400));
        auto env = c.env;
        // AGENT_LOG_FILE is left out on purpose: the agent then logs to the per-user folder, which
        // this variable moves into the scratch folder.
        env.emplace_back("XDG_STATE_HOME", (dir / "state").string());
        env.emplace_back("ORX_COMPATIBILITY_MODE", "1");
        // The engine path does not exist, so start-up ends with status 1 and needs no server. The
        // removal has to happen before that failure.
        AgentProcess agent({"-s", "h", "-e", "/nonexistent/vexlorun", "--token", "t"}, env);
        EXPECT_EQ(agent.wait_for(20s), 1) << agent.output();
        EXPECT_EQ(std::filesystem::exists(old_log), !c.old_removed) << agent.output();
        EXPECT_TRUE(std::filesystem::exists(recent));
        EXPECT_TRUE(std::filesystem::exists(other));
        // The count of 1 also shows that neither of the other two files was taken.
        EXPECT_EQ(
            agent.output().find("Removed 1 log files older than 30 days") != std::string::npos,
            c.old_removed)
            << agent.output();
    }
}

// In compatibility mode the token can come from a file only its owner reads, or from ORX_TOKEN,
// instead of the command line that every user of the machine can list.
TEST(AgentStartup, TheTokenComesFromAPrivateFileOrTheEnvironment) {
    orx::test::TempDir dir{"orx-it"};
    for (const bool from_file : {true, false}) {
        orx::test::PlainStandin standin;
        auto args = standin.agent_args(from_file ? "from-file" : "from-env");
        // Without the --token of agent_args.
        const auto token = std::find(args.begin(), args.end(), "--token");
        // Removes the option and the value after it, so the token can reach the agent only by the
        // way under test. It relies on agent_args supplying both.
        args.erase(token, token + 2);
        args.insert(args.end(), {"-e", "/bin/sh", "--no-start-qrt"});
        std::vector<std::pair<std::string, std::string>> env = {
            {"AGENT_LOG_FILE", (dir / "agent.log").string()}, {"ORX_COMPATIBILITY_MODE", "1"}};
        if (from_file) {
            // The newline ends the line, as an editor would leave it, and is not part of the
            // token.
            const auto file = dir.write("token", standin.token + "\n");
            // Mode 0400. A file that others can read is refused, as the table of bad settings
            // shows with 0644.
            std::filesystem::permissions(file, std::filesystem::perms::owner_read);
            args.insert(args.end(), {"--token-file", file.string()});
            env.emplace_back("ORX_TOKEN", "not-this-one");  // the file comes first
        } else {
            env.emplace_back("ORX_TOKEN", standin.token);
        }
        AgentProcess agent(args, env);
        EXPECT_TRUE(standin.registered()) << agent.output();
        standin.server.send(std::string(R"({"error": "enough"})"));
        EXPECT_EQ(agent.wait_for(20s), 0) << agent.output();
        EXPECT_EQ(agent.output().find(standin.token), std::string::npos) << agent.output();
    }
}

// The engine's output thread is the first thread that logs: "Thread-1" (the signal watcher and
// the link's I/O thread take no number while they log nothing).
TEST_F(AgentOverTls, TheEngineThreadIsThreadOne) {
    StandinServer server(tls_options());
    orx::standin::IdentityService identity(legacy_identity({token}));
    identity.install(server);
    auto arguments = args(server);
    // The engine has to start here, since its output is what the test looks at.
    std::erase(arguments, std::string("--no-start-qrt"));
    // Position 5 is still the value of -e, because the erased option stood behind it.
    arguments[5] = orx::test::standin_engine_script();  // -e
    arguments.insert(arguments.end(),
                     {"-p", std::to_string(orx::standin::free_loopback_port()), "--no-qrtgui"});
    auto environment = env();
    environment.emplace_back("STANDIN_ENGINE_RESULTS", dir.path().string());
    AgentProcess agent(arguments, environment);
    ASSERT_TRUE(server.wait_for_frame(is_register, 20s)) << agent.output();
    // Polls for up to 10 seconds (500 times 20 ms) until the engine's first output is logged;
    // ending the agent sooner could lose the line that the last check needs. A timeout is not
    // reported here but shows up in that check.
    for (int i = 0; i < 500 && agent.output().find("[qrt]") == std::string::npos; ++i)
        std::this_thread::sleep_for(20ms);
    server.send(std::string(R"({"error": "enough"})"));
    EXPECT_EQ(agent.wait_for(30s), 0) << agent.output();
    const std::string out = agent.output();
    const size_t line = out.find("Starting Vexlo Functional with command");
    ASSERT_NE(line, std::string::npos) << out;
    // Finds the start of the log line that holds the message. If it is the first line, rfind gives
    // npos and adding 1 wraps to 0, the start of the output.
    const size_t start = out.rfind('\n', line) + 1;
    // The prefix must have the thread column at offset 24, with the name padded to 12 characters
    // and the level to 5.
    EXPECT_EQ(out.substr(start, line - start).find("[Thread-1    ][INFO ][root]"), 24u)
        << out.substr(start, line - start);
    EXPECT_NE(out.find("[Thread-1    ][DEBUG][qrt]"), std::string::npos) << out;
}

// A SIGTERM while the identity server is being asked for a token ends every retry wait at once.
TEST(AgentSignals, ATerminationDuringTheTokenRequestEndsTheAgentWithStatusZero) {
    orx::test::TempDir dir("orx-it");
    // An identity server that is down for maintenance: every answer is a 503, which the agent
    // retries with growing waits.
    orx::test::TestHttpServer identity([](const orx::test::RecordedRequest&) {
        return orx::test::Reply{503, "busy", "text/plain", {}};
    });
    // Nothing listens on this port. The agent needs its token before it can open the link, so it
    // should stay busy with the identity server.
    const std::string server =
        "http://127.0.0.1:" + std::to_string(orx::test::TestHttpServer::unused_port());
    // ORX_COMPATIBILITY_MODE is not set, so the agent uses the client ids and secrets of the
    // environment and asks the token URL.
    AgentProcess agent({"-s", server, "-e", "/bin/sh", "--no-start-qrt", "--token-url",
                        identity.base_url() + "/auth/realms/orx/protocol/openid-connect/token",
                        "--env-id", "7", "-n", "sig"},
                       {{"AGENT_LOG_FILE", (dir / "a.log").string()},
                        {"ORX_AGENT_CLIENT_ID", "a"},
                        {"ORX_AGENT_CLIENT_SECRET", "b"},
                        {"ORX_QRT_CLIENT_ID", "c"},
                        {"ORX_QRT_CLIENT_SECRET", "d"}});
    // Inside the retries once the identity server has been asked twice.
    for (int i = 0; i < 1500 && identity.request_count() < 2; ++i)
        std::this_thread::sleep_for(20ms);
    // A second request proves that the first 503 led to a retry; the loop above allows 30 seconds
    // for it.
    ASSERT_GE(identity.request_count(), 2u) << agent.output();
    // A wait of zero only asks whether the agent has ended. It must still be running, or the exit
    // below could not be credited to the signal.
    ASSERT_FALSE(agent.wait_for(0ms)) << agent.output();
    ::kill(static_cast<pid_t>(agent.pid()), SIGTERM);
    // Status 0 means a requested end, unlike the 1 of a failed start-up.
    EXPECT_EQ(agent.wait_for(10s), 0) << agent.output();
    EXPECT_NE(agent.output().find("Signal 15 received, closing the agent"), std::string::npos)
        << agent.output();
}

}  // namespace
