// The real agent and orx-assets behind tinyproxy: the token check, the link over ws and wss, the
// engine relay (which never goes through the proxy), credentials in the proxy's URL, NO_PROXY, and
// an upload and a download of assets.
#include <gtest/gtest.h>

#include <signal.h>

#include <thread>

#include "agent_process_support.hpp"
#include "common/process/process.hpp"
#include "standin/assets/asset_service.hpp"
#include "standin/assets/asset_store.hpp"
#include "standin/assets/file_area.hpp"
#include "standin/identity/identity_service.hpp"
#include "standin/server/standin_server.hpp"
#include "temp_dir.hpp"
#include "test_http_server.hpp"
#include "tinyproxy.hpp"

namespace orx::test {
namespace {

using namespace std::chrono_literals;
using Env = std::vector<std::pair<std::string, std::string>>;

// The stand-in server (over TLS or not) whose "/ai/auth" accepts the agent's token.
struct Server {
    TestCertificate cert = TestCertificate::make();
    std::string token = legacy_token(true);
    standin::StandinServer server;
    standin::IdentityService identity;

    explicit Server(bool tls) : server(options(tls)), identity(identity_options(token)) {
        identity.install(server);
    }
    ~Server() { std::filesystem::remove_all(cert.folder); }

    standin::ServerOptions options(bool tls) const {
        standin::ServerOptions o;
        o.tls = tls;
        o.cert_file = cert.cert_file.string();
        o.key_file = cert.key_file.string();
        return o;
    }
    static standin::IdentityOptions identity_options(const std::string& token) {
        standin::IdentityOptions o;
        o.legacy_tokens = {token};
        return o;
    }
    std::string port() const { return std::to_string(server.port()); }
    std::optional<standin::Frame> registered() const {
        return server.wait_for_frame(
            [](const standin::Frame& f) { return standin::frame_has(f, "register"); }, 20s);
    }
};

Env agent_env(const TempDir& dir, const Server& server, Env proxy) {
    Env env = {{"CURL_CA_BUNDLE", server.cert.cert_file.string()},
               {"AGENT_LOG_FILE", (dir / "agent.log").string()},
               {"ORX_COMPATIBILITY_MODE", "1"},
               {"STANDIN_ENGINE_RESULTS", dir.path().string()}};
    env.insert(env.end(), proxy.begin(), proxy.end());
    return env;
}

std::vector<std::string> agent_args(const Server& server, const std::string& host, bool tls,
                                    bool engine) {
    std::vector<std::string> args = {
        "-s", host + ":" + server.port(), "--token", server.token, "-n", "proxied", "--debug"};
    if (!tls)
        args.push_back("--no-ssl");
    if (engine) {
        args.insert(args.end(), {"-e", standin_engine_script(), "-p",
                                 std::to_string(standin::free_loopback_port()), "--no-qrtgui"});
    } else {
        args.insert(args.end(), {"-e", "/bin/sh", "--no-start-qrt"});
    }
    return args;
}

std::string drive_port(const std::vector<std::string>& args) {
    const auto at = std::find(args.begin(), args.end(), "-p");
    return at == args.end() ? "" : *(at + 1);
}

#define SKIP_WITHOUT_TINYPROXY()                      \
    if (!Tinyproxy::binary()) {                       \
        GTEST_SKIP() << "tinyproxy is not installed"; \
    }

// With only the scheme's proxy variable set (and ALL_PROXY too, which would catch the engine's
// plain http), the token check and the link go through the proxy and an engine command is
// relayed; the proxy never sees the engine's drive port.
TEST(ProxyProcess, TheTokenCheckAndTheLinkGoThroughTheProxyAndTheEngineNever) {
    SKIP_WITHOUT_TINYPROXY();
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "wss" : "ws");
        TempDir dir("orx-proxy-it");
        Server server(tls);
        Tinyproxy proxy;
        const auto args = agent_args(server, "127.0.0.1", tls, true);
        AgentProcess agent(args, agent_env(dir, server,
                                           {{tls ? "HTTPS_PROXY" : "http_proxy", proxy.url()},
                                            {"ALL_PROXY", proxy.url()}}));
        ASSERT_TRUE(server.registered()) << agent.output();
        // The engine is up once its output shows.
        for (int i = 0; i < 1000 && agent.output().find("[qrt]") == std::string::npos; ++i)
            std::this_thread::sleep_for(20ms);
        server.server.send(
            std::string(R"({"cmd": "execute", "arg": "put \"Hello\"", "vexDriveMsgIdent": 1})"));
        const auto reply = server.server.wait_for_frame(
            [](const standin::Frame& f) { return f.json().value("vexDriveMsgIdent", 0) == 1; },
            30s);
        ASSERT_TRUE(reply) << agent.output();
        EXPECT_EQ(reply->text.find("Failed"), std::string::npos) << reply->text;
        server.server.send(std::string(R"({"error": "enough"})"));
        EXPECT_EQ(agent.wait_for(30s), 0) << agent.output();

        const std::string authority = "127.0.0.1:" + server.port();
        // The token check: a request the proxy forwards (http) or a tunnel of its own (https).
        EXPECT_EQ(proxy.requests_naming(tls ? "CONNECT " + authority
                                            : "GET http://" + authority + "/ai/auth"),
                  tls ? 2u : 1u)
            << proxy.log();
        EXPECT_GE(proxy.requests_naming("CONNECT " + authority), 1u) << proxy.log();
        EXPECT_EQ(proxy.requests_naming(":" + drive_port(args)), 0u) << proxy.log();
        EXPECT_EQ(proxy.requests().size(), 2u) << proxy.log();
        EXPECT_NE(agent.output().find("Connecting to " + std::string(tls ? "wss" : "ws") + "://" +
                                      authority + "/ttws through the proxy " + proxy.url() +
                                      " (environment)"),
                  std::string::npos)
            << agent.output();
    }
}

// Basic authentication from the proxy's URL; the password is in no line of the output or the
// log file, and a proxy without credentials makes the token check fail (and be retried).
TEST(ProxyProcess, CredentialsComeFromTheProxyUrlAndAreNeverShown) {
    SKIP_WITHOUT_TINYPROXY();
    TempDir dir("orx-proxy-it");
    Server server(true);
    Tinyproxy proxy({"alice", "pa55-word", false});
    AgentProcess agent(agent_args(server, "127.0.0.1", true, false),
                       agent_env(dir, server, {{"HTTPS_PROXY", proxy.url("alice:pa55-word")}}));
    ASSERT_TRUE(server.registered()) << agent.output();
    server.server.send(std::string(R"({"error": "enough"})"));
    EXPECT_EQ(agent.wait_for(30s), 0) << agent.output();
    // libcurl asks first without credentials, then with them (whatever method the proxy names).
    EXPECT_GE(proxy.requests_naming("CONNECT 127.0.0.1:" + server.port()), 2u) << proxy.log();
    EXPECT_NE(agent.output().find("through the proxy " + proxy.url("***")), std::string::npos)
        << agent.output();
    std::ifstream file(dir / "agent.log");
    const std::string log((std::istreambuf_iterator<char>(file)), {});
    EXPECT_NE(log.find("through the proxy"), std::string::npos);
    for (const std::string& text : {agent.output(), log})
        EXPECT_EQ(text.find("pa55-word"), std::string::npos) << text;
}

// NO_PROXY by name, by suffix and by address range: the proxy sees nothing.
TEST(ProxyProcess, NoProxyByNameSuffixOrRangeBypassesTheProxy) {
    SKIP_WITHOUT_TINYPROXY();
    struct Case {
        const char* host;
        const char* no_proxy;
    };
    for (const Case c :
         {Case{"localhost", "example.org,localhost"}, Case{"localhost", ".localhost"},
          Case{"127.0.0.1", "10.0.0.0/8 127.0.0.0/8"}}) {
        SCOPED_TRACE(c.no_proxy);
        TempDir dir("orx-proxy-it");
        Server server(false);
        Tinyproxy proxy;
        AgentProcess agent(
            agent_args(server, c.host, false, false),
            agent_env(dir, server, {{"http_proxy", proxy.url()}, {"NO_PROXY", c.no_proxy}}));
        ASSERT_TRUE(server.registered()) << agent.output();
        server.server.send(std::string(R"({"error": "enough"})"));
        EXPECT_EQ(agent.wait_for(30s), 0) << agent.output();
        EXPECT_EQ(proxy.requests().size(), 0u) << proxy.log();
        EXPECT_NE(agent.output().find(std::string("directly (NO_PROXY names ") + c.host + ")"),
                  std::string::npos)
            << agent.output();
    }
}

struct ToolRun {
    int status;
    std::string output;
};

ToolRun run_tool(const std::vector<std::string>& args, const Env& env) {
    std::vector<std::string> argv = {ORX_BINARY_DIR "/src/assets_cli/orx-assets"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = process::ChildProcess::spawn(argv, env);
    std::string output;
    while (auto line = child->read_line())
        output += *line + "\n";
    return {child->wait(), output};
}

// An upload (a new asset from a folder) and its download through HTTPS_PROXY: every request of
// orx-assets is a tunnel through the proxy.
TEST(ProxyProcess, AssetsAreUploadedAndDownloadedThroughTheProxy) {
    SKIP_WITHOUT_TINYPROXY();
    TempDir storage("orx-proxy-it");
    Server server(true);
    standin::AssetStore store(storage / "service");
    standin::AssetService service(store, server.identity);
    service.install(server.server);
    standin::FileArea file_area(store);
    file_area.install(server.server);
    Tinyproxy proxy;
    TempDir authoring("orx-proxy-src");
    std::filesystem::create_directories(authoring / "Docs/sub");
    std::ofstream(authoring / "Docs/a.txt") << "alpha";
    std::ofstream(authoring / "Docs/SuiteInfo")
        << "\xEF\xBB\xBF{helperSuitesInfo = (); helpedSuitesInfo = (); }";
    std::ofstream(authoring / "Docs/sub/b.txt") << "beta";
    const Env env = {{"ORX_COMPATIBILITY_MODE", "1"},
                     {"CURL_CA_BUNDLE", server.cert.cert_file.string()},
                     {"HTTPS_PROXY", proxy.url()}};
    auto with = [&](const std::filesystem::path& root, std::vector<std::string> args) {
        std::vector<std::string> all = {"-s",         "127.0.0.1:" + server.port(), "--token",
                                        server.token, "--suite-root-folder",        root.string()};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    };
    const ToolRun created =
        run_tool(with(authoring.path(), {"create", (authoring / "Docs").string()}), env);
    ASSERT_EQ(created.status, 0) << created.output;
    const size_t after_upload = proxy.requests().size();
    EXPECT_GE(after_upload, 1u) << proxy.log();

    TempDir target("orx-proxy-dst");
    const ToolRun downloaded = run_tool(with(target.path(), {"download", "Docs"}), env);
    ASSERT_EQ(downloaded.status, 0) << downloaded.output;
    std::ifstream a(target / "Docs/a.txt");
    std::string text((std::istreambuf_iterator<char>(a)), {});
    EXPECT_EQ(text, "alpha");
    EXPECT_TRUE(std::filesystem::exists(target / "Docs/sub/b.txt"));
    EXPECT_GT(proxy.requests().size(), after_upload) << proxy.log();
    for (const auto& request : proxy.requests())
        EXPECT_TRUE(request.starts_with("CONNECT 127.0.0.1:" + server.port())) << request;
}

}  // namespace
}  // namespace orx::test
