// The real agent binary against the stand-in server over TLS: registration, a dropped link and
// the reconnection after one second, then the server's "error" and a clean exit.
#include <gtest/gtest.h>

#include "agent_process_support.hpp"
#include "standin/standin_server.hpp"

namespace {

using namespace std::chrono_literals;
using orx::standin::Frame;
using orx::standin::StandinServer;
using orx::testing::AgentProcess;

bool is_register(const Frame& f) {
    return orx::standin::frame_has(f, "register");
}

struct AgentOverTls : ::testing::Test {
    orx::testing::ScratchDir dir;
    orx::testing::TestCertificate cert = orx::testing::TestCertificate::make(dir.path());

    orx::standin::ServerOptions tls_options() {
        orx::standin::ServerOptions options;
        options.tls = true;
        options.cert_file = cert.cert.string();
        options.key_file = cert.key.string();
        return options;
    }

    std::vector<std::pair<std::string, std::string>> env() {
        return {{"CURL_CA_BUNDLE", cert.cert.string()},
                {"AGENT_LOG_FILE", (dir.path() / "agent.log").string()},
                {"ORX_COMPATIBILITY_MODE", "1"}};
    }

    std::vector<std::string> args(const StandinServer& server) {
        return {"-s",
                "127.0.0.1:" + std::to_string(server.port()),
                "--token",
                "legacy-token",
                "-e",
                "/bin/sh",
                "--no-start-qrt",
                "-n",
                "it-agent",
                "--debug"};
    }
};

TEST_F(AgentOverTls, RegistersReconnectsAfterADropAndExitsCleanlyOnError) {
    StandinServer server(tls_options());
    AgentProcess agent(args(server), env());

    auto first = server.wait_for_frame(is_register, 20s);
    ASSERT_TRUE(first) << agent.output();
    const auto json = first->json();
    EXPECT_EQ(json["protocol"], "wss://");
    EXPECT_EQ(json["agentName"], "it-agent");

    const auto dropped_at = std::chrono::steady_clock::now();
    server.drop_link();
    auto second = server.wait_for_frame(
        [](const Frame& f) { return f.connection == 2 && is_register(f); }, 20s);
    ASSERT_TRUE(second) << agent.output();
    EXPECT_GE(std::chrono::steady_clock::now() - dropped_at, 900ms);

    server.send(std::string(R"({"error": "This agent is not wanted"})"));
    auto status = agent.wait_for(20s);
    ASSERT_TRUE(status) << agent.output();
    EXPECT_EQ(*status, 0);
    const std::string out = agent.output();
    EXPECT_NE(out.find("Retrying in 1 second(s)"), std::string::npos) << out;
    EXPECT_NE(out.find("ERROR This agent is not wanted"), std::string::npos);
    EXPECT_NE(out.find("Agent close requested"), std::string::npos);
    EXPECT_EQ(out.find("legacy-token"), std::string::npos) << "the token must never be logged";
}

TEST_F(AgentOverTls, AnUntrustedCertificateIsRetriedNotFatal) {
    StandinServer server(tls_options());
    auto other = orx::testing::TestCertificate::make(dir.path(), "other");
    auto environment = env();
    environment[0].second = other.cert.string();  // trust a different certificate
    AgentProcess agent(args(server), environment);
    // The handshake fails, the agent waits and tries again; no frame ever arrives.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (agent.output().find("Retrying in 2 second(s)") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    const std::string out = agent.output();
    EXPECT_NE(out.find("certificate verify failed"), std::string::npos) << out;
    EXPECT_TRUE(server.frames().empty());
    EXPECT_FALSE(agent.wait_for(0ms)) << "the agent keeps trying";
}

TEST(AgentStartup, ExitCodesAndMessagesOfBadSettings) {
    orx::testing::ScratchDir dir;
    const std::vector<std::pair<std::string, std::string>> env = {
        {"AGENT_LOG_FILE", (dir.path() / "a.log").string()}, {"ORX_COMPATIBILITY_MODE", "1"}};
    struct Case {
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> extra_env;
        int status;
        std::string text;
    };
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
        {{"-s", "h", "-e", "/bin/sh", "--token", "t"}, {{"AGENT_LOG_LEVEL", "debug"}}, 1, ""},
    };
    for (const auto& c : cases) {
        auto environment = env;
        environment.insert(environment.end(), c.extra_env.begin(), c.extra_env.end());
        AgentProcess agent(c.args, environment);
        auto status = agent.wait_for(20s);
        ASSERT_TRUE(status) << c.args[0];
        EXPECT_EQ(*status, c.status) << c.args[0] << "\n" << agent.output();
        EXPECT_NE(agent.output().find(c.text), std::string::npos) << c.args[0] << "\n"
                                                                  << agent.output();
    }
}

}  // namespace
