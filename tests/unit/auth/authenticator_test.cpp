/*
 * Exercises Authenticator from end to end: obtaining and caching service tokens, finding the
 * verification key, decoding, and minting. Keycloak mode talks to a local HTTP server whose
 * replies are scripted and whose requests are counted, so caching and retries show up as request
 * counts. Time, waiting and the environment enter through the constructor's third argument, in the
 * order clock, sleeper, lookup. Log captures check that failures are reported without leaking
 * tokens or secrets.
 */
#include "utils/auth/authenticator.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <map>
#include <thread>

#include "fixture_files.hpp"
#include "log_capture.hpp"
#include "recording_sleeper.hpp"
#include "test_http_server.hpp"

namespace orx::utils {
namespace {

using namespace std::chrono_literals;
using test::Reply;
using test::TestHttpServer;

const std::string kClientSecret = "s3cret-never-logged";
const std::string kLegacySecret = "legacy-secret-for-tests";

// A clock the test moves by hand.
struct ManualClock {
    // Shared between this object and the functions it hands out, so advance() is seen by an
    // Authenticator that was built earlier. Being atomic, it can also be read from another thread.
    std::shared_ptr<std::atomic<std::int64_t>> seconds =
        std::make_shared<std::atomic<std::int64_t>>(1'700'000'000);
    // The closure holds its own reference to the counter and reads it on each call, so it returns
    // the current time and not the time of its creation.
    std::function<std::chrono::system_clock::time_point()> function() const {
        return [s = seconds] {
            return std::chrono::system_clock::time_point{std::chrono::seconds{s->load()}};
        };
    }
    void advance(std::int64_t by) { *seconds += by; }
};

// An absent name gives nullopt, not an empty string, so a test states exactly which variables
// exist.
EnvLookup env_of(std::map<std::string, std::string> values) {
    return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
        auto it = values.find(name);
        return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
}

AuthConfig bare() {
    return AuthConfig::from_environment(env_of({}));
}

// Pointing the token URL at the test server moves the certificate URL there too, since that one is
// derived from it. The server has to exist first because its base URL is read here.
AuthConfig keycloak_at(const TestHttpServer& server, AuthOverrides more = {}) {
    AuthOverrides overrides = {
        {"KEYCLOAK_TOKEN_URL", server.base_url() + "/auth/realms/r1/protocol/openid-connect/token"},
        {"KEYCLOAK_CLIENT_ID", std::string("agent")},
        {"KEYCLOAK_CLIENT_SECRET", kClientSecret}};
    for (auto& o : more)
        overrides.push_back(std::move(o));
    return AuthConfig(bare(), overrides);
}

AuthConfig legacy() {
    return AuthConfig(bare(), {{"KEYCLOAK_ENABLED", false}, {"JWT_SECRET", kLegacySecret}});
}

// The token is pasted into the JSON unescaped, so it must not contain quotes or backslashes.
Reply token_answer(const std::string& token, int expires_in = 300) {
    return Reply{200,
                 R"({"access_token": ")" + token + R"(", "expires_in": )" +
                     std::to_string(expires_in) + R"(, "token_type": "Bearer"})",
                 "application/json",
                 {}};
}

TEST(ServiceToken, OneRequestServesTheTokenUntilItsLastTwentySeconds) {
    std::atomic<int> issued{0};
    TestHttpServer server([&](const test::RecordedRequest&) {
        // The number in the token tells which request produced it, so a cached answer and a fresh
        // one can be told apart.
        return token_answer("token-" + std::to_string(++issued));
    });
    ManualClock clock;
    Authenticator auth(keycloak_at(server), std::nullopt, {clock.function(), nullptr, {}});
    EXPECT_EQ(auth.service_token(), "token-1");
    EXPECT_EQ(auth.service_token(), "token-1");
    EXPECT_EQ(server.request_count(), 1u);
    // The token lives 300 seconds. After 279 it is still served from the cache; two more seconds
    // bring it inside the twenty-second margin, and the next call fetches a new one before the old
    // one runs out.
    clock.advance(279);  // 21 s left
    EXPECT_EQ(auth.service_token(), "token-1");
    clock.advance(2);  // 19 s left
    EXPECT_EQ(auth.service_token(), "token-2");
    EXPECT_EQ(server.request_count(), 2u);

    auto request = server.requests().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/auth/realms/r1/protocol/openid-connect/token");
    EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
    // The body is compared as text, so the order of the form fields counts as well as their
    // values.
    EXPECT_EQ(request.body,
              "client_id=agent&client_secret=s3cret-never-logged&grant_type=client_credentials");
}

TEST(ServiceToken, ThreadsWaitingTogetherShareOneRefresh) {
    std::atomic<int> issued{0};
    TestHttpServer server([&](const test::RecordedRequest&) {
        return token_answer("token-" + std::to_string(++issued));
    });
    Authenticator auth(keycloak_at(server));
    constexpr int kThreads = 4;
    // The latch holds the threads until the last one arrives, so that they ask while the cache is
    // still empty. Without it the first could finish early and the rest would merely read its
    // result.
    std::latch start(kThreads);
    // Sized in advance so that each thread writes to its own element and no lock is needed.
    std::vector<std::string> seen(kThreads);
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            seen[i] = auth.service_token();
        });
    }
    // Joining first makes the results safe to read and the request count final.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(server.request_count(), 1u);
    for (const auto& s : seen)
        EXPECT_EQ(s, "token-1");
}

TEST(ServiceToken, TokenEndpointFailuresAreRetriedThenRaised) {
    std::atomic<int> calls{0};
    TestHttpServer flaky([&](const test::RecordedRequest&) {
        // The first two calls fail and the third succeeds, so one call to service_token has to
        // make three requests.
        return ++calls <= 2 ? Reply{502, "<html>bad gateway</html>", "text/html", {}}
                            : token_answer("late");
    });
    auto sleeper = std::make_shared<test::RecordingSleeper>();
    Authenticator auth(keycloak_at(flaky), std::nullopt, {nullptr, sleeper, {}});
    EXPECT_EQ(auth.service_token(), "late");
    // The first retry follows at once and the second after 600 ms. The sleeper records these
    // waits, so the test does not spend the time.
    EXPECT_EQ(sleeper->waits(), (std::vector<std::chrono::milliseconds>{0ms, 600ms}));

    TestHttpServer down([](const test::RecordedRequest&) {
        return Reply{500, "<html>down</html>", "text/html", {}};
    });
    Authenticator failing(keycloak_at(down), std::nullopt,
                          {nullptr, std::make_shared<test::RecordingSleeper>(), {}});
    // A try block is used because the message matters: it has to name the status and the URL. An
    // exception of another type escapes and fails the test.
    try {
        failing.service_token();
        FAIL() << "no error";
    } catch (const http::HttpStatusError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "500 Server Error: Internal Server Error for url: " + down.base_url() +
                      "/auth/realms/r1/protocol/openid-connect/token");
    }
    // The first attempt plus ten retries; after that the last HTTP error is passed on to the
    // caller.
    EXPECT_EQ(down.request_count(), 11u);

    TestHttpServer refusing([](const test::RecordedRequest&) {
        return Reply{401, R"({"error": "unauthorized_client"})", "application/json", {}};
    });
    // No recording sleeper is needed here, as a refusal of the credentials is raised after a
    // single request.
    Authenticator refused(keycloak_at(refusing));
    EXPECT_THROW(refused.service_token(), http::HttpStatusError);
    EXPECT_EQ(refusing.request_count(), 1u);  // 401 is not retried
}

TEST(ServiceToken, AnswersThatAreNotATokenAreClearErrorsAndNotCached) {
    // The handler refers to this variable, so assigning to it changes the next reply of the same
    // server.
    std::string body = "<html>login</html>";
    TestHttpServer server([&](const test::RecordedRequest&) {
        return Reply{200, body, "text/html", {}};
    });
    test::LogCapture log;
    Authenticator auth(keycloak_at(server));
    EXPECT_THROW(auth.service_token(), IdentityServerAnswerError);
    // A token without a lifetime is refused, since there would be no way to tell when to renew it.
    body = R"({"access_token": "tok-no-expiry"})";
    EXPECT_THROW(auth.service_token(), IdentityServerAnswerError);
    body = R"({"expires_in": 300})";
    EXPECT_THROW(auth.service_token(), IdentityServerAnswerError);
    body = R"(["tok"])";
    EXPECT_THROW(auth.service_token(), IdentityServerAnswerError);
    // The reply is still labelled text/html and is accepted, so the body decides and not the
    // content type.
    body = R"({"access_token": "tok", "expires_in": 300})";
    EXPECT_EQ(auth.service_token(), "tok");
    // Four failures and one success make five requests: a bad answer is neither retried within a
    // call nor remembered for the next one.
    EXPECT_EQ(server.request_count(), 5u);
    EXPECT_FALSE(log.contains(kClientSecret));
}

TEST(ServiceToken, LegacyInjectedTokenIsReturnedForever) {
    ManualClock clock;
    // The injected text is not a decodable token, and it is still returned as given. Neither its
    // form nor its age is examined, even ten years later.
    Authenticator auth(legacy(), std::string("fixed.legacy.token"),
                       {clock.function(), nullptr, {}});
    EXPECT_EQ(auth.service_token(), "fixed.legacy.token");
    clock.advance(10LL * 365 * 24 * 3600);
    EXPECT_EQ(auth.service_token(), "fixed.legacy.token");
}

TEST(ServiceToken, LegacyUsesAValidServiceTokenFromTheEnvironment) {
    ManualClock clock;
    // Shares the clock and the secret with the object under test, so the token it mints passes
    // that object's check.
    Authenticator minting(legacy(), std::nullopt, {clock.function(), nullptr, {}});
    TokenOptions options;
    options.username = "from-env";
    options.is_service = true;
    std::string env_token = minting.create_token(options);
    Authenticator auth(legacy(), std::nullopt,
                       {clock.function(), nullptr, env_of({{"SERVICE_TOKEN", env_token}})});
    // Equality with the environment's token shows that it was used as it is and not replaced by a
    // newly minted one.
    EXPECT_EQ(auth.service_token(), env_token);
}

TEST(ServiceToken, LegacyMintsAServiceTokenWhenTheEnvironmentOneHasExpired) {
    ManualClock clock;
    Authenticator minting(legacy(), std::nullopt, {clock.function(), nullptr, {}});
    TokenOptions options;
    options.username = "old";
    options.duration = 60;
    std::string expired = minting.create_token(options);
    // Has to come after minting: the token is valid for 60 seconds, so it is now 60 seconds past
    // its expiry. Moving the clock earlier would have given a token that is still good.
    clock.advance(120);
    test::LogCapture log;
    Authenticator auth(legacy(), std::nullopt,
                       {clock.function(), nullptr, env_of({{"SERVICE_TOKEN", expired}})});
    std::string token = auth.service_token();
    EXPECT_NE(token, expired);
    // Decoding with the same object proves that the replacement was signed with the configured
    // secret.
    Json claims = auth.decode_token(token);
    EXPECT_EQ(claims["user"]["username"], "service");
    // A minted service token carries the Admin role together with the service flag.
    EXPECT_EQ(claims["user"]["role"], "Admin");
    EXPECT_EQ(claims["user"]["is_service"], true);
    // No lifetime was configured, so the default of one year applies.
    EXPECT_EQ(claims["exp"], claims["iat"].get<std::int64_t>() + 31536000);
    EXPECT_EQ(auth.service_token(), token);  // cached
    EXPECT_TRUE(log.contains("Expired service token. Signing new one."));
    EXPECT_FALSE(log.contains(expired));
    EXPECT_FALSE(log.contains(token));
}

TEST(ServiceToken, LegacyRaisesOnAMalformedEnvironmentToken) {
    test::LogCapture log;
    Authenticator auth(legacy(), std::nullopt,
                       {nullptr, nullptr, env_of({{"SERVICE_TOKEN", "garbage-token-value"}})});
    // Unlike an expired token, an unreadable one is not replaced: the error reaches the caller,
    // and the log gives the reason without quoting the value.
    EXPECT_THROW(auth.service_token(), jwt::DecodeError);
    EXPECT_TRUE(log.contains("Invalid or malformed service token: Not enough segments"));
    EXPECT_FALSE(log.contains("garbage-token-value"));
}

TEST(VerificationKey, ComesFromTheFirstKeyOfTheKeySetOnce) {
    std::string key_set = test::fixture("jwt/jwks.json");
    TestHttpServer server([&](const test::RecordedRequest& r) {
        // Other paths get a 404, so decoding has to work from the key set alone, without asking
        // for a service token.
        return r.target.ends_with("/certs") ? Reply{200, key_set, "application/json", {}}
                                            : Reply{404, "", "text/plain", {}};
    });
    Authenticator auth(keycloak_at(server));
    // The fixture token names this issuer, while the configuration derives one from the test
    // server's own address. It is therefore passed explicitly, or the issuer check would compare
    // the wrong texts.
    const std::string fixture_issuer = "http://127.0.0.1/auth/realms/r1";
    Json claims = auth.decode_token(test::fixture("jwt/rs256_keycloak.jwt"), "", fixture_issuer,
                                    std::vector<std::string>{"account"});
    EXPECT_EQ(claims["preferred_username"], "bob");
    EXPECT_NO_THROW(auth.decode_token(test::fixture("jwt/rs256_keycloak.jwt"), "", fixture_issuer));
    // Two tokens were decoded with one request, so the fetched key is kept.
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/auth/realms/r1/protocol/openid-connect/certs");
    // The other key's signature and an HS256 token are refused.
    EXPECT_THROW(auth.decode_token(test::fixture("jwt/rs256_other_key.jwt"), "", fixture_issuer),
                 jwt::InvalidSignatureError);
    // The algorithm is checked in its own right: a token of the other mode fails for its
    // algorithm, not for a signature mismatch.
    EXPECT_THROW(auth.decode_token(test::fixture("jwt/hs256_legacy.jwt"), "", fixture_issuer),
                 jwt::InvalidAlgorithmError);
}

// With several keys in the set, the token's header names the one that verifies it; a key id that
// the set does not hold is refused, though its signature is good.
TEST(VerificationKey, TheKeyOfTheSetThatTheTokenNamesVerifiesIt) {
    std::string key_set = test::fixture("jwt/jwks_two_keys.json");
    TestHttpServer server([&](const test::RecordedRequest&) {
        return Reply{200, key_set, "application/json", {}};
    });
    Authenticator auth(keycloak_at(server));
    const std::string fixture_issuer = "http://127.0.0.1/auth/realms/r1";
    // Verification has to pick the key by the id in the token's header here, since taking a fixed
    // position in the set would work for some tokens and not others.
    EXPECT_EQ(auth.decode_token(test::fixture("jwt/rs256_keycloak.jwt"), "",
                                fixture_issuer)["preferred_username"],
              "bob");
    EXPECT_THROW(auth.decode_token(test::fixture("jwt/rs256_unknown_kid.jwt"), "", fixture_issuer),
                 jwt::InvalidKeyError);
    // The key given by the caller is used as it is.
    EXPECT_NO_THROW(auth.decode_token(test::fixture("jwt/rs256_unknown_kid.jwt"),
                                      test::fixture("jwt/rsa_public.pem"), fixture_issuer));
    // Still one request after three decodes. An unknown key id does not cause the set to be
    // fetched again, and a key passed by the caller needs no fetch.
    EXPECT_EQ(server.request_count(), 1u);
}

TEST(VerificationKey, KeySetsWithoutAUsableKeyFailWithALogLine) {
    // The bodies stand for an empty set, a missing "keys" member, text that is not JSON, and a key
    // whose modulus cannot be decoded. They fail at different stages, so the type of the exception
    // is left open below.
    for (const std::string body : {R"({"keys": []})", R"({"other": 1})", "<html></html>",
                                   R"({"keys": [{"kty": "RSA", "n": "@@", "e": "AQAB"}]})"}) {
        // Created anew in each round, so the request count starts at zero and the two failing
        // calls can be counted exactly.
        TestHttpServer server([&](const test::RecordedRequest&) {
            return Reply{200, body, "application/json", {}};
        });
        test::LogCapture log;
        Authenticator auth(keycloak_at(server));
        EXPECT_ANY_THROW(auth.verification_key()) << body;
        EXPECT_TRUE(log.contains("Failed to get Keycloak public key")) << body;
        // A failed fetch is not cached.
        EXPECT_ANY_THROW(auth.verification_key());
        EXPECT_EQ(server.request_count(), 2u);
    }
    // In legacy mode the verification key is the shared secret, and its absence is reported as an
    // error rather than as an empty key.
    Authenticator no_secret(AuthConfig(bare(), {{"KEYCLOAK_ENABLED", false}}));
    EXPECT_THROW(no_secret.verification_key(), jwt::InvalidKeyError);
}

TEST(DecodeToken, LogsTheFailureButNeverTheToken) {
    test::LogCapture log;
    Authenticator legacy_auth(legacy());
    // A readable token with an algorithm that the legacy mode does not accept, so decoding fails
    // after the token has been taken apart.
    const std::string rs_token = test::fixture("jwt/rs256_keycloak.jwt");
    EXPECT_THROW(legacy_auth.decode_token(rs_token), jwt::InvalidAlgorithmError);
    EXPECT_TRUE(log.contains("Verifying token"));
    EXPECT_TRUE(log.contains("Token verification failed: The specified alg value is not allowed"));
    // Looking for the first 20 characters also catches a log line that prints a shortened token,
    // which a search for the full text would miss.
    EXPECT_FALSE(log.contains(rs_token.substr(0, 20)));
    EXPECT_FALSE(log.contains(kLegacySecret));
}

TEST(CreateToken, UsesTheObjectsConfigurationAndItsOwnDefaults) {
    // The issuer has to be put together from the base URL and the realm, as no token URL is given.
    // The lifetime of 100 seconds differs from the default, so the test can tell that it is this
    // object's setting.
    AuthConfig config(bare(), {{"KEYCLOAK_PRIVATE_KEY", test::fixture("jwt/rsa_private.pem")},
                               {"KEYCLOAK_PUBLIC_KEY", test::fixture("jwt/rsa_public.pem")},
                               {"KEYCLOAK_BASE_URL", std::string("http://127.0.0.1/auth")},
                               {"KEYCLOAK_REALM", std::string("r9")},
                               {"JWT_TOKEN_EXPIRY_SECONDS", std::int64_t{100}}});
    ManualClock clock;
    Authenticator auth(config, std::nullopt, {clock.function(), nullptr, {}});
    TokenOptions options;
    options.username = "dave";
    // The token lasts 100 seconds from the manual clock's time, so decoding must judge expiry by
    // that clock as well; the system clock would call it expired.
    Json claims = auth.decode_token(auth.create_token(options));
    // The member function leaves audience and client empty when the options do not set them. The
    // free create_token differs: it writes an empty list and the web client's id.
    EXPECT_EQ(claims["aud"], "");
    EXPECT_EQ(claims["azp"], "");
    EXPECT_EQ(claims["iss"], "http://127.0.0.1/auth/realms/r9");
    EXPECT_EQ(claims["exp"].get<std::int64_t>() - claims["iat"].get<std::int64_t>(), 100);
    EXPECT_EQ(claims["iat"].get<std::int64_t>(), clock.seconds->load());
    // With 100 seconds left, a margin of 99 passes and one of exactly 100 does not, so the
    // remaining time must be greater than the margin.
    EXPECT_TRUE(auth.not_expired(claims["exp"].get<double>(), 99s));
    EXPECT_FALSE(auth.not_expired(claims["exp"].get<double>(), 100s));
    // A missing expiry counts as expired, not as unlimited.
    EXPECT_FALSE(auth.not_expired(std::nullopt));
}

}  // namespace
}  // namespace orx::utils
