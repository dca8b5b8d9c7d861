/*
 * Pins how an AuthConfig is filled: first from an environment lookup, then by typed overrides laid
 * over an existing object, which stays unchanged. In both steps one URL given by the user is taken
 * apart to derive the base, issuer and certificate URLs, so these stay consistent. Bad input
 * throws AuthConfigError while the object is being built, so no half-derived configuration is left
 * to use.
 */
#include "utils/auth/auth_config.hpp"

#include <gtest/gtest.h>

#include <map>

namespace orx::utils {
namespace {

// The closure owns the map, so the lookup stays valid after the argument is gone. A name that is
// absent gives nullopt, while one set to "" gives an empty string; the tests below depend on that
// difference.
EnvLookup env_of(std::map<std::string, std::string> values) {
    return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
        auto it = values.find(name);
        return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
}

TEST(AuthConfig, DefaultsHaveNoBuiltInSecret) {
    AuthConfig c = AuthConfig::from_environment(env_of({}));
    EXPECT_TRUE(c.KEYCLOAK_ENABLED);
    // One year: 365 * 24 * 3600 seconds.
    EXPECT_EQ(c.JWT_TOKEN_EXPIRY_SECONDS, 31536000);
    EXPECT_FALSE(c.JWT_SECRET.has_value());
    EXPECT_FALSE(c.KEYCLOAK_PRIVATE_KEY.has_value());
    EXPECT_FALSE(c.KEYCLOAK_PUBLIC_KEY.has_value());
    EXPECT_EQ(c.KEYCLOAK_WEB_CLIENT_ID, "client:orx:user_agent:web");
    EXPECT_EQ(c.KEYCLOAK_CLIENT_REGISTRAR_CLIENT_ID, "client:orx:s2s:agent_registrar");
    EXPECT_EQ(c.KEYCLOAK_AUDIENCE, "account");
    EXPECT_EQ(c.KEYCLOAK_BASE_URL, "http://keycloak/auth");
    // The base's trailing "/" does not double the slash before "realms".
    EXPECT_EQ(c.KEYCLOAK_JWT_ISSUER, "http://keycloak/auth/realms/");
}

TEST(AuthConfig, OnlyTheTextOneTurnsIdentityServerModeOn) {
    // The comparison is exact. Even "true" and " 1" switch the mode off, and so does an empty
    // value, although leaving the variable unset keeps it on.
    for (const char* value : {"true", "0", "", "yes", " 1"}) {
        EXPECT_FALSE(
            AuthConfig::from_environment(env_of({{"KEYCLOAK_ENABLED", value}})).KEYCLOAK_ENABLED)
            << value;
    }
    EXPECT_TRUE(AuthConfig::from_environment(env_of({{"KEYCLOAK_ENABLED", "1"}})).KEYCLOAK_ENABLED);
    // The whole text must be a number; "1y" is not read as 1.
    EXPECT_THROW(AuthConfig::from_environment(env_of({{"JWT_TOKEN_EXPIRY_SECONDS", "1y"}})),
                 AuthConfigError);
}

TEST(AuthConfig, EnvironmentDerivesUrlsFromTheTokenUrl) {
    AuthConfig c = AuthConfig::from_environment(
        env_of({{"KEYCLOAK_TOKEN_URL",
                 "https://id.test:8443/auth/realms/r1/protocol/openid-connect/token"}}));
    // The token URL is cut before "/realms" for the base, after the realm name for the issuer, and
    // before "/token" for the OIDC URL.
    EXPECT_EQ(c.KEYCLOAK_BASE_URL, "https://id.test:8443/auth");
    EXPECT_EQ(c.KEYCLOAK_JWT_ISSUER, "https://id.test:8443/auth/realms/r1");
    EXPECT_EQ(c.KEYCLOAK_OIDC_URL, "https://id.test:8443/auth/realms/r1/protocol/openid-connect");
    EXPECT_EQ(c.KEYCLOAK_TOKEN_URL, c.KEYCLOAK_OIDC_URL + "/token");
    EXPECT_EQ(c.KEYCLOAK_CERT_URL, c.KEYCLOAK_OIDC_URL + "/certs");

    // Slashes are trimmed from both ends of the base, including the stray leading one, before
    // "/realms/r2" is appended.
    AuthConfig from_base = AuthConfig::from_environment(
        env_of({{"KEYCLOAK_BASE_URL", "/http://id.test/auth///"}, {"KEYCLOAK_REALM", "r2"}}));
    EXPECT_EQ(from_base.KEYCLOAK_JWT_ISSUER, "http://id.test/auth/realms/r2");
    EXPECT_EQ(from_base.KEYCLOAK_CERT_URL,
              "http://id.test/auth/realms/r2/protocol/openid-connect/certs");
}

TEST(AuthConfig, TokenUrlOverrideSplitsAtRealms) {
    AuthConfig base = AuthConfig::from_environment(env_of({}));
    // The realm is not given as an override; it is read from the URL, as the text between
    // "/realms/" and the next slash.
    AuthConfig c(
        base, {{"KEYCLOAK_TOKEN_URL",
                std::string("http://127.0.0.1:8080/auth/realms/r1/protocol/openid-connect/token")},
               {"KEYCLOAK_CLIENT_ID", std::string("agent")},
               {"KEYCLOAK_ENABLED", true},
               {"SOMETHING_ELSE", std::int64_t{7}}});
    EXPECT_EQ(c.KEYCLOAK_BASE_URL, "http://127.0.0.1:8080/auth");
    EXPECT_EQ(c.KEYCLOAK_REALM, "r1");
    EXPECT_EQ(c.KEYCLOAK_JWT_ISSUER, "http://127.0.0.1:8080/auth/realms/r1");
    EXPECT_EQ(c.KEYCLOAK_CERT_URL,
              "http://127.0.0.1:8080/auth/realms/r1/protocol/openid-connect/certs");
    EXPECT_EQ(c.KEYCLOAK_TOKEN_URL,
              "http://127.0.0.1:8080/auth/realms/r1/protocol/openid-connect/token");
    EXPECT_EQ(c.KEYCLOAK_CLIENT_ID, "agent");
    // A name that is not a known setting is kept, not refused, and is read back with the type it
    // was given. Asking for a name that was not supplied gives an empty result.
    EXPECT_EQ(std::get<std::int64_t>(*c.extra("SOMETHING_ELSE")), 7);
    EXPECT_FALSE(c.extra("NOPE"));
    // The defaults object is untouched.
    EXPECT_EQ(base.KEYCLOAK_BASE_URL, "http://keycloak/auth");
}

TEST(AuthConfig, BaseUrlOverrideKeepsTheRealmAndIgnoresTrailingSlashes) {
    AuthConfig base = AuthConfig::from_environment(env_of({{"KEYCLOAK_REALM", "main"}}));
    // The realm comes from the base object, as the override replaces the URL alone.
    AuthConfig with(base, {{"KEYCLOAK_BASE_URL", std::string("http://id.test/auth///")}});
    AuthConfig without(base, {{"KEYCLOAK_BASE_URL", std::string("http://id.test/auth")}});
    EXPECT_EQ(with.KEYCLOAK_JWT_ISSUER, "http://id.test/auth/realms/main");
    EXPECT_EQ(with.KEYCLOAK_JWT_ISSUER, without.KEYCLOAK_JWT_ISSUER);
    EXPECT_EQ(with.KEYCLOAK_BASE_URL, "http://id.test/auth");
}

TEST(AuthConfig, EmptyUrlOverridesDeriveNothing) {
    AuthConfig base = AuthConfig::from_environment(env_of({}));
    AuthConfig c(base, {{"KEYCLOAK_TOKEN_URL", std::string("")}, {"KEYCLOAK_ENABLED", false}});
    EXPECT_FALSE(c.KEYCLOAK_ENABLED);
    // The empty text is stored as given, but it is not taken apart: the issuer is still the base
    // object's. Without this exception the empty URL would fail for having no "realms" part.
    EXPECT_EQ(c.KEYCLOAK_TOKEN_URL, "");
    EXPECT_EQ(c.KEYCLOAK_JWT_ISSUER, base.KEYCLOAK_JWT_ISSUER);
}

TEST(AuthConfig, TokenUrlWithoutRealmsOrOfTheWrongTypeFails) {
    AuthConfig base = AuthConfig::from_environment(env_of({}));
    EXPECT_THROW(
        AuthConfig(base, {{"KEYCLOAK_TOKEN_URL", std::string("http://id.test/auth/token")}}),
        AuthConfigError);
    EXPECT_THROW(AuthConfig(base, {{"KEYCLOAK_TOKEN_URL", std::string("not a url at all")}}),
                 AuthConfigError);
    // Overrides are typed. The text "1" is valid in the environment, but here the setting needs a
    // bool and a string is not converted.
    EXPECT_THROW(AuthConfig(base, {{"KEYCLOAK_ENABLED", std::string("1")}}), AuthConfigError);
}

}  // namespace
}  // namespace orx::utils
