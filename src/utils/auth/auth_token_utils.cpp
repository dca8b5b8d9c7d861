/*
 * Mints signed tokens and turns claims back into records. KEYCLOAK_ENABLED selects the kind in
 * both directions: HS256 with a "user" claim, or RS256 with realm and client roles. Options given
 * by the caller win over the configuration, and each token gets a random claim. Loading claims
 * only checks their fields; verifying the signature belongs to jwt::decode, which has to come
 * first.
 */
#include "utils/auth/auth_token_utils.hpp"

#include <chrono>
#include <random>
#include <stdexcept>

#include "utils/auth/auth_roles.hpp"
#include "utils/auth/auth_token_keycloak.hpp"
#include "utils/auth/jwt.hpp"

namespace orx::utils {
namespace {

// Makes two tokens minted in the same second differ.
std::int64_t random_claim() {
    // One engine per thread, each seeded by itself, so minting needs no lock.
    thread_local std::mt19937_64 engine{std::random_device{}()};
    // Both bounds are inclusive, hence the -1: the range is 0 to 99999999999999, small enough for
    // a JSON reader that keeps numbers as doubles to hold exactly.
    std::uniform_int_distribution<std::int64_t> distribution(0, 100000000000000LL - 1);
    return distribution(engine);
}

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::string create_token(const TokenOptions& options, const AuthConfig& config) {
    if (config.KEYCLOAK_ENABLED) {
        TokenOptions rs = options;
        // Set on a copy, because an absent audience would make create_rs256_token fall back to
        // KEYCLOAK_AUDIENCE.
        if (!rs.audience)
            rs.audience = Json::array();
        return create_rs256_token(rs, config);
    }
    return create_hs256_token(options, config);
}

std::string create_hs256_token(const TokenOptions& options, const AuthConfig& config) {
    // value_or looks only at presence: a jwt_secret given as empty text is not replaced by
    // JWT_SECRET and ends in the throw below.
    std::string secret = options.jwt_secret.value_or(config.JWT_SECRET.value_or(""));
    if (secret.empty())
        throw jwt::InvalidKeyError("No JWT_SECRET to sign legacy tokens with");
    std::int64_t iat = options.issue_time.value_or(now_seconds());
    Json claims = Json::object();
    // With an issue time of 1000 and a duration of 3600, exp is 4600.
    claims["exp"] = iat + options.duration.value_or(config.JWT_TOKEN_EXPIRY_SECONDS);
    claims["iat"] = iat;
    claims["sub"] = options.user_id;
    claims["iss"] = options.issuer.empty() ? config.JWT_ISSUER : options.issuer;
    Json user = Json::object();
    user["username"] = options.username;
    user["role"] = options.is_admin ? "Admin" : "User";
    user["is_service"] = options.is_service;
    claims["user"] = user;
    claims["groups"] = options.groups;
    claims["rand"] = random_claim();
    return jwt::encode(claims, jwt::Algorithm::HS256, secret);
}

std::string create_rs256_token(const TokenOptions& options, const AuthConfig& config) {
    std::string key = options.jwt_secret.value_or(config.KEYCLOAK_PRIVATE_KEY.value_or(""));
    if (key.empty())
        throw jwt::InvalidKeyError("No private key to sign tokens with");
    std::int64_t iat = options.issue_time.value_or(now_seconds());
    Json claims = Json::object();
    claims["exp"] = iat + options.duration.value_or(config.JWT_TOKEN_EXPIRY_SECONDS);
    claims["iat"] = iat;
    claims["iss"] = options.issuer.empty() ? config.KEYCLOAK_JWT_ISSUER : options.issuer;
    claims["aud"] = options.audience.value_or(Json::array({config.KEYCLOAK_AUDIENCE}));
    claims["azp"] = options.azp.value_or(config.KEYCLOAK_WEB_CLIENT_ID);
    claims["scope"] = options.scope;
    claims["typ"] = "Bearer";
    claims["preferred_username"] = options.username;
    claims["groups"] = options.groups;
    Json realm_roles = Json::array({"offline_access", "uma_authorization"});
    // A service account is marked by this realm role alone and gets no role under the web client,
    // so is_admin in the options has no effect for it.
    if (options.is_service)
        realm_roles.push_back(std::string(kServiceAccountRealmRole));
    claims["realm_access"] = Json{{"roles", realm_roles}};
    claims["sub"] = options.sub;
    claims["orx_id"] = options.user_id;
    claims["rand"] = random_claim();
    Json resource_access = Json::object();
    if (!options.is_service) {
        auto role = options.is_admin ? KeycloakRole::Admin : KeycloakRole::User;
        resource_access[config.KEYCLOAK_WEB_CLIENT_ID] =
            Json{{"roles", Json::array({std::string(enum_value(role))})}};
    }
    if (options.resource_access.is_object()) {
        for (const auto& [client, access] : options.resource_access.items()) {
            // Replaces the client's whole entry. An entry for the web client id therefore drops
            // the default role set above unless it lists that role again.
            resource_access[client] = access;
        }
    }
    claims["resource_access"] = resource_access;
    return jwt::encode(claims, jwt::Algorithm::RS256, key);
}

std::string get_token_from_header(std::string_view auth_header) {
    auto pos = auth_header.find("earer");
    if (pos == std::string_view::npos) {
        throw std::invalid_argument("The Authorization header holds no bearer token");
    }
    // 5 is the length of "earer". "Bearer  abc " is found at 1, the rest is "  abc ", start is 2
    // and end is 4, so 3 characters remain: "abc". Upper-case "BEARER" does not match and throws.
    std::string_view rest = auth_header.substr(pos + 5);
    const char* blanks = " \t\r\n\f\v";
    auto start = rest.find_first_not_of(blanks);
    // A header with nothing but blanks after the word gives an empty token, not an exception.
    if (start == std::string_view::npos)
        return {};
    auto end = rest.find_last_not_of(blanks);
    return std::string(rest.substr(start, end - start + 1));
}

std::unique_ptr<AuthTokenBaseFields> get_auth_token(const Json& claims, const AuthConfig& config) {
    if (config.KEYCLOAK_ENABLED) {
        return std::make_unique<AuthTokenKeycloak>(AuthTokenKeycloak::load(claims));
    }
    return std::make_unique<AuthToken>(AuthToken::load(claims));
}

}  // namespace orx::utils
