/*
 * Checks what an auth token says about its holder in two modes: legacy tokens signed with a shared
 * secret that carry a "user" object, and Keycloak tokens signed with an RSA key that carry roles
 * per client. Two helpers build the configurations without reading the process environment. The
 * claims tests parse JSON straight into token objects, the minting tests go from TokenOptions
 * through create_token and read the result back unverified, and the authorization tests mint,
 * verify and decide through one Authenticator. They share the claim layout, so a change to what is
 * minted can also change what is authorized.
 */
#include <gtest/gtest.h>

#include <set>

#include "fixture_files.hpp"
#include "utils/auth/auth_roles.hpp"
#include "utils/auth/auth_token.hpp"
#include "utils/auth/auth_token_keycloak.hpp"
#include "utils/auth/auth_token_utils.hpp"
#include "utils/auth/authenticator.hpp"

namespace orx::utils {
namespace {

const std::string kSecret = "claims-test-secret";
const std::string kIssuer = "http://127.0.0.1/auth/realms/r1";

// The lookup answers nullopt for each name, so variables set on the build machine cannot change
// the result. KEYCLOAK_ENABLED has to be overridden because it is true when nothing is set.
AuthConfig legacy_config() {
    AuthConfig base = AuthConfig::from_environment([](const std::string&) { return std::nullopt; });
    return AuthConfig(base, {{"KEYCLOAK_ENABLED", false},
                             {"JWT_SECRET", kSecret},
                             {"JWT_ISSUER", std::string("legacy-issuer")}});
}

// Leaves KEYCLOAK_ENABLED at its default. The issuer is not set directly: it is derived from the
// token URL and comes out equal to kIssuer. With both halves of the key pair configured, the same
// object can sign a token and check it.
AuthConfig keycloak_config() {
    AuthConfig base = AuthConfig::from_environment([](const std::string&) { return std::nullopt; });
    return AuthConfig(base, {{"KEYCLOAK_TOKEN_URL", kIssuer + "/protocol/openid-connect/token"},
                             {"KEYCLOAK_PUBLIC_KEY", test::fixture("jwt/rsa_public.pem")},
                             {"KEYCLOAK_PRIVATE_KEY", test::fixture("jwt/rsa_private.pem")}});
}

TEST(AuthRoles, ClientRolesAreFortyNineDistinctValues) {
    const auto& entries = EnumTraits<ClientRole>::entries;
    ASSERT_EQ(entries.size(), 49u);
    // A set drops duplicates, so two roles sharing one text would leave fewer than 49 values even
    // though the table still has 49 entries.
    std::set<std::string_view> values;
    for (const auto& e : entries) {
        values.insert(e.value);
        EXPECT_TRUE(e.value.starts_with("client_role:orx:")) << e.name;
    }
    EXPECT_EQ(values.size(), 49u);
    EXPECT_EQ(enum_value(ClientRole::ASSET_VIEW), "client_role:orx:asset:view");
    EXPECT_EQ(enum_value(ClientRole::CONFIG_VIEW), "client_role:orx:configuration:view");
    EXPECT_EQ(enum_value(ClientRole::ENGINE), "client_role:orx:engine");
    // The text cannot be computed from the enumerator's name: EXECUTION_ENV becomes
    // "execution_environment" and CONFIG_VIEW uses "configuration", while COVERAGE_CONFIG keeps
    // "coverage_config".
    EXPECT_EQ(enum_value(ClientRole::EXECUTION_ENV_GENERATE_SECRET),
              "client_role:orx:execution_environment:generate_secret");
    EXPECT_EQ(enum_value(ClientRole::COVERAGE_CONFIG_MANAGE),
              "client_role:orx:coverage_config:manage");
    EXPECT_EQ(enum_value(ClientRole::TEST_ENACT), "client_role:orx:test:enact");
    EXPECT_EQ(enum_value(ClientRole::USER_MANAGE), "client_role:orx:user:manage");
    EXPECT_EQ(enum_name(ClientRole::TASK_CONTROL), "TASK_CONTROL");
    EXPECT_EQ(enum_value(BearerOnlyClient::ASSET), "client:orx:service:asset");
    EXPECT_EQ(enum_value(ServiceClient::INTEGRATION_CLIENT), "client:orx:agent:integration");
    EXPECT_EQ(enum_value(KeycloakRole::Admin), "client_role:orx:web:admin");
    EXPECT_EQ(enum_from_name<UserRole>("Service"), UserRole::Service);
}

TEST(AuthClaims, LegacyClaimsLoadAndTellTheRole) {
    Json claims = Json::parse(R"({"exp": 4102444800, "iat": 1, "iss": "i", "azp": "x",
        "scope": "s", "typ": "Bearer", "user": {"username": "u", "role": "User"}})");
    AuthToken token = AuthToken::load(claims);
    EXPECT_EQ(token.username(), "u");
    EXPECT_FALSE(token.is_admin());
    EXPECT_TRUE(token.is_user_or_admin());
    EXPECT_EQ(token.issue_time(), 1);
    EXPECT_GT(token.expiry_sec, 1e9);
    // The role is still "User" here, so the admin answer comes from the service flag alone. The
    // next step swaps the two, which shows that either one is enough.
    claims["user"]["is_service"] = true;
    EXPECT_TRUE(AuthToken::load(claims).is_admin());
    claims["user"]["role"] = "Admin";
    claims["user"]["is_service"] = false;
    EXPECT_TRUE(AuthToken::load(claims).is_admin());
    // This token was loaded before the claims were edited, so it still describes the plain user.
    Json dict = token.to_dict();
    EXPECT_EQ(dict.begin().key(), "access_token");
    EXPECT_EQ(dict["token_type"], "bearer");
    EXPECT_TRUE(dict["expires_in"].is_number_integer());

    for (const char* missing : {"exp", "iat", "iss", "user"}) {
        // Each round starts from a fresh copy, so exactly one claim is missing and the exception
        // can be blamed on it.
        Json broken = claims;
        broken.erase(missing);
        EXPECT_THROW(AuthToken::load(broken), ValidationError) << missing;
    }
    Json no_role = claims;
    // The role inside "user" is required as well; an absent role is an error and does not fall
    // back to an ordinary user.
    no_role["user"].erase("role");
    EXPECT_THROW(AuthToken::load(no_role), ValidationError);
}

TEST(AuthClaims, IdentityServerClaimsTellServiceAndAdministrator) {
    Json claims = Json::parse(R"({"exp": 4102444800, "iat": 1, "iss": "i", "aud": "account",
        "preferred_username": "bob", "azp": "x", "typ": "Bearer",
        "resource_access": {"client:orx:user_agent:web": {"roles": ["client_role:orx:web:admin"]}}})");
    AuthTokenKeycloak admin = AuthTokenKeycloak::load(claims);
    EXPECT_TRUE(admin.has_admin_role());
    EXPECT_TRUE(admin.is_admin());
    EXPECT_FALSE(admin.is_service());
    EXPECT_EQ(admin.username(), "bob");
    // Without "realm_access" the claims dump it as null, and that loads back.
    EXPECT_EQ(admin.dump()["realm_access"], nullptr);
    // Equality after dumping and loading means that no compared field is lost or altered on the
    // way through text.
    EXPECT_EQ(AuthTokenKeycloak::loads(admin.dumps()), admin);

    Json elsewhere = claims;
    // The same role text now sits under a different client. It no longer makes an administrator,
    // because the role counts by the client it is listed under and not by its text alone.
    elsewhere["resource_access"] =
        Json::parse(R"({"client:orx:service:asset": {"roles": ["client_role:orx:web:admin"]}})");
    EXPECT_FALSE(AuthTokenKeycloak::load(elsewhere).is_admin());

    // Built from the claims that were just shown not to be an administrator's, so the realm role
    // is the sole reason that both answers turn true.
    Json service = elsewhere;
    service["realm_access"] = Json::parse(R"({"roles": ["realm_role:orx:service_account"]})");
    EXPECT_TRUE(AuthTokenKeycloak::load(service).is_service());
    EXPECT_TRUE(AuthTokenKeycloak::load(service).is_admin());

    Json bad = claims;
    // The audience was a string in the claims that loaded; a number is refused at load time,
    // before a role check could meet it.
    bad["aud"] = 5;
    EXPECT_THROW(AuthTokenKeycloak::load(bad), ValidationError);
    bad = claims;
    // "roles" has to be a list. A bare string is refused and not treated as a list of one.
    bad["resource_access"] = Json::parse(R"({"c": {"roles": "admin"}})");
    EXPECT_THROW(AuthTokenKeycloak::load(bad), ValidationError);
    bad = claims;
    bad.erase("iss");
    EXPECT_THROW(AuthTokenKeycloak::load(bad), ValidationError);

    // dynamic_cast gives null for an unrelated type, so a non-null pointer proves which class was
    // chosen. The returned owner lives until the end of the assertion's expression, so the raw
    // pointer is still valid when compared.
    EXPECT_NE(dynamic_cast<AuthTokenKeycloak*>(get_auth_token(claims, keycloak_config()).get()),
              nullptr);
    // These claims expired at second 1 and still load: building the token object checks the shape
    // of the claims, not their age.
    Json legacy = Json::parse(
        R"({"exp": 1, "iat": 1, "iss": "i", "user": {"username": "u", "role": "User"}})");
    EXPECT_NE(dynamic_cast<AuthToken*>(get_auth_token(legacy, legacy_config()).get()), nullptr);
}

TEST(TokenMinting, LegacyTokensCarryTheClaimsInOrder) {
    AuthConfig config = legacy_config();
    TokenOptions options;
    options.username = "alice";
    options.is_admin = true;
    // A fixed issue time makes the expiry predictable: 1000 + 60 = 1060.
    options.issue_time = 1000;
    options.duration = 60;
    options.user_id = "7";
    std::string token = create_token(options, config);
    // By the real clock this token expired long ago, so it is read without verification; a
    // verifying decode would have to refuse it.
    Json claims = jwt::decode_unverified(token);
    std::vector<std::string> keys;
    // items() walks the object in its stored order. The expected list is not alphabetical, so Json
    // has to keep insertion order for this to hold.
    for (const auto& [k, v] : claims.items())
        keys.push_back(k);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"exp", "iat", "sub", "iss", "user", "groups", "rand"}));
    EXPECT_EQ(claims["exp"], 1060);
    EXPECT_EQ(claims["sub"], "7");
    EXPECT_EQ(claims["iss"], "legacy-issuer");
    // Comparing the dumped text pins the order and the types inside "user" too, which a comparison
    // of single fields would miss.
    EXPECT_EQ(claims["user"].dump(), R"({"username":"alice","role":"Admin","is_service":false})");
    EXPECT_LT(claims["rand"].get<std::int64_t>(), 100000000000000LL);
    EXPECT_NE(create_token(options, config), token);  // same second, different "rand"

    AuthConfig no_secret =
        AuthConfig(AuthConfig::from_environment([](const std::string&) { return std::nullopt; }),
                   {{"KEYCLOAK_ENABLED", false}});
    // Without a secret there is nothing to sign with, and minting throws; no token with an empty
    // or built-in secret is produced.
    EXPECT_THROW(create_token(options, no_secret), jwt::InvalidKeyError);
}

TEST(TokenMinting, IdentityServerTokensCarryTheClaimsInOrder) {
    AuthConfig config = keycloak_config();
    TokenOptions options;
    options.username = "carol";
    options.issue_time = 1000;
    options.duration = 60;
    // A client entry supplied by the caller, used below to see how it is combined with the entry
    // that minting adds by itself.
    options.resource_access = Json::parse(R"({"client:orx:service:asset": {"roles": ["r"]}})");
    Json claims = jwt::decode_unverified(create_token(options, config));
    std::vector<std::string> keys;
    for (const auto& [k, v] : claims.items())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"exp", "iat", "iss", "aud", "azp", "scope", "typ",
                                              "preferred_username", "groups", "realm_access", "sub",
                                              "orx_id", "rand", "resource_access"}));
    // No audience was set in the options, and create_token writes an empty list for it. Calling
    // create_rs256_token directly with the same options gives ["account"] instead, so the two
    // entry points are not interchangeable.
    EXPECT_EQ(claims["aud"], Json::array());
    EXPECT_EQ(claims["iss"], kIssuer);
    EXPECT_EQ(claims["azp"], "client:orx:user_agent:web");
    // The web client's entry comes first and holds the user role, as is_admin was left unset. The
    // caller's entry follows it unchanged.
    EXPECT_EQ(claims["resource_access"].dump(),
              R"({"client:orx:user_agent:web":{"roles":["client_role:orx:web:user"]},)"
              R"("client:orx:service:asset":{"roles":["r"]}})");
    EXPECT_EQ(jwt::decode_unverified(create_rs256_token(options, config))["aud"],
              Json::array({"account"}));

    // The options are reused, so the caller's resource_access is still in place. A service gets no
    // web client entry, and its mark is the last role in the realm list.
    options.is_service = true;
    Json service = jwt::decode_unverified(create_token(options, config));
    EXPECT_FALSE(service["resource_access"].contains("client:orx:user_agent:web"));
    EXPECT_EQ(service["realm_access"]["roles"].back(), "realm_role:orx:service_account");
}

TEST(TokenMinting, HeaderTokenIgnoresTheCaseOfBearer) {
    EXPECT_EQ(get_token_from_header("Bearer abc.def.ghi"), "abc.def.ghi");
    // A run of spaces after the scheme and blanks or tabs at the end are not part of the token. A
    // different scheme is an error, not an empty result.
    EXPECT_EQ(get_token_from_header("bearer   abc.def.ghi \t"), "abc.def.ghi");
    EXPECT_THROW(get_token_from_header("Basic xyz"), std::invalid_argument);
}

// One row of the authorization table: the token to mint, the arguments for authorize and the
// expected answer. The name is printed on failure, since the rows share one assertion.
struct AuthorizeCase {
    const char* name;
    bool keycloak;
    TokenOptions token;
    std::vector<UserRole> user_roles;
    std::vector<ClientRole> client_roles;
    // Empty means that authorize is called without a resource, and then a client role cannot be
    // matched in Keycloak mode.
    std::optional<std::string> resource;
    bool expected;
};

TEST(Authorize, RoleChecksOfBothModes) {
    auto opts = [](bool admin, bool service, Json resource_access = Json::object()) {
        TokenOptions o;
        o.username = "u";
        o.is_admin = admin;
        o.is_service = service;
        o.resource_access = std::move(resource_access);
        // The audience is the same in each row, so a row tests another audience by changing the
        // resource it asks for, not the token.
        o.audience = Json::array({"client:orx:service:asset"});
        return o;
    };
    const Json asset_view =
        Json::parse(R"({"client:orx:service:asset": {"roles": ["client_role:orx:asset:view"]}})");
    const std::string asset = "client:orx:service:asset";
    // Rows are best read in pairs that differ in one field. With no roles requested, a legacy
    // service is let in but a legacy user is not. Asking for Admin admits a legacy service but not
    // a Keycloak one, which needs a client role plus the matching resource. The last row asks for
    // a resource that is neither in the audience nor a key of resource_access.
    const AuthorizeCase cases[] = {
        {"legacy user as User", false, opts(false, false), {UserRole::User}, {}, {}, true},
        {"legacy user as Admin", false, opts(false, false), {UserRole::Admin}, {}, {}, false},
        {"legacy user as Admin or User",
         false,
         opts(false, false),
         {UserRole::Admin, UserRole::User},
         {},
         {},
         true},
        {"legacy admin as Admin", false, opts(true, false), {UserRole::Admin}, {}, {}, true},
        {"legacy service as Admin", false, opts(false, true), {UserRole::Admin}, {}, {}, true},
        {"legacy service without roles", false, opts(false, true), {}, {}, {}, true},
        {"legacy user without roles", false, opts(false, false), {}, {}, {}, false},
        {"kc admin as Admin", true, opts(true, false), {UserRole::Admin}, {}, {}, true},
        {"kc user as Admin", true, opts(false, false), {UserRole::Admin}, {}, {}, false},
        {"kc user as User", true, opts(false, false), {UserRole::User}, {}, {}, true},
        {"kc role Service does not exist",
         true,
         opts(true, false),
         {UserRole::Service},
         {},
         {},
         false},
        {"kc service has no end-user role",
         true,
         opts(false, true),
         {UserRole::Admin},
         {},
         {},
         false},
        {"kc client role with resource",
         true,
         opts(false, true, asset_view),
         {},
         {ClientRole::ASSET_VIEW},
         asset,
         true},
        {"kc client role without resource",
         true,
         opts(false, true, asset_view),
         {},
         {ClientRole::ASSET_VIEW},
         {},
         false},
        {"kc other client role",
         true,
         opts(false, true, asset_view),
         {},
         {ClientRole::ASSET_MANAGE},
         asset,
         false},
        {"kc wrong audience",
         true,
         opts(false, true, asset_view),
         {},
         {ClientRole::ASSET_VIEW},
         std::string("client:orx:service:model"),
         false},
    };
    for (const auto& c : cases) {
        // One object both mints and checks, so key and issuer agree and the outcome depends on the
        // row's roles and resource.
        Authenticator auth(c.keycloak ? keycloak_config() : legacy_config());
        std::string token = auth.create_token(c.token);
        EXPECT_EQ(auth.authorize(token, c.user_roles, c.client_roles, c.resource), c.expected)
            << c.name;
        // The decoded claims give the same answer as the token text.
        if (c.resource != std::optional<std::string>("client:orx:service:model")) {
            // The wrong-audience row skips this branch, so nothing is asserted about audiences
            // when the claims arrive already decoded. Rows without a resource do run it, because
            // an empty optional differs from one that holds a value.
            EXPECT_EQ(auth.authorize(jwt::decode_unverified(token), c.user_roles, c.client_roles,
                                     c.resource),
                      c.expected)
                << c.name << " (claims)";
        }
    }
}

TEST(Authorize, AnInvalidTokenIsRefusedNotRaised) {
    Authenticator legacy(legacy_config());
    // The explicit std::string selects the overload that takes token text and not the one that
    // takes claims.
    EXPECT_FALSE(legacy.authorize(std::string("not.a.token"), {UserRole::User}));
    Authenticator kc(keycloak_config());
    // A well-formed token signed in the other mode also gives a plain false, so callers need no
    // handler for a mode mismatch.
    EXPECT_FALSE(kc.authorize(test::fixture("jwt/hs256_legacy.jwt"), {UserRole::User}));
    // Claims passed in directly can be malformed too. Here "resource_access" is a number where an
    // object is needed, and the answer is again false and not an exception.
    EXPECT_FALSE(kc.authorize(Json::parse(R"({"resource_access": 5})"), {UserRole::Admin},
                              {ClientRole::ASSET_VIEW}, std::string("x")));
}

}  // namespace
}  // namespace orx::utils
