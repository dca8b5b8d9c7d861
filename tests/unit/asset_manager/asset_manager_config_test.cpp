/*
 * Checks how client settings become request URLs and bearer tokens. The path joiner is tested
 * alone first, and the URL cases then show its encoding carried into complete service addresses,
 * so a failure in both tests points to the joiner. Default settings are read back from a config
 * given just an address. The token test runs a local HTTP server as the identity service and
 * counts its requests, which shows when a token was fetched and when a fixed one was used.
 */
#include "asset_manager/client/rest/asset_manager_config.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "common/http/url.hpp"
#include "test_http_server.hpp"

namespace orx::asset_manager {
namespace {

using test::Reply;
using test::TestHttpServer;

// Slashes at the ends of a segment are dropped and those inside it separate pieces, so they are
// not escaped: "//a/b//" after "/assets/" gives "assets/a/b". Escaping works on UTF-8 bytes with
// upper-case hex digits, so the single letter Ü becomes %C3%9C.
TEST(JoinPathSegments, StripsSplitsJoinsAndEncodesEveryByteButTheUnreservedOnes) {
    struct Case {
        // These views own nothing; they stay valid because each one points at a string literal.
        std::vector<std::string_view> segments;
        std::string expected;
    };
    using namespace std::string_view_literals;
    // The sv suffix on the NUL case carries the full length of five bytes. Built from a plain
    // literal, the view would end at the NUL and hold just "a".
    const Case cases[] = {
        {{"assets", "My Suite.suite"}, "assets/My%20Suite.suite"},
        {{"/assets/", "//a/b//"}, "assets/a/b"},
        {{"a//b"}, "a//b"},  // an empty piece stays
        {{"", "x"}, "/x"},   // so does an empty segment
        {{"/"}, ""},
        {{"__UNPUBLISHED__", "v-1.2_x~"}, "__UNPUBLISHED__/v-1.2_x~"},
        {{"Übung é", "日本"}, "%C3%9Cbung%20%C3%A9/%E6%97%A5%E6%9C%AC"},
        {{"?#%&+=;:@!$'()*,"}, "%3F%23%25%26%2B%3D%3B%3A%40%21%24%27%28%29%2A%2C"},
        {{"a\0b\\c"sv}, "a%00b%5Cc"},  // a NUL is a byte like any other
        {{"..", "."}, "../."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(detail::_join_path_segments(c.segments), c.expected) << c.expected;
}

TEST(AssetManagerConfig, BuildsEveryUrlOfTheService) {
    const AssetManagerConfig config("svc.test:8080");
    const AssetManagerConfig secure("svc.test", "https");
    struct Case {
        // Filled while the array is initialised, so a builder that throws ends the test before any
        // comparison runs.
        std::string built;
        std::string expected;
    };
    // API URLs put /asset_manager/api/v1 after the address, while download URLs start at /assets.
    // The download path's leading slash does not produce a double slash there, and "release/2"
    // spans two path levels because its slash is kept.
    const Case cases[] = {
        {config.base_url(), "http://svc.test:8080"},
        {secure.base_url(), "https://svc.test"},
        {config.api_url(), "http://svc.test:8080/asset_manager/api/v1"},
        {config.api_url({"ping"}), "http://svc.test:8080/asset_manager/api/v1/ping"},
        {secure.api_url({"versions", "0b5e"}),
         "https://svc.test/asset_manager/api/v1/versions/0b5e"},
        {config.api_asset_url("My Suite.suite"),
         "http://svc.test:8080/asset_manager/api/v1/assets/My%20Suite.suite"},
        {config.api_asset_url("A", {"lock"}),
         "http://svc.test:8080/asset_manager/api/v1/assets/A/lock"},
        {config.api_version_url("My Suite.suite", "version-1", {"index"}),
         "http://svc.test:8080/asset_manager/api/v1/assets/My%20Suite.suite/versions/version-1/"
         "index"},
        {config.api_version_url("A", "release/2"),
         "http://svc.test:8080/asset_manager/api/v1/assets/A/versions/release/2"},
        {config.api_version_url("A", "__UNPUBLISHED__"),
         "http://svc.test:8080/asset_manager/api/v1/assets/A/versions/__UNPUBLISHED__"},
        {config.api_version_dependant_url("A", "v1"),
         "http://svc.test:8080/asset_manager/api/v1/assets/A/versions/v1/dependants"},
        {config.api_version_dependency_url("A", "v1", {"Common Suite", "v 2"}),
         "http://svc.test:8080/asset_manager/api/v1/assets/A/versions/v1/dependencies/"
         "Common%20Suite/v%202"},
        // Names stay names: nothing is resolved against the path.
        {config.api_asset_url("..", {"versions"}),
         "http://svc.test:8080/asset_manager/api/v1/assets/../versions"},
        {config.api_asset_url(""), "http://svc.test:8080/asset_manager/api/v1/assets/"},
        {config.download_url("/0b5e/versions/77aa", {"files", "Scripts/a b.script"}),
         "http://svc.test:8080/assets/0b5e/versions/77aa/files/Scripts/a%20b.script"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.built, c.expected);
    // The whole expression is under test, so the error may come from the constructor or from
    // api_url().
    EXPECT_THROW(AssetManagerConfig("bad host:x").api_url(), url::UrlError);
}

TEST(AssetManagerConfig, DefaultsAreTheServicesOwn) {
    const AssetManagerConfig config("svc.test");
    EXPECT_EQ(config.scheme(), "http");
    EXPECT_EQ(config.max_connections(), 6);
    EXPECT_EQ(config.upload_timeout(), std::chrono::seconds(300));
    EXPECT_EQ(config.download_timeout(), std::chrono::seconds(300));
    EXPECT_EQ(config.rest_timeout(), std::chrono::seconds(30));
    EXPECT_EQ(config.max_retries(), 5);
    EXPECT_TRUE(config.verify_ssl_cert());
    // With neither a fixed token nor an authenticator, the result is an empty optional rather than
    // an error.
    EXPECT_FALSE(config.auth_token());
}

TEST(AssetManagerConfig, AFixedTokenWinsAndOtherwiseTheAuthenticatorIsAskedEveryTime) {
    // Declared before the server whose handler captures it by reference, so it outlives that
    // server. Being atomic, it can be incremented from a thread other than the test's.
    std::atomic<int> issued{0};
    // Tokens that expire within the authenticator's leeway: each read fetches a new one.
    TestHttpServer identity([&](const test::RecordedRequest&) {
        return Reply{
            200,
            R"({"access_token": "token-)" + std::to_string(++issued) + R"(", "expires_in": 5})",
            "application/json",
            {}};
    });
    // The lookup finds nothing for any name, which keeps variables set on the host machine from
    // changing the result; the three values below are the ones supplied.
    utils::AuthConfig auth(
        utils::AuthConfig::from_environment([](const std::string&) { return std::nullopt; }),
        {{"KEYCLOAK_TOKEN_URL",
          identity.base_url() + "/auth/realms/r1/protocol/openid-connect/token"},
         {"KEYCLOAK_CLIENT_ID", std::string("agent")},
         {"KEYCLOAK_CLIENT_SECRET", std::string("secret")}});
    auto authenticator = std::make_shared<utils::Authenticator>(auth);

    AssetManagerConfig fixed("svc.test", "http", "fixed-token", authenticator);
    EXPECT_EQ(fixed.auth_token(), "fixed-token");
    EXPECT_EQ(fixed.auth_token(), "fixed-token");
    // Two reads without a request show that the authenticator is not consulted while a fixed token
    // exists.
    EXPECT_EQ(identity.request_count(), 0u);

    AssetManagerConfig fresh("svc.test", "http", std::nullopt, authenticator);
    EXPECT_EQ(fresh.auth_token(), "token-1");
    EXPECT_EQ(fresh.auth_token(), "token-2");
    fresh.set_auth_token("");  // an empty token counts as none
    EXPECT_EQ(fresh.auth_token(), "token-3");
    fresh.set_auth_token("now-fixed");
    EXPECT_EQ(fresh.auth_token(), "now-fixed");
    // One request for each of token-1, token-2 and token-3; the read after setting "now-fixed"
    // added none.
    EXPECT_EQ(identity.request_count(), 3u);
}

}  // namespace
}  // namespace orx::asset_manager
