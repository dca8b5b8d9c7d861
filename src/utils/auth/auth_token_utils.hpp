// Token minting (legacy HS256 tokens and identity-server-shaped RS256 tokens), the token of an
// Authorization header, and claims loaded as the record of the configured kind.
// Stateless apart from the process-wide AuthConfig; safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "utils/auth/auth_config.hpp"
#include "utils/auth/auth_token.hpp"

namespace orx::utils {

// The arguments of the minting functions; absent ones take the configuration's defaults.
struct TokenOptions {
    std::string username;
    bool is_admin = false;
    std::optional<std::int64_t> issue_time;  // seconds since the epoch; now when absent
    std::optional<std::int64_t> duration;    // seconds; JWT_TOKEN_EXPIRY_SECONDS when absent
    // HS256: the secret (JWT_SECRET when absent). RS256: the PEM private key
    // (KEYCLOAK_PRIVATE_KEY when absent).
    std::optional<std::string> jwt_secret;
    bool is_service = false;
    Json groups = Json::array();
    // "aud": a text or a list; create_token: [] when absent; create_rs256_token:
    // [KEYCLOAK_AUDIENCE] when absent.
    std::optional<Json> audience;
    std::string user_id;  // "sub" of legacy tokens, "orx_id" of identity-server tokens
    std::string issuer;   // the configuration's issuer when empty
    std::string sub;
    std::optional<std::string> azp;  // KEYCLOAK_WEB_CLIENT_ID when absent
    Json resource_access = Json::object();
    std::string scope = "profile email openid";
};

// Identity-server mode on (config.KEYCLOAK_ENABLED): create_rs256_token; else
// create_hs256_token. Throws jwt::InvalidKeyError when the secret or key is absent or unusable.
std::string create_token(const TokenOptions& options,
                         const AuthConfig& config = AuthConfig::process());
std::string create_hs256_token(const TokenOptions& options,
                               const AuthConfig& config = AuthConfig::process());
std::string create_rs256_token(const TokenOptions& options,
                               const AuthConfig& config = AuthConfig::process());

// The token of an Authorization header: the text after the first "earer", trimmed, so that
// "Bearer x" and "bearer x" both give "x". Throws std::invalid_argument without "earer".
std::string get_token_from_header(std::string_view auth_header);

// The claims as AuthTokenKeycloak when identity-server mode is on, else as AuthToken.
// Throws ValidationError.
std::unique_ptr<AuthTokenBaseFields> get_auth_token(
    const Json& claims, const AuthConfig& config = AuthConfig::process());

}  // namespace orx::utils
