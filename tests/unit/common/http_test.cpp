#include "common/http/client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include <boost/asio/ip/tcp.hpp>

#include "recording_sleeper.hpp"
#include "test_http_server.hpp"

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
    EXPECT_THROW(client.get(url), ConnectionError);
    EXPECT_EQ(sleeper->waits().size(), 2u);
}

TEST(HttpClient, SilentPeerEndsInATimeout) {
    // A listening socket that never answers: the kernel completes the connection, nobody reads.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor silent{io, {boost::asio::ip::make_address("127.0.0.1"), 0}};
    Request request;
    request.url = "http://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/";
    request.timeout = 200ms;
    EXPECT_THROW(Client().send(request), TimeoutError);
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

TEST(HttpClient, OnlyHttpAndHttpsUrlsAreFetched) {
    EXPECT_THROW(Client().get("file:///etc/passwd"), HttpError);
}

}  // namespace
}  // namespace orx::http
