/*
 * Runs the token check against a small local HTTP server and reads the outcome from exceptions,
 * returned statuses and captured log text. The lower layers are tested first: verify_token asks
 * the server about a token, and verify_permissions decides whether its holder may use the agent.
 * check_token_at_startup is then tested as the combination of both, with a retry loop around them.
 * Waits go through a RecordingSleeper, so schedules of many seconds can be compared without being
 * slept. Log checks need the LogCapture to exist before the call under test.
 */
#include "agent/token_check/token_verifier.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "common/http/client.hpp"
#include "log_capture.hpp"
#include "recording_sleeper.hpp"
#include "test_http_server.hpp"
#include "utils/auth/auth_token_utils.hpp"

namespace orx::agent {
namespace {

using test::Reply;
using test::TestHttpServer;

// Goes in as JWT_SECRET for the tokens that legacy_token creates.
const std::string kSecret = "verifier-test-secret";

// Uses the project's own create_token, so the claims have the form that the permission check
// reads. The lookup passed to from_environment reports each variable as unset, which keeps the
// settings of the machine running the tests out of the token.
std::string legacy_token(bool admin, bool service) {
    utils::AuthConfig config(
        utils::AuthConfig::from_environment([](const std::string&) { return std::nullopt; }),
        {{"KEYCLOAK_ENABLED", false}, {"JWT_SECRET", kSecret}});
    utils::TokenOptions options;
    options.username = "someone";
    options.is_admin = admin;
    options.is_service = service;
    return utils::create_token(options, config);
}

// Catches TokenValidationException alone; another exception type escapes and fails the calling
// test. When nothing is thrown the marker text comes back, so a missing error shows up as a
// readable mismatch.
std::string message_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const TokenValidationException& e) {
        return e.what();
    }
    return "<no TokenValidationException>";
}

// The reply is 204 rather than 200, to show that success means a status below 400 and not one
// exact code.
TEST(VerifyToken, SendsTheTokenAndAcceptsStatusesBelow400) {
    TestHttpServer server([](const test::RecordedRequest&) {
        return Reply{204, "", "text/plain", {}};
    });
    test::LogCapture log;
    verify_token(server.host_port(), false, "tok.en.value");
    auto request = server.requests().at(0);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/ai/auth");
    EXPECT_EQ(request.header("Authorization"), "Bearer tok.en.value");
    EXPECT_TRUE(log.contains("Verifying token against server " + server.base_url()));
    EXPECT_TRUE(log.contains("Token verified"));
    // The token travels in the header but must not reach the log.
    EXPECT_FALSE(log.contains("tok.en.value"));
}

TEST(VerifyToken, RefusalsHaveTheirMessages) {
    // The server has to answer while the test thread is blocked in verify_token, so the handler
    // reads this from another thread; hence the atomic.
    std::atomic<int> status{401};
    TestHttpServer server([&](const test::RecordedRequest&) {
        return Reply{status, "no", "text/plain", {}};
    });
    EXPECT_EQ(message_of([&] { verify_token(server.host_port(), false, "t"); }), "Invalid token");
    status = 404;
    EXPECT_EQ(message_of([&] { verify_token(server.host_port(), false, "t"); }),
              "Auth endpoint not found");
    status = 500;
    // A 500 says nothing about the token, so it surfaces as HttpStatusError. message_of would let
    // that type through, which is why this case has its own try block.
    try {
        verify_token(server.host_port(), false, "t");
        FAIL() << "no error";
    } catch (const http::HttpStatusError& e) {
        EXPECT_EQ(std::string(e.what()), "500 Server Error: Internal Server Error for url: " +
                                             server.base_url() + "/ai/auth");
    }
    EXPECT_EQ(server.request_count(), 3u);  // no retries of its own

    // Nothing listens on this port, so the connection itself fails and no status is ever received.
    std::string unused = "127.0.0.1:" + std::to_string(TestHttpServer::unused_port());
    EXPECT_EQ(message_of([&] { verify_token(unused, false, "t"); }),
              "Unable to connect to server at http://" + unused);
}

TEST(VerifyToken, AnUntrustedCertificateIsAnSslError) {
    auto cert = test::TestCertificate::make();
    TestHttpServer server(
        [](const test::RecordedRequest&) {
            return Reply{200, "", "text/plain", {}};
        },
        cert);
    // A bundle inherited from the environment could change the outcome of the first call, so the
    // variable is cleared before it.
    unsetenv("CURL_CA_BUNDLE");
    std::string message = message_of([&] { verify_token(server.host_port(), true, "t"); });
    // Only the prefix is compared, because the rest of the text comes from the TLS library.
    EXPECT_TRUE(message.starts_with("SSL error: ")) << message;
    // With the server's own certificate as the bundle, the same call to the same server succeeds.
    // The variable is therefore looked up after the first call and not fixed by it.
    setenv("CURL_CA_BUNDLE", cert.cert_file.c_str(), 1);
    EXPECT_NO_THROW(verify_token(server.host_port(), true, "t"));
    // The environment belongs to the whole process, so a leftover value would affect tests that
    // run later.
    unsetenv("CURL_CA_BUNDLE");
    std::filesystem::remove_all(cert.folder);
}

// A token passes when at least one of four things holds: it is an administrator's, it is a
// service's, the agent is in DESIGN mode, or the identity server is in use. The one refused row
// has all four false.
TEST(VerifyPermissions, RunModeNeedsAnAdministratorInCompatibilityMode) {
    struct Case {
        const char* name;
        bool admin, service, design, keycloak;
        bool allowed;
    };
    const Case cases[] = {
        {"user in RUN", false, false, false, false, false},
        {"user in DESIGN", false, false, true, false, true},
        {"admin in RUN", true, false, false, false, true},
        {"service in RUN", false, true, false, false, true},
        {"user in RUN, identity server", false, false, false, true, true},
    };
    for (const auto& c : cases) {
        std::string token = legacy_token(c.admin, c.service);
        if (c.allowed) {
            EXPECT_NO_THROW(verify_permissions(token, c.design, c.keycloak)) << c.name;
        } else {
            EXPECT_EQ(message_of([&] { verify_permissions(token, c.design, c.keycloak); }),
                      "You need to be an administrator to use the agent in RUN mode")
                << c.name;
        }
    }
    // With the identity server flag set, even text that cannot be parsed as a token is accepted.
    // With the flag off the same text has to throw, though the exception type is left open.
    EXPECT_NO_THROW(verify_permissions("not even a token", false, true));
    EXPECT_ANY_THROW(verify_permissions("not even a token", false, false));
    EXPECT_TRUE(is_user_an_admin(legacy_token(true, false)));
    EXPECT_FALSE(is_user_an_admin(legacy_token(false, false)));
}

// Leaves retry_auth and design_mode at their defaults, which the tests below rely on to mean no
// retry and RUN mode.
TokenCheckInputs legacy_inputs(const std::string& server, const std::string& token) {
    TokenCheckInputs inputs;
    inputs.keycloak_enabled = false;
    inputs.token = token;
    inputs.server = server;
    return inputs;
}

TEST(TokenCheckAtStartup, WithoutRetryTheFirstFailureEndsWithStatusOne) {
    std::string unused = "127.0.0.1:" + std::to_string(TestHttpServer::unused_port());
    auto sleeper = std::make_shared<test::RecordingSleeper>();
    test::LogCapture log;
    auto outcome = check_token_at_startup(legacy_inputs(unused, "legacy-token-text"), sleeper);
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(outcome.authenticator, nullptr);
    // For a TokenValidationException the log has a line break, the qualified type name and then
    // the message.
    EXPECT_TRUE(
        log.contains("Failed to verify token\norx::agent::TokenValidationException: "
                     "Unable to connect to server at http://" +
                     unused));
    EXPECT_TRUE(sleeper->waits().empty());
    EXPECT_FALSE(log.contains("legacy-token-text"));
}

// The first request gets 401, the second 503 and later ones 200. Two failures therefore give two
// waits of ten seconds and three requests.
TEST(TokenCheckAtStartup, WithRetryItWaitsTenSecondsAndAsksAgain) {
    std::atomic<int> calls{0};
    TestHttpServer server([&](const test::RecordedRequest&) {
        int n = ++calls;
        return Reply{n == 1 ? 401 : n == 2 ? 503 : 200, "", "text/plain", {}};
    });
    // Acceptance by the server is not enough in RUN mode, so the token has to be an
    // administrator's for the third attempt to succeed.
    TokenCheckInputs inputs = legacy_inputs(server.host_port(), legacy_token(true, false));
    inputs.retry_auth = true;
    auto sleeper = std::make_shared<test::RecordingSleeper>();
    test::LogCapture log;
    auto outcome = check_token_at_startup(inputs, sleeper);
    ASSERT_NE(outcome.authenticator, nullptr);
    EXPECT_FALSE(outcome.exit_status);
    EXPECT_EQ(outcome.authenticator->service_token(), inputs.token);
    EXPECT_EQ(sleeper->waits(), (std::vector<std::chrono::milliseconds>{std::chrono::seconds{10},
                                                                        std::chrono::seconds{10}}));
    EXPECT_TRUE(log.contains(
        "Failed to verify token\norx::agent::TokenValidationException: Invalid token"));
    // An HTTP status error is retried like a refused token, but its message follows on the same
    // line without a type name.
    EXPECT_TRUE(
        log.contains("Failed to verify token 503 Server Error: Service Unavailable for url: "));
    EXPECT_TRUE(log.contains("Retrying authorization"));
    EXPECT_EQ(server.request_count(), 3u);
}

TEST(TokenCheckAtStartup, AnInterruptedRetryWaitEndsStartUp) {
    std::string unused = "127.0.0.1:" + std::to_string(TestHttpServer::unused_port());
    TokenCheckInputs inputs = legacy_inputs(unused, "t");
    inputs.retry_auth = true;
    // Three waits complete and the fourth is interrupted. The interrupted wait is recorded too,
    // which makes four entries.
    auto sleeper = std::make_shared<test::RecordingSleeper>(3);
    auto outcome = check_token_at_startup(inputs, sleeper);
    // Being interrupted counts as an orderly end, so the status is 0 and not the 1 of a failed
    // check.
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(sleeper->waits().size(), 4u);
}

TEST(TokenCheckAtStartup, AnInterruptionEndsTheIdentityServerRetriesAndStartUpWithStatusZero) {
    TestHttpServer identity([](const test::RecordedRequest&) {
        return Reply{503, "", "text/plain", {}};
    });
    TokenCheckInputs inputs;
    inputs.keycloak_enabled = true;
    inputs.token_url = identity.base_url() + "/auth/realms/r1/protocol/openid-connect/token";
    inputs.agent_client_id = "agent";
    inputs.agent_client_secret = "secret";
    inputs.server = identity.host_port();
    inputs.retry_auth = true;
    auto sleeper = std::make_shared<test::RecordingSleeper>(2);  // a close during the third wait
    // The order is request, wait 0 ms, request, wait 600 ms, request, then the interrupted wait of
    // 1200 ms. No ten second wait follows although retry_auth is set, so the interruption is not
    // treated as one more failure to retry.
    EXPECT_EQ(check_token_at_startup(inputs, sleeper).exit_status, 0);
    EXPECT_EQ(identity.request_count(), 3u);
    EXPECT_EQ(sleeper->waits(), (std::vector<std::chrono::milliseconds>{
                                    std::chrono::milliseconds{0}, std::chrono::milliseconds{600},
                                    std::chrono::milliseconds{1200}}));
}

// The server accepts the token in both halves; only the permission check separates them. Switching
// design_mode on lets the same token through.
TEST(TokenCheckAtStartup, RunModeRefusesANonAdministrator) {
    TestHttpServer server([](const test::RecordedRequest&) {
        return Reply{200, "", "text/plain", {}};
    });
    auto sleeper = std::make_shared<test::RecordingSleeper>();
    test::LogCapture log;
    auto run = legacy_inputs(server.host_port(), legacy_token(false, false));
    auto outcome = check_token_at_startup(run, sleeper);
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_TRUE(log.contains("You need to be an administrator to use the agent in RUN mode"));
    run.design_mode = true;
    EXPECT_NE(check_token_at_startup(run, sleeper).authenticator, nullptr);
}

TEST(TokenCheckAtStartup, IdentityServerTokenFailureIsLoggedAsAGeneralFailure) {
    TestHttpServer identity([](const test::RecordedRequest&) {
        return Reply{400, R"({"error": "invalid_client"})", "application/json", {}};
    });
    TokenCheckInputs inputs;
    inputs.keycloak_enabled = true;
    inputs.token_url = identity.base_url() + "/auth/realms/r1/protocol/openid-connect/token";
    inputs.agent_client_id = "agent";
    inputs.agent_client_secret = "agent-secret-value";
    inputs.server = identity.host_port();
    auto sleeper = std::make_shared<test::RecordingSleeper>();
    test::LogCapture log;
    EXPECT_EQ(check_token_at_startup(inputs, sleeper).exit_status, 1);
    // The refusal comes from the token endpoint as an HTTP status error, so it is logged on one
    // line, without a type name.
    EXPECT_TRUE(log.contains("Failed to verify token 400 Client Error: Bad Request for url: "));
    EXPECT_FALSE(log.contains("agent-secret-value"));

    // With the path cut down to /token the error leaves check_token_at_startup as an exception
    // instead of being turned into an exit status.
    inputs.token_url = identity.base_url() + "/token";
    EXPECT_THROW(check_token_at_startup(inputs, sleeper), utils::AuthConfigError);
}

}  // namespace
}  // namespace orx::agent
