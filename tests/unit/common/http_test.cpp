#include "common/async/async_task.hpp"
#include "common/http/client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stop_token>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/string.hpp>

#include "recording_sleeper.hpp"
#include "test_http_server.hpp"
#include "tinyproxy.hpp"

namespace orx::http {
namespace {

using namespace std::chrono_literals;
using test::Reply;
using test::TestHttpServer;

TEST(HttpClient, SendsMethodHeadersAndFormBodyAndReadsTheAnswer) {
    TestHttpServer server([](const test::RecordedRequest& r) {
        return Reply{201,
                     "{\"got\": \"" + r.method + " " + r.target + "\"}",
                     "application/json",
                     {{"X-Answer", "yes"}}};
    });
    Client client;
    Response response =
        client.post_form(server.base_url() + "/token",
                         {{"client_id", "a b"}, {"grant_type", "x&y=z/é"}}, {{"X-Test", "1"}});
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.reason, "Created");
    EXPECT_EQ(response.header("x-answer"), "yes");
    EXPECT_EQ(response.json()["got"], "POST /token");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, "client_id=a+b&grant_type=x%26y%3Dz%2F%C3%A9");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[0].header("X-Test"), "1");
}

TEST(HttpClient, RaiseForStatusNamesTheStatusReasonAndUrl) {
    TestHttpServer server([](const test::RecordedRequest& r) {
        return Reply{r.target == "/missing" ? 404 : 500, "oops", "text/plain", {}};
    });
    Client client;
    Response missing = client.get(server.base_url() + "/missing");
    try {
        missing.raise_for_status();
        FAIL() << "no error raised";
    } catch (const HttpStatusError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "404 Client Error: Not Found for url: " + server.base_url() + "/missing");
        EXPECT_EQ(e.status(), 404);
    }
    Response broken = client.get(server.base_url() + "/x");
    EXPECT_THROW(
        {
            try {
                broken.raise_for_status();
            } catch (const HttpStatusError& e) {
                EXPECT_EQ(
                    std::string(e.what()),
                    "500 Server Error: Internal Server Error for url: " + server.base_url() + "/x");
                throw;
            }
        },
        HttpStatusError);
    EXPECT_NO_THROW(client.get(server.base_url() + "/ok").ok());
}

RetryPolicy token_policy() {
    RetryPolicy policy;
    policy.total = 10;
    policy.backoff_factor = 0.3;
    policy.status_forcelist = {408, 500, 502, 503, 504};
    policy.allowed_methods.insert("POST");
    return policy;
}

TEST(HttpClient, RetriesListedStatusesWithExponentialBackOffUntilAnAnswerPasses) {
    std::atomic<int> calls{0};
    TestHttpServer server([&](const test::RecordedRequest&) {
        int n = ++calls;
        return n <= 3 ? Reply{n == 2 ? 503 : 500, "<html>busy</html>", "text/html", {}}
                      : Reply{200, "{}", "application/json", {}};
    });
    auto sleeper = std::make_shared<test::RecordingSleeper>();
    Client client(token_policy(), sleeper);
    Response response = client.post_form(server.base_url() + "/token", {{"a", "b"}});
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(server.request_count(), 4u);
    EXPECT_EQ(sleeper->waits(), (std::vector<std::chrono::milliseconds>{0ms, 600ms, 1200ms}));
}

TEST(HttpClient, GivesTheLastAnswerOnceTheRetriesAreSpent) {
    TestHttpServer server([](const test::RecordedRequest&) {
        return Reply{500, "no", "text/plain", {}};
    });
    auto sleeper = std::make_shared<test::RecordingSleeper>();
    Client client(token_policy(), sleeper);
    Response response = client.post_form(server.base_url() + "/token", {});
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(server.request_count(), 11u);  // the first attempt and 10 retries
    EXPECT_EQ(sleeper->waits().size(), 10u);
    EXPECT_EQ(sleeper->waits().back(), 120000ms);  // 0.3 * 2^9 s = 153.6 s, capped
    EXPECT_THROW(response.raise_for_status(), HttpStatusError);
}

TEST(HttpClient, RetriesOnlyTheAllowedMethodsAndStatuses) {
    TestHttpServer server([](const test::RecordedRequest& r) {
        return Reply{r.target == "/teapot" ? 418 : 503, "", "text/plain", {}};
    });
    RetryPolicy policy = token_policy();
    policy.allowed_methods = {"GET"};
    auto sleeper = std::make_shared<test::RecordingSleeper>();
    Client client(policy, sleeper);
    EXPECT_EQ(client.post_form(server.base_url() + "/busy", {}).status, 503);
    EXPECT_EQ(server.request_count(), 1u);  // POST is not allowed to be retried here
    EXPECT_EQ(client.get(server.base_url() + "/teapot").status, 418);
    EXPECT_EQ(server.request_count(), 2u);  // 418 is not a listed status
}

TEST(HttpClient, AnInterruptedBackOffEndsTheRetrying) {
    TestHttpServer server([](const test::RecordedRequest&) {
        return Reply{503, "", "text/plain", {}};
    });
    auto sleeper = std::make_shared<test::RecordingSleeper>(1);
    Client client(token_policy(), sleeper);
    EXPECT_EQ(client.get(server.base_url() + "/").status, 503);
    EXPECT_EQ(server.request_count(), 2u);
}

TEST(HttpClient, RefusedConnectionIsAConnectionErrorAfterTheRetries) {
    auto sleeper = std::make_shared<test::RecordingSleeper>();
    RetryPolicy policy = token_policy();
    policy.total = 2;
    Client client(policy, sleeper);
    std::string url = "http://127.0.0.1:" + std::to_string(TestHttpServer::unused_port()) + "/";
    EXPECT_THROW(client.get(url), HttpConnectionError);
    EXPECT_EQ(sleeper->waits().size(), 2u);
}

TEST(HttpClient, SilentPeerEndsInATimeout) {
    // A listening socket that never answers: the kernel completes the connection, nobody reads.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor silent{io, {boost::asio::ip::make_address("127.0.0.1"), 0}};
    Request request;
    request.url = "http://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/";
    request.timeout = 200ms;
    EXPECT_THROW(Client().send(request), HttpTimeoutError);
}

TEST(HttpClient, TlsIsVerifiedAgainstTheGivenBundle) {
    auto cert = test::TestCertificate::make();
    TestHttpServer server(
        [](const test::RecordedRequest&) {
            return Reply{200, "{}", "application/json", {}};
        },
        cert);
    Request request;
    request.url = server.base_url() + "/";
    // The system bundle does not know our test certificate.
    request.ca_bundle = "/etc/ssl/certs/ca-certificates.crt";
    try {
        Client().send(request);
        FAIL() << "an untrusted certificate was accepted";
    } catch (const TlsError& e) {
        EXPECT_NE(std::string(e.what()).find("certificate"), std::string::npos) << e.what();
    }
    request.ca_bundle = cert.cert_file.string();
    EXPECT_EQ(Client().send(request).status, 200);
    request.ca_bundle.clear();
    setenv("CURL_CA_BUNDLE", cert.cert_file.c_str(), 1);
    EXPECT_EQ(Client().send(request).status, 200);
    unsetenv("CURL_CA_BUNDLE");
    std::filesystem::remove_all(cert.folder);
}

// The proxy variables of this process for the life of the object.
struct ProxyVariables {
    ProxyVariables(const std::string& https_proxy, const std::string& no_proxy) {
        setenv("HTTPS_PROXY", https_proxy.c_str(), 1);
        setenv("NO_PROXY", no_proxy.c_str(), 1);
    }
    ~ProxyVariables() {
        unsetenv("HTTPS_PROXY");
        unsetenv("NO_PROXY");
    }
};

// An HTTPS request goes through the proxy of HTTPS_PROXY, unless NO_PROXY names its host; a
// proxy's refusal is a ProxyRefusedError quoting its status line, never a credential.
TEST(HttpClient, HttpsGoesThroughTheProxyOfTheVariables) {
    if (!test::Tinyproxy::binary())
        GTEST_SKIP() << "tinyproxy is not installed";
    auto cert = test::TestCertificate::make();
    TestHttpServer server(
        [](const test::RecordedRequest&) {
            return Reply{200, "ok", "text/plain", {}};
        },
        cert);
    test::Tinyproxy open_proxy;
    test::Tinyproxy auth_proxy({"alice", "pa55-word", false});
    Request request;
    request.url = server.base_url() + "/x";
    request.ca_bundle = cert.cert_file.string();
    const std::string tunnel = "CONNECT " + server.host_port();
    struct Case {
        std::string proxy;
        std::string no_proxy;
        const test::Tinyproxy* seen_by;  // the proxy that carries it; nullptr: it goes direct
        std::string refusal;             // empty: the answer comes
    };
    const Case cases[] = {
        {open_proxy.url(), "", &open_proxy, ""},
        {auth_proxy.url("alice:pa55-word"), "", &auth_proxy, ""},
        {open_proxy.url(), "localhost,127.0.0.0/8", nullptr, ""},
        {auth_proxy.url(), "", &auth_proxy,
         "The proxy " + auth_proxy.url() + " refused the tunnel to " + server.host_port() +
             ": HTTP/1.0 407 Proxy Authentication Required; it asks for credentials and its URL "
             "gives none (http://user:password@host:port) for url: " +
             request.url},
        {auth_proxy.url("alice:wrong-pa55"), "", &auth_proxy,
         "The proxy " + auth_proxy.url("***") + " refused the tunnel to " + server.host_port() +
             ": HTTP/1.0 401 Unauthorized; it did not accept the credentials of its URL for url: " +
             request.url},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proxy + " NO_PROXY=" + c.no_proxy);
        ProxyVariables variables(c.proxy, c.no_proxy);
        const size_t open_before = open_proxy.requests_naming(tunnel);
        const size_t auth_before = auth_proxy.requests_naming(tunnel);
        const size_t served_before = server.request_count();
        if (c.refusal.empty()) {
            EXPECT_EQ(Client().send(request).body, "ok");
            EXPECT_EQ(server.request_count(), served_before + 1);
        } else {
            try {
                Client().send(request);
                ADD_FAILURE() << "the proxy's refusal was not reported";
            } catch (const ProxyRefusedError& e) {
                EXPECT_EQ(std::string(e.what()), c.refusal);
            }
        }
        EXPECT_EQ(open_proxy.requests_naming(tunnel) > open_before, c.seen_by == &open_proxy);
        EXPECT_EQ(auth_proxy.requests_naming(tunnel) > auth_before, c.seen_by == &auth_proxy);
    }
    std::filesystem::remove_all(cert.folder);
}

TEST(HttpClient, OnlyHttpAndHttpsUrlsAreFetched) {
    EXPECT_THROW(Client().get("file:///etc/passwd"), HttpError);
}

RetryPolicy asset_like_policy() {
    RetryPolicy policy;
    policy.total = 5;
    policy.backoff_factor = 1;
    policy.status_forcelist = {429, 502, 503, 504};
    policy.allowed_methods = {"GET", "POST", "PUT", "DELETE"};
    return policy;
}

TEST(HttpClient, RetryAfterOfTheAnswerReplacesTheBackOff) {
    // Seconds, an HTTP date in the past, a date far ahead (capped), then no hint at all.
    const std::vector<Reply> script = {
        {503, "", "text/plain", {{"Retry-After", "3"}}},
        {429, "", "text/plain", {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}},
        {503, "", "text/plain", {{"Retry-After", "Fri, 01 Jan 2100 00:00:00 GMT"}}},
        {502, "", "text/plain", {{"Retry-After", "7"}}},  // not a status that names a wait
        {503, "", "text/plain", {{"Retry-After", "soon"}}},
        {200, "{}", "application/json", {}},
    };
    std::atomic<size_t> calls{0};
    TestHttpServer server([&](const test::RecordedRequest&) { return script.at(calls++); });
    auto sleeper = std::make_shared<test::RecordingSleeper>();
    RetryPolicy policy = asset_like_policy();
    policy.max_backoff = 60s;
    Client client(policy, sleeper);
    EXPECT_EQ(client.get(server.base_url() + "/").status, 200);
    EXPECT_EQ(sleeper->waits(), (std::vector<std::chrono::milliseconds>{3s, 0s, 60s, 8s, 16s}));
}

TEST(HttpClient, TimeOutsAreRetriedOnlyWhenThePolicySaysSo) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor silent{io, {boost::asio::ip::make_address("127.0.0.1"), 0}};
    Request request;
    request.url = "http://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/?q=1";
    request.timeout = 100ms;
    RetryPolicy policy = asset_like_policy();
    policy.retry_timeouts = false;
    auto sleeper = std::make_shared<test::RecordingSleeper>();
    try {
        Client(policy, sleeper).send(request);
        FAIL() << "no time-out";
    } catch (const HttpTimeoutError& e) {
        EXPECT_EQ(e.url(), request.url);
        EXPECT_NE(std::string(e.what()).find("for url: " + request.url), std::string::npos);
    }
    EXPECT_TRUE(sleeper->waits().empty());
}

TEST(HttpClient, ConnectionErrorsCarryTheUrlWithItsQuery) {
    const std::string url = "http://127.0.0.1:" + std::to_string(TestHttpServer::unused_port()) +
                            "/asset_manager/api/v1/assets?include_archived=False";
    try {
        Client().get(url);
        FAIL() << "no error";
    } catch (const HttpConnectionError& e) {
        EXPECT_EQ(e.url(), url);
    }
}

TEST(HttpClient, StatusErrorCarriesTheWholeResponse) {
    TestHttpServer server([](const test::RecordedRequest&) {
        return Reply{423, R"({"type": "error/asset/locked"})", "application/problem+json", {}};
    });
    Response response = Client().get(server.base_url() + "/x?y=1");
    try {
        response.raise_for_status();
        FAIL() << "no error";
    } catch (const HttpStatusError& e) {
        EXPECT_EQ(e.url(), server.base_url() + "/x?y=1");
        EXPECT_EQ(e.response().body, R"({"type": "error/asset/locked"})");
        EXPECT_EQ(e.response().header("content-type"), "application/problem+json");
        EXPECT_EQ(std::string(e.what()),
                  "423 Client Error: Locked for url: " + server.base_url() + "/x?y=1");
    }
}

TEST(HttpClient, DefaultHeadersGoWithEveryRequestUnlessTheRequestNamesThemItself) {
    TestHttpServer server([](const test::RecordedRequest&) { return Reply{}; });
    ClientSettings settings;
    settings.default_headers = {{"X-Tenant", "blue"}, {"Authorization", "Bearer default"}};
    Client client(settings);
    client.get(server.base_url() + "/a");
    client.get(server.base_url() + "/b", {{"authorization", "Bearer mine"}});
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("X-Tenant"), "blue");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer default");
    EXPECT_EQ(requests[1].header("X-Tenant"), "blue");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer mine");
    size_t authorizations = 0;
    for (const auto& [name, value] : requests[1].headers)
        authorizations += boost::beast::iequals(name, "Authorization") ? 1 : 0;
    EXPECT_EQ(authorizations, 1u);
}

TEST(HttpClient, HeadersAndUrlsThatWouldBeCutOrSplitAreRefusedBeforeSending) {
    TestHttpServer server([](const test::RecordedRequest&) { return Reply{}; });
    const std::string secret = "Bearer abc\r\nX-Injected: 1";
    for (const auto& headers : std::vector<Headers>{{{"Authorization", secret}},
                                                    {{"Authorization", std::string("a\0b", 3)}},
                                                    {{"X\nY", "1"}},
                                                    {{"A:B", "1"}}}) {
        try {
            Client().get(server.base_url() + "/", headers);
            FAIL() << "sent";
        } catch (const HttpError& e) {
            EXPECT_EQ(std::string(e.what()).find("abc"), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(Client().get(server.base_url() + std::string("/a\0b", 4)), HttpError);
    EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpClient, PathsGoOutExactlyAsEncoded) {
    TestHttpServer server([](const test::RecordedRequest&) { return Reply{}; });
    Client().get(server.base_url() + "/assets/../versions/./%2e%2E/My%20Suite/%00");
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/assets/../versions/./%2e%2E/My%20Suite/%00");
}

TEST(HttpClient, ClientWideSwitchTurnsCertificateVerificationOff) {
    auto cert = test::TestCertificate::make();
    TestHttpServer server([](const test::RecordedRequest&) { return Reply{}; }, cert);
    Request request;
    request.url = server.base_url() + "/";
    request.ca_bundle = "/etc/ssl/certs/ca-certificates.crt";
    EXPECT_THROW(Client().send(request), TlsError);
    EXPECT_THROW(Client().send(request), HttpConnectionError);  // a TLS failure is one of those
    ClientSettings unverified;
    unverified.verify_tls = false;
    EXPECT_EQ(Client(unverified).send(request).status, 200);
    std::filesystem::remove_all(cert.folder);
}

// The parts of a multipart/form-data body as a server sees them: name, file name, content.
struct ReceivedPart {
    std::string name;
    std::optional<std::string> filename;
    std::string content_type;
    std::string content;
};

std::vector<ReceivedPart> parse_multipart(const test::RecordedRequest& request) {
    const std::string type = request.header("Content-Type").value_or("");
    const std::string boundary = "--" + type.substr(type.find("boundary=") + 9);
    std::vector<ReceivedPart> parts;
    size_t at = request.body.find(boundary);
    while (at != std::string::npos) {
        at += boundary.size();
        if (request.body.compare(at, 2, "--") == 0)
            break;
        const size_t head_end = request.body.find("\r\n\r\n", at);
        const std::string head = request.body.substr(at, head_end - at);
        const size_t next = request.body.find("\r\n" + boundary, head_end);
        ReceivedPart part;
        part.content = request.body.substr(head_end + 4, next - head_end - 4);
        auto quoted = [&](const std::string& key) -> std::optional<std::string> {
            const size_t k = head.find(key + "=\"");
            if (k == std::string::npos)
                return std::nullopt;
            const size_t start = k + key.size() + 2;
            return head.substr(start, head.find('"', start) - start);
        };
        part.name = quoted(" name").value_or("");
        part.filename = quoted("filename");
        const size_t ct = head.find("Content-Type: ");
        if (ct != std::string::npos)
            part.content_type = head.substr(ct + 14, head.find("\r\n", ct) - ct - 14);
        parts.push_back(part);
        at = next + 2;
    }
    return parts;
}

TEST(HttpClient, MultipartBodiesCarryFieldsAndFilesReadFromDisk) {
    const auto folder = std::filesystem::temp_directory_path() / "orx-http-multipart";
    std::filesystem::create_directories(folder);
    std::string archive(300'000, '\0');
    for (size_t i = 0; i < archive.size(); ++i)
        archive[i] = static_cast<char>(i * 7 % 251);
    std::ofstream(folder / "on-disk.tar.gz", std::ios::binary) << archive;
    TestHttpServer server([](const test::RecordedRequest&) {
        return Reply{201, "{}", "application/json", {}};
    });
    Request request;
    request.method = "PUT";
    request.url = server.base_url() + "/upload";
    request.multipart = {
        MultipartPart::text("asset_name", "My Suite.suite"),
        MultipartPart::text("dependencies", ""),
        MultipartPart::file_part("asset_files_tar", folder / "on-disk.tar.gz", "Mine.tar.gz",
                                 "application/gzip"),
    };
    EXPECT_EQ(Client().send(request).status, 201);
    ASSERT_EQ(server.request_count(), 1u);
    const auto received = server.requests()[0];
    EXPECT_EQ(received.method, "PUT");
    EXPECT_TRUE(received.header("Content-Type")->starts_with("multipart/form-data; boundary="));
    const auto parts = parse_multipart(received);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].name, "asset_name");
    EXPECT_EQ(parts[0].content, "My Suite.suite");
    EXPECT_FALSE(parts[0].filename);
    EXPECT_EQ(parts[1].name, "dependencies");
    EXPECT_EQ(parts[1].content, "");
    EXPECT_EQ(parts[2].name, "asset_files_tar");
    EXPECT_EQ(parts[2].filename, "Mine.tar.gz");
    EXPECT_EQ(parts[2].content_type, "application/gzip");
    EXPECT_EQ(parts[2].content, archive);

    // A file part that cannot be read fails before anything is sent.
    request.multipart.back().file = folder / "missing.tar.gz";
    EXPECT_THROW(Client().send(request), std::filesystem::filesystem_error);
    EXPECT_EQ(server.request_count(), 1u);
    std::filesystem::remove_all(folder);
}

TEST(HttpClient, IdleLimitEndsAStalledRequest) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor silent{io, {boost::asio::ip::make_address("127.0.0.1"), 0}};
    Request request;
    request.url = "http://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/";
    request.idle_timeout = 1s;
    EXPECT_THROW(Client().send(request), HttpTimeoutError);
}

// A wait of the real sleeper that the request's stop token ends: asked before the wait began,
// and asked by another thread while it goes on. An hour-long wait that did not end would hold
// the test until the test runner's own limit.
TEST(InterruptibleSleeper, AStopRequestEndsTheWaitAtOnce) {
    InterruptibleSleeper sleeper;
    std::stop_source already;
    already.request_stop();
    EXPECT_FALSE(sleeper.sleep_or_stop(1h, already.get_token()));

    std::stop_source later;
    std::thread stopper([&] { later.request_stop(); });
    EXPECT_FALSE(sleeper.sleep_or_stop(1h, later.get_token()));
    stopper.join();
    EXPECT_FALSE(sleeper.interrupted());  // the sleeper itself stays usable
    EXPECT_TRUE(sleeper.sleep_or_stop(1ms, std::stop_source().get_token()));
}

// The sleeper of these tests: the caller's stop token is asked to stop while the wait is under
// way (a cancel, or the agent's shutdown, arrives during a "Retry-After"), and the wait itself is
// the real one, of the full length asked for.
class StopDuringWait : public Sleeper {
  public:
    explicit StopDuringWait(std::stop_source& source) : source_(source) {}
    bool sleep_for(std::chrono::milliseconds) override {
        unstoppable_waits.fetch_add(1);
        return true;  // a wait the stop token cannot end runs to its end
    }
    bool sleep_or_stop(std::chrono::milliseconds duration, std::stop_token stop) override {
        asked.push_back(duration);
        std::thread stopper([this] { source_.request_stop(); });
        const bool slept = real_.sleep_or_stop(duration, stop);
        stopper.join();
        return slept;
    }
    void interrupt() override { real_.interrupt(); }
    bool interrupted() const override { return real_.interrupted(); }

    std::atomic<int> unstoppable_waits{0};
    std::vector<std::chrono::milliseconds> asked;

  private:
    std::stop_source& source_;
    InterruptibleSleeper real_;
};

TEST(HttpClient, AStopRequestEndsTheWaitOfARetryAfterOrABackOff) {
    struct Case {
        Reply reply;
        std::chrono::milliseconds wait;
    };
    const std::vector<Case> cases = {
        {{503, "", "text/plain", {{"Retry-After", "120"}}}, 120s},
        {{502, "", "text/plain", {}}, 0ms},  // the first retry follows at once
    };
    for (const auto& c : cases) {
        TestHttpServer server([&](const test::RecordedRequest&) { return c.reply; });
        std::stop_source source;
        auto sleeper = std::make_shared<StopDuringWait>(source);
        RetryPolicy policy = asset_like_policy();
        Client client(policy, sleeper);
        Request request;
        request.url = server.base_url() + "/";
        request.stop = source.get_token();
        EXPECT_THROW(client.send(request), TaskCancelled) << c.reply.status;
        EXPECT_EQ(server.request_count(), 1u);  // no attempt after the stop
        EXPECT_EQ(sleeper->unstoppable_waits.load(), 0);
        EXPECT_EQ(sleeper->asked, std::vector<std::chrono::milliseconds>{c.wait});
    }
}

// An answer larger than the request allows ends the request as soon as the excess arrives:
// announced by its length, or sent without one (chunked) and never ending; an error answer's body
// counts alike. Within the limit, the answer comes whole.
TEST(HttpClient, AnAnswerBeyondItsSizeLimitEndsTheRequest) {
    const std::string head_chunked =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    auto endless = [&](const std::string& head) {
        return [head](const std::function<bool(std::string_view)>& write) {
            if (!write(head))
                return;
            const std::string chunk = "400\r\n" + std::string(0x400, '[') + "\r\n";
            while (write(chunk)) {
            }
        };
    };
    struct Case {
        std::string name;
        Reply reply;
    };
    const std::vector<Case> cases = {
        {"announced", {200, std::string(5000, ' '), "application/json", {}}},
        {"endless chunked", {.raw = endless(head_chunked)}},
        {"endless error body",
         {.raw =
              endless("HTTP/1.1 500 Internal Server Error\r\nTransfer-Encoding: chunked\r\n\r\n")}},
    };
    for (const auto& c : cases) {
        TestHttpServer server([&](const test::RecordedRequest&) { return c.reply; });
        Request request;
        request.url = server.base_url() + "/big";
        request.max_body_size = 4096;
        try {
            Client().send(request);
            ADD_FAILURE() << c.name << ": the answer was taken whole";
        } catch (const ResponseTooLargeError& e) {
            EXPECT_EQ(e.limit(), 4096u) << c.name;
            EXPECT_EQ(e.url(), request.url) << c.name;
            EXPECT_NE(std::string(e.what()).find("larger than the 4096 bytes allowed"),
                      std::string::npos)
                << e.what();
        }
    }
    TestHttpServer small([](const test::RecordedRequest&) {
        return Reply{200, std::string(4096, ' '), "application/json", {}};
    });
    Request request;
    request.url = small.base_url() + "/";
    request.max_body_size = 4096;
    EXPECT_EQ(Client().send(request).body.size(), 4096u);
}

// Collects what a request's body reader is given.
struct CollectingReader : BodyReader {
    int begun = 0;
    int pieces = 0;
    std::string text;
    std::string refuse_after;  // when the text reaches this, take() throws

    void begin() override {
        ++begun;
        text.clear();
    }
    void take(std::string_view piece) override {
        ++pieces;
        text.append(piece);
        if (!refuse_after.empty() && text.size() >= refuse_after.size())
            throw std::runtime_error("the reader refuses the body");
    }
};

// A body reader takes the body of a success answer piece by piece and the response keeps none of
// it; an error answer's body stays in the response; a retry after a body cut short starts the
// reader over; what the reader throws ends the request and is not retried.
TEST(HttpClient, ABodyReaderTakesSuccessBodiesAsTheyArrive) {
    const std::string big(300'000, 'x');
    std::atomic<int> calls = 0;
    TestHttpServer server([&](const test::RecordedRequest& r) {
        const int call = ++calls;
        if (r.target == "/missing")
            return Reply{404, "no such thing", "text/plain", {}};
        if (r.target == "/cut" && call % 2 == 1) {
            return Reply{.raw = [](const std::function<bool(std::string_view)>& write) {
                write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhalf of it");
            }};
        }
        return Reply{200, big, "application/json", {}};
    });
    RetryPolicy retry_once;
    retry_once.total = 1;
    const Client client(retry_once);
    auto send = [&](const std::string& target, CollectingReader& reader) {
        Request request;
        request.url = server.base_url() + target;
        request.body_reader = &reader;
        return client.send(request);
    };

    CollectingReader whole;
    const Response answer = send("/big", whole);
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(answer.body.empty());
    EXPECT_EQ(whole.text, big);
    EXPECT_EQ(whole.begun, 1);
    EXPECT_GT(whole.pieces, 1);

    CollectingReader untouched;
    EXPECT_EQ(send("/missing", untouched).body, "no such thing");
    EXPECT_EQ(untouched.begun, 0);
    EXPECT_EQ(untouched.pieces, 0);

    calls = 0;
    CollectingReader again;
    EXPECT_EQ(send("/cut", again).status, 200);
    EXPECT_EQ(calls.load(), 2);
    EXPECT_EQ(again.begun, 2);
    EXPECT_EQ(again.text, big);

    calls = 0;
    CollectingReader refusing;
    refusing.refuse_after = std::string(1000, 'x');
    try {
        send("/big", refusing);
        ADD_FAILURE() << "the refused body was taken";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "the reader refuses the body");
    }
    EXPECT_EQ(calls.load(), 1);
    EXPECT_LT(refusing.text.size(), big.size());
}

// A redirect loop, a certificate that does not verify and a body cut short are connection
// failures that say which they were, in libcurl's words.
TEST(HttpClient, ConnectionFailuresNameTheirCause) {
    auto cert = test::TestCertificate::make();
    TestHttpServer looping([](const test::RecordedRequest& r) {
        return Reply{302, "", "text/plain", {{"Location", r.target}}};
    });
    TestHttpServer cut([](const test::RecordedRequest&) {
        Reply reply;
        reply.raw = [](const std::function<bool(std::string_view)>& write) {
            write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
        };
        return reply;
    });
    TestHttpServer untrusted([](const test::RecordedRequest&) { return Reply{}; }, cert);
    struct Case {
        std::string url;
        std::string cause;  // part of libcurl's text
    };
    const std::vector<Case> cases = {
        {looping.base_url() + "/again", "Maximum (30) redirects followed"},
        {cut.base_url() + "/short", "transfer closed with 90 bytes remaining"},
        {untrusted.base_url() + "/", "SSL certificate problem"},
    };
    for (const auto& c : cases) {
        Request request;
        request.url = c.url;
        request.ca_bundle = "/etc/ssl/certs/ca-certificates.crt";
        try {
            Client().send(request);
            ADD_FAILURE() << c.url << " answered";
        } catch (const HttpConnectionError& e) {
            EXPECT_NE(e.detail().find(c.cause), std::string::npos) << e.detail();
            EXPECT_EQ(e.detail().find(c.url), std::string::npos) << e.detail();
            EXPECT_EQ(e.url(), c.url);
        }
    }
    std::filesystem::remove_all(cert.folder);
}

}  // namespace
}  // namespace orx::http
