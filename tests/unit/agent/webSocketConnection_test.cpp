// The agent core's link against the stand-in server: registration, message drop rules, the
// "error" close and the reconnection schedule.
#include "agent/top.hpp"

#include <fstream>
#include <future>
#include <mutex>
#include <numeric>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "common/logging.hpp"
#include "log_capture.hpp"
#include "recording_sleeper.hpp"
#include "standin/server/standin_server.hpp"
#include "temp_dir.hpp"
#include "test_http_server.hpp"
#include "tinyproxy.hpp"

namespace {

using namespace std::chrono_literals;
using orx::agent::AgentSettings;
using orx::agent::Top;
using orx::agent::TopSeams;
using orx::standin::Frame;
using orx::standin::StandinServer;

using orx::test::RecordingSleeper;

std::vector<int> wait_seconds(const RecordingSleeper& sleeper) {
    std::vector<int> out;
    for (auto d : sleeper.waits())
        out.push_back(static_cast<int>(d.count() / 1000));
    return out;
}

AgentSettings settings_for(const StandinServer& server) {
    AgentSettings s;
    s.server = "127.0.0.1:" + std::to_string(server.port());
    s.port = 5400;
    s.ssl = false;
    s.designMode = true;
    s.suiteRootFolder = "/suites/r\xc3\xa9sum\xc3\xa9";
    s.env_name = "bench-7";
    s.driveExec = "/bin/true";
    s.startqrt = false;
    return s;
}

std::string fixture(const std::string& name, uint16_t port) {
    std::ifstream in(std::string(ORX_FIXTURES_DIR) + "/link/" + name);
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    s.replace(s.find("{PORT}"), 6, std::to_string(port));
    return s;
}

bool is_register(const Frame& f) {
    return orx::standin::frame_has(f, "register");
}

struct LinkTest : ::testing::Test {
    StandinServer server{orx::standin::ServerOptions{}};
    std::shared_ptr<RecordingSleeper> sleeper = std::make_shared<RecordingSleeper>();
    // After `allowed` waits the sleeper reports an interruption, which closes the agent.
    void allow_waits(int allowed) { sleeper = std::make_shared<RecordingSleeper>(allowed); }

    TopSeams seams() {
        TopSeams s;
        s.sleeper = sleeper;
        s.discover_ip_address = [] { return std::string("192.0.2.7"); };
        s.discover_fqdn = [] { return std::string("bench-7.example.test"); };
        return s;
    }
};

TEST_F(LinkTest, RegistersWithTheIdentityByteForByteAndClosesOnError) {
    Top top(settings_for(server), nullptr, {}, seams());
    std::thread agent([&] { top.run(); });
    auto reg = server.wait_for_frame(is_register);
    ASSERT_TRUE(reg);
    EXPECT_EQ(reg->text, fixture("register_named.txt", server.port()));
    server.send(std::string(R"({"error": "refused"})"));
    agent.join();
    EXPECT_TRUE(top.shutting_down());
    EXPECT_TRUE(server.wait_for_link_closed());
    EXPECT_TRUE(sleeper->waits().empty());
}

TEST_F(LinkTest, WithoutANameTheIdentityCarriesAddressAndDomainName) {
    AgentSettings s = settings_for(server);
    s.env_name = "";
    s.port = 5401;
    s.designMode = false;
    s.suiteRootFolder = "";
    Top top(s, nullptr, {}, seams());
    std::thread agent([&] { top.run(); });
    auto reg = server.wait_for_frame(is_register);
    ASSERT_TRUE(reg);
    EXPECT_EQ(reg->text, fixture("register_unnamed.txt", server.port()));
    server.send(std::string(R"({"error": 1})"));
    agent.join();
}

TEST_F(LinkTest, DropsFramesThatAreNotJsonObjectsAndKeepsTheLink) {
    std::ostringstream log;
    orx::logging::redirect_to_sink(std::make_shared<spdlog::sinks::ostream_sink_mt>(log),
                                   spdlog::level::debug);
    Top top(settings_for(server), nullptr, {}, seams());
    std::thread agent([&] { top.run(); });
    ASSERT_TRUE(server.wait_for_frame(is_register));
    server.send(std::string("not json {"));
    server.send(std::string("[1, 2]"));
    server.send(std::string("42"));
    server.send(std::string(R"({"vexDriveMsgIdent": 7, "nothing": "to do"})"));
    server.send(std::string(R"({"error": "bye"})"));
    agent.join();
    orx::logging::reset();
    EXPECT_EQ(server.connections(), 1);
    const std::string text = log.str();
    EXPECT_NE(text.find("Received from server \"not json {\""), std::string::npos);
    EXPECT_NE(text.find("Received from server\n[\n  1,\n  2\n]"), std::string::npos);
    EXPECT_NE(text.find("[ERROR][root] "), std::string::npos);
    EXPECT_NE(text.find("ERROR bye"), std::string::npos);
    EXPECT_NE(text.find("Agent close requested"), std::string::npos);
    // Only the register frame went out: dropped requests get no reply.
    EXPECT_EQ(server.frames().size(), 1u);
}

TEST_F(LinkTest, RefusedConnectionsBackOffUpToThirtyTwoSeconds) {
    server.refuse_connections(true);
    allow_waits(8);  // the ninth wait is interrupted: the agent closes
    Top top(settings_for(server), nullptr, {}, seams());
    top.run();
    EXPECT_EQ(wait_seconds(*sleeper), (std::vector<int>{1, 2, 4, 8, 16, 32, 32, 32, 32}));
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(LinkTest, ALinkThatOpensResetsTheWaitToOneSecond) {
    allow_waits(3);
    Top top(settings_for(server), nullptr, {}, seams());
    std::thread dropper([&] {
        for (int n = 1; n <= 4; ++n) {
            if (!server.wait_for_frame(
                    [n](const Frame& f) { return f.connection == n && is_register(f); })) {
                return;
            }
            server.drop_link();
        }
    });
    top.run();
    dropper.join();
    EXPECT_EQ(wait_seconds(*sleeper), (std::vector<int>{1, 1, 1, 1}));
    EXPECT_EQ(server.connections(), 4);
}

TEST_F(LinkTest, RequestCloseFromAnotherThreadEndsAnOpenLink) {
    Top top(settings_for(server), nullptr, {}, seams());
    std::thread agent([&] { top.run(); });
    ASSERT_TRUE(server.wait_for_frame(is_register));
    top.request_close();
    agent.join();
    EXPECT_TRUE(server.wait_for_link_closed());
}

}  // namespace

namespace {

TEST(LinkPings, ALinkWhosePongIsLateIsClosedAndRetried) {
    orx::standin::ServerOptions options;
    options.read_frames = false;  // pings stay unanswered
    StandinServer server(options);
    auto sleeper = std::make_shared<RecordingSleeper>(0);  // the first wait closes the agent
    TopSeams seams;
    seams.sleeper = sleeper;
    seams.link_timings.ping_interval = 50ms;
    seams.link_timings.pong_timeout = 100ms;
    std::ostringstream log;
    orx::logging::redirect_to_sink(std::make_shared<spdlog::sinks::ostream_sink_mt>(log),
                                   spdlog::level::debug);
    Top top(settings_for(server), nullptr, {}, seams);
    top.run();
    orx::logging::reset();
    EXPECT_EQ(wait_seconds(*sleeper), std::vector<int>{1});
    EXPECT_NE(log.str().find("ping/pong timed out"), std::string::npos) << log.str();
    EXPECT_NE(log.str().find("Websocket connection closed"), std::string::npos);
}

TEST(LinkPings, AnsweredPingsKeepTheLinkOpen) {
    StandinServer server{orx::standin::ServerOptions{}};
    auto sleeper = std::make_shared<RecordingSleeper>();
    TopSeams seams;
    seams.sleeper = sleeper;
    seams.link_timings.ping_interval = 20ms;
    seams.link_timings.pong_timeout = 200ms;
    Top top(settings_for(server), nullptr, {}, seams);
    std::thread agent([&] { top.run(); });
    ASSERT_TRUE(server.wait_for_frame(is_register));
    std::this_thread::sleep_for(300ms);  // about fifteen pings
    EXPECT_TRUE(server.link_open());
    server.send(std::string(R"({"error": "done"})"));
    agent.join();
    EXPECT_TRUE(sleeper->waits().empty());
    EXPECT_EQ(server.connections(), 1);
}

}  // namespace

namespace {

TEST_F(LinkTest, ADeeplyNestedFrameIsDroppedWithoutHarm) {
    Top top(settings_for(server), nullptr, {}, seams());
    std::thread agent([&] { top.run(); });
    ASSERT_TRUE(server.wait_for_frame(is_register));
    server.send(std::string(200000, '[') + std::string(200000, ']'));
    server.send(std::string("{\"a\":") + std::string(5000, '[') + std::string(5000, ']') + "}");
    server.send(std::string(R"({"error": "still here"})"));
    agent.join();
    EXPECT_EQ(server.connections(), 1);
}

}  // namespace

namespace {

// The link trusts only certificates that chain to the CA bundle (CURL_CA_BUNDLE here).
TEST(LinkTls, RegistersOverTlsAndRefusesAnUntrustedCertificate) {
    auto trusted = orx::test::TestCertificate::make();
    auto other = orx::test::TestCertificate::make();
    orx::standin::ServerOptions options;
    options.tls = true;
    options.cert_file = trusted.cert_file.string();
    options.key_file = trusted.key_file.string();
    StandinServer server(options);
    AgentSettings s = settings_for(server);
    s.ssl = true;
    for (const auto& [bundle, should_register] :
         {std::pair{other.cert_file, false}, std::pair{trusted.cert_file, true}}) {
        setenv("CURL_CA_BUNDLE", bundle.c_str(), 1);
        auto sleeper = std::make_shared<RecordingSleeper>(0);
        TopSeams seams;
        seams.sleeper = sleeper;
        std::ostringstream log;
        orx::logging::redirect_to_sink(std::make_shared<spdlog::sinks::ostream_sink_mt>(log),
                                       spdlog::level::info);
        Top top(s, nullptr, {}, seams);
        std::thread agent([&] { top.run(); });
        if (should_register) {
            EXPECT_TRUE(server.wait_for_frame(is_register));
            server.send(std::string(R"({"error": "done"})"));
        }
        agent.join();
        orx::logging::reset();
        EXPECT_EQ(log.str().find("certificate verify failed") != std::string::npos,
                  !should_register)
            << log.str();
    }
    unsetenv("CURL_CA_BUNDLE");
    std::filesystem::remove_all(trusted.folder);
    std::filesystem::remove_all(other.folder);
}

}  // namespace

namespace {

// A link left by a failure while open (here its open callback throws) still says goodbye: its
// destructor lets the close frame out before the I/O thread stops.
TEST(WebSocketConnectionLifetime, ALinkDestroyedWhileOpenSendsItsCloseFrameFirst) {
    StandinServer server{orx::standin::ServerOptions{}};
    std::mutex mutex;
    std::vector<std::string> events;
    const auto listening = server.on_event([&](const std::string& event) {
        std::lock_guard lock(mutex);
        events.push_back(event);
    });
    const orx::agent::Json ident{{"protocol", "ws://"},
                                 {"host", "127.0.0.1:" + std::to_string(server.port())}};
    {
        orx::agent::WebSocketConnection link(
            ident, {{}, [] { throw std::runtime_error("open handler failed"); }, {}, {}});
        EXPECT_THROW(link.run(), std::runtime_error);
    }
    ASSERT_TRUE(server.wait_for_link_closed());
    // The transcript line follows the closure a moment later, on the server's thread.
    auto closed_event = [&] {
        std::lock_guard lock(mutex);
        for (const auto& event : events) {
            if (event.starts_with("link 1 closed"))
                return event;
        }
        return std::string();
    };
    for (int i = 0; i < 500 && closed_event().empty(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(closed_event(),
              "link 1 closed (The WebSocket stream was gracefully closed at both endpoints)");
}

}  // namespace

namespace {

// A message over the size limit (a small one here) is answered as a failing action and the link
// stays up; the limit of the real agent is the size of a suite file.
TEST_F(LinkTest, AnActionOverTheSizeLimitIsAnsweredWithItsErrorAndTheLinkStays) {
    orx::test::TempDir dir("orx-link-limit");
    TopSeams s = seams();
    s.link_limits.max_message_bytes = 64 * 1024;
    s.link_limits.message_head_bytes = 4 * 1024;
    Top top(settings_for(server), nullptr, {}, s);
    std::thread agent([&] { top.run(); });
    ASSERT_TRUE(server.wait_for_frame(is_register));
    const size_t limit = s.link_limits.max_message_bytes;
    const std::string path = (dir.path() / "big.txt").string();
    // A "saveFile" of exactly `size` bytes.
    const auto save = [&](const std::string& head, size_t size) {
        const std::string start =
            "{" + head + R"("action": "saveFile", "arg": {"path": ")" + path + R"(", "content": ")";
        return start + std::string(size - start.size() - 3, 'x') + "\"}}";
    };
    const auto reply_to = [&](int id) {
        return server.wait_for_frame([id](const Frame& f) {
            return f.json().is_object() && f.json().value("vexDriveMsgIdent", -1) == id;
        });
    };
    server.send(save(R"("vexDriveMsgIdent": 1, )", limit + 1));
    server.send(save(R"("deferred": "d-2", "vexDriveMsgIdent": 2, )", 4 * limit));
    // Its identifier comes after the large member: nothing says whom to answer.
    server.send(R"({"action": "saveFile", "arg": {"content": ")" + std::string(2 * limit, 'x') +
                R"("}, "vexDriveMsgIdent": 3})");
    // At the limit, the same action is done.
    server.send(save(R"("vexDriveMsgIdent": 4, )", limit));

    auto first = reply_to(1);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->json()["msg"], (orx::agent::Json{{"result", "error"}}));
    auto second = reply_to(2);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->json()["deferred"], "d-2");
    EXPECT_EQ(second->json()["results"], (orx::agent::Json{{"result", "error"}}));
    auto fourth = reply_to(4);
    ASSERT_TRUE(fourth);
    EXPECT_EQ(fourth->json()["msg"], (orx::agent::Json{{"result", "success"}}));
    EXPECT_GT(std::filesystem::file_size(path), limit - 200);
    server.send(std::string(R"({"error": "done"})"));
    agent.join();
    EXPECT_EQ(server.connections(), 1);
    // The registration and three replies: the message without its identifier got none.
    EXPECT_EQ(server.frames().size(), 4u);
}

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// A one-connection WebSocket server written with Beast's blocking calls for the test: a write of
// its script returns only once the agent's side has taken the bytes, so it feels back-pressure.
class BlockingLinkServer {
  public:
    using Script = std::function<void(websocket::stream<tcp::socket>&)>;
    explicit BlockingLinkServer(Script script)
        : acceptor_(ioc_, {asio::ip::make_address("127.0.0.1"), 0}) {
        thread_ = std::thread([this, script = std::move(script)] {
            try {
                websocket::stream<tcp::socket> ws(acceptor_.accept());
                ws.accept();
                script(ws);
            } catch (const std::exception& e) {
                ADD_FAILURE() << "server: " << e.what();
            }
        });
    }
    ~BlockingLinkServer() { thread_.join(); }
    uint16_t port() const { return acceptor_.local_endpoint().port(); }

  private:
    asio::io_context ioc_;
    tcp::acceptor acceptor_;
    std::thread thread_;
};

// While the running thread is busy, the link reads no further than its queue bounds (TCP then
// holds the server back), and reads on as the queue drains, every text in order.
TEST(LinkBackPressure, TheReaderStopsAtTheQueueBoundAndResumesAsItDrains) {
    constexpr int kFrames = 400;
    constexpr size_t kFrameBytes = 64 * 1024;
    std::atomic<int> written{0};
    BlockingLinkServer server([&](websocket::stream<tcp::socket>& ws) {
        beast::flat_buffer buffer;
        ws.read(buffer);  // the registration
        ws.text(true);
        for (int i = 0; i < kFrames; ++i) {
            std::string text = std::to_string(i) + ":";
            text.resize(kFrameBytes, '.');
            ws.write(asio::buffer(text));
            ++written;
        }
        ws.close(websocket::close_code::normal);
        for (;;) {  // until the agent's answer to the close
            beast::error_code ec;
            ws.read(buffer, ec);
            if (ec)
                break;
        }
    });
    std::ostringstream log;
    orx::logging::redirect_to_sink(std::make_shared<spdlog::sinks::ostream_sink_mt>(log),
                                   spdlog::level::debug);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<int> handled;
    orx::agent::LinkLimits limits;
    limits.queue_frames = 3;
    const orx::agent::Json ident{{"protocol", "ws://"},
                                 {"host", "127.0.0.1:" + std::to_string(server.port())}};
    orx::agent::WebSocketConnection link(
        ident,
        {[&](const std::string& text) {
             if (handled.empty())
                 released.wait();  // a long command
             handled.push_back(std::stoi(text.substr(0, text.find(':'))));
         },
         {},
         {},
         {}},
        {}, limits);
    std::thread runner([&] { link.run(); });

    // Wait until the server's writes stand still.
    int seen = -1;
    for (int still = 0; still < 5; std::this_thread::sleep_for(100ms)) {
        still = written == seen ? still + 1 : 0;
        seen = written;
    }
    EXPECT_LT(written, kFrames) << "the server was not held back";
    release.set_value();
    runner.join();
    orx::logging::reset();

    std::vector<int> expected(kFrames);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(handled, expected);
    // Every stop came at the bound: three waiting texts and the one that passed it.
    const std::string text = log.str();
    int stops = 0;
    for (size_t at = text.find("Reading paused: "); at != std::string::npos;
         at = text.find("Reading paused: ", at + 1)) {
        ++stops;
        EXPECT_EQ(text.substr(at, 37), "Reading paused: 4 received messages (") << text;
    }
    EXPECT_GT(stops, 0);
    EXPECT_NE(text.find("Reading resumed"), std::string::npos);
}

}  // namespace

namespace {

using orx::test::Tinyproxy;

struct ProxiedLink {
    bool opened = false;
    std::string log;
};

// One run of a link to the server with these proxy settings: it closes itself once open.
ProxiedLink run_link(const StandinServer& server, bool tls, orx::http::ProxySettings proxy,
                     orx::agent::LinkTimings timings = {}) {
    const orx::agent::Json ident{{"protocol", tls ? "wss://" : "ws://"},
                                 {"host", "127.0.0.1:" + std::to_string(server.port())}};
    orx::test::LogCapture capture;
    ProxiedLink result;
    orx::agent::WebSocketConnection* self = nullptr;
    orx::agent::WebSocketConnection link(ident,
                                         {{},
                                          [&] {
                                              result.opened = true;
                                              self->close();
                                          },
                                          {},
                                          {}},
                                         timings, {}, std::move(proxy));
    self = &link;
    link.run();
    result.log = capture.text();
    return result;
}

orx::http::ProxySettings through(const std::string& proxy, const std::string& no_proxy = "") {
    orx::http::ProxySettings settings;
    settings.https_proxy = proxy;
    settings.http_proxy = proxy;
    settings.no_proxy = no_proxy;
    return settings;
}

// The link goes through a CONNECT tunnel that libcurl opens, with TLS to the server inside it
// verified against the server's own name; a proxy that refuses says why in one line.
TEST(LinkThroughAProxy, OpensInsideTheTunnelOrSaysInOneLineWhyNot) {
    if (!Tinyproxy::binary())
        GTEST_SKIP() << "tinyproxy is not installed";
    auto cert = orx::test::TestCertificate::make();
    setenv("CURL_CA_BUNDLE", cert.cert_file.c_str(), 1);
    orx::standin::ServerOptions tls_options;
    tls_options.tls = true;
    tls_options.cert_file = cert.cert_file.string();
    tls_options.key_file = cert.key_file.string();
    StandinServer plain{orx::standin::ServerOptions{}};
    StandinServer secure(tls_options);
    Tinyproxy open_proxy;
    Tinyproxy auth_proxy({"alice", "pa55-word", false});
    Tinyproxy refusing({"", "", true});
    const std::string down =
        "http://127.0.0.1:" + std::to_string(orx::standin::free_loopback_port());
    // A proxy that takes connections and never answers: a socket that listens, and no more.
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor silent(
        ioc, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    const std::string hanging =
        "http://127.0.0.1:" + std::to_string(silent.local_endpoint().port());

    struct Case {
        const char* what;
        const Tinyproxy* proxy;  // whose log must show the tunnel
        std::string proxy_url;
        bool tls;
        bool opens;
        std::string line;  // a line of the log that says how
    };
    const Case cases[] = {
        {"ws", &open_proxy, open_proxy.url(), false, true,
         "through the proxy " + open_proxy.url() + " (environment)"},
        {"wss", &open_proxy, open_proxy.url(), true, true,
         "through the proxy " + open_proxy.url() + " (environment)"},
        {"credentials", &auth_proxy, auth_proxy.url("alice:pa55-word"), true, true,
         "through the proxy " + auth_proxy.url("***")},
        {"no credentials", &auth_proxy, auth_proxy.url(), true, false,
         "refused the tunnel to 127.0.0.1:" + std::to_string(secure.port()) +
             ": HTTP/1.0 407 Proxy Authentication Required; it asks for credentials and its URL "
             "gives none (http://user:password@host:port)"},
        {"wrong credentials", &auth_proxy, auth_proxy.url("alice:wrong"), true, false,
         "refused the tunnel to 127.0.0.1:" + std::to_string(secure.port()) +
             ": HTTP/1.0 401 Unauthorized; it did not accept the credentials of its URL"},
        {"CONNECT refused", &refusing, refusing.url(), true, false,
         "The proxy " + refusing.url() + " refused the tunnel to 127.0.0.1:" +
             std::to_string(secure.port()) + ": HTTP/1.1 403 Access violation"},
        {"proxy down", nullptr, down, false, false, "Cannot reach the proxy " + down + ": "},
        {"proxy hangs", nullptr, hanging, false, false,
         "The proxy " + hanging + " did not open the tunnel to 127.0.0.1:" +
             std::to_string(plain.port()) + " within 300 ms"},
    };
    orx::agent::LinkTimings short_wait;
    short_wait.handshake_timeout = std::chrono::milliseconds(300);
    for (const auto& c : cases) {
        const StandinServer& server = c.tls ? secure : plain;
        const size_t tunnels_before =
            c.proxy ? c.proxy->requests_naming("CONNECT 127.0.0.1:" + std::to_string(server.port()))
                    : 0;
        const ProxiedLink link =
            run_link(server, c.tls, through(c.proxy_url),
                     c.proxy_url == hanging ? short_wait : orx::agent::LinkTimings{});
        EXPECT_EQ(link.opened, c.opens) << c.what << "\n" << link.log;
        EXPECT_NE(link.log.find(c.line), std::string::npos) << c.what << "\n" << link.log;
        EXPECT_EQ(link.log.find("pa55-word"), std::string::npos) << c.what << "\n" << link.log;
        if (c.proxy) {
            EXPECT_GT(
                c.proxy->requests_naming("CONNECT 127.0.0.1:" + std::to_string(server.port())),
                tunnels_before)
                << c.what;
        }
        if (!c.opens) {
            // The failure is one line; the closure follows.
            const std::string failure = c.line.substr(0, 20);
            EXPECT_EQ(link.log.find(failure), link.log.rfind(failure)) << c.what << "\n"
                                                                       << link.log;
            EXPECT_NE(link.log.find("Websocket connection closed"), std::string::npos) << c.what;
        }
    }
    unsetenv("CURL_CA_BUNDLE");
    std::filesystem::remove_all(cert.folder);
}

// NO_PROXY by name, by suffix and by address range sends the link past the proxy, and says so.
TEST(LinkThroughAProxy, NoProxyBypassesIt) {
    if (!Tinyproxy::binary())
        GTEST_SKIP() << "tinyproxy is not installed";
    StandinServer server{orx::standin::ServerOptions{}};
    Tinyproxy proxy;
    for (const char* no_proxy : {"127.0.0.1", "other.example, 127.0.0.0/8", "*"}) {
        const ProxiedLink link = run_link(server, false, through(proxy.url(), no_proxy));
        EXPECT_TRUE(link.opened) << no_proxy << "\n" << link.log;
        EXPECT_NE(link.log.find("directly (NO_PROXY names 127.0.0.1)"), std::string::npos)
            << no_proxy << "\n"
            << link.log;
    }
    EXPECT_EQ(proxy.requests().size(), 0u) << proxy.log();
}

}  // namespace
