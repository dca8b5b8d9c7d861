// The one object through which a program gets its service token (client-credentials grant with
// a cache, or the legacy token) and verifies, decodes, mints and authorises tokens.
// Thread-safe: service_token() may be read from several threads at once; a recursive mutex
// guards the token cache so that one refresh serves every waiting reader. The verification key
// cache has its own mutex, held only to read or store the key (never during the fetch).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "common/async/mutex.hpp"
#include "common/async/sleeper.hpp"
#include "common/http/client.hpp"
#include "utils/auth/auth_config.hpp"
#include "utils/auth/auth_roles.hpp"
#include "utils/auth/auth_token_utils.hpp"
#include "utils/auth/jwt.hpp"

namespace orx::utils {

// The identity server answered the token or key-set request with a body this program cannot use
// (not JSON, no "access_token", no "expires_in", no "keys").
struct IdentityServerAnswerError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A token as text, or its already decoded claims.
using TokenOrClaims = std::variant<std::string, Json>;

// The replaceable parts of an Authenticator; empty members take the real ones.
struct AuthenticatorSeams {
    std::function<std::chrono::system_clock::time_point()> clock;
    // Serves the back-off waits of the identity-server requests.
    std::shared_ptr<Sleeper> sleeper;
    // Reads SERVICE_TOKEN.
    EnvLookup env;
};

class Authenticator {
  public:
    static constexpr std::chrono::seconds kServiceTokenLeeway{20};

    explicit Authenticator(AuthConfig config = AuthConfig(),
                           std::optional<std::string> auth_token = std::nullopt,
                           AuthenticatorSeams seams = {});

    // The current service token: identity-server mode, a cached client-credentials token while it
    // has more than 20 s left, else a new one; legacy mode, the legacy service token. Throws the
    // HTTP client's errors, IdentityServerAnswerError or jwt errors.
    std::string service_token();

    // The shared secret (legacy mode) or the RSA public key in PEM form (identity-server mode:
    // KEYCLOAK_PUBLIC_KEY, else the first key of the key set at KEYCLOAK_CERT_URL).
    std::string verification_key();

    // Verified claims; the algorithm follows the mode (RS256 or HS256). An empty key means
    // verification_key(), or, once the key set has been fetched, the key of the set whose id the
    // token's header names (a key id that is not in the set is refused). Throws the jwt error
    // that refused the token.
    Json decode_token(const std::string& token, const std::string& secret_or_public_key = "",
                      const std::optional<std::string>& issuer = std::nullopt,
                      const std::optional<std::vector<std::string>>& audience = std::nullopt);
    Json decode_hs256_token(const std::string& token, const std::string& jwt_secret = "",
                            const std::string& issuer = "") const;
    Json decode_rs256_token(
        const std::string& token, const std::string& public_key = "",
        const std::string& issuer = "",
        const std::optional<std::vector<std::string>>& audience = std::nullopt) const;

    // Mints a token of this object's mode from its configuration. Unlike the module's
    // create_token, an absent audience or azp is written as "".
    std::string create_token(TokenOptions options) const;

    // True when an expiry is present and lies more than the leeway in the future.
    bool not_expired(std::optional<double> expires_at,
                     std::chrono::seconds leeway = std::chrono::seconds{0}) const;

    // The RSA public key (PEM) of one JSON Web Key.
    static std::string parse_rsa_key(const Json& jwk);

    // True when the token carries one of the user roles or one of the client roles (identity-server
    // mode: keycloak_authorize; legacy mode: orx_authorize).
    bool authorize(const TokenOrClaims& token, const std::vector<UserRole>& user_roles = {},
                   const std::vector<ClientRole>& kc_roles = {},
                   const std::optional<std::string>& resource = std::nullopt);
    bool keycloak_authorize(const TokenOrClaims& token, const std::vector<UserRole>& user_roles,
                            const std::vector<ClientRole>& kc_roles,
                            const std::optional<std::string>& resource);
    bool orx_authorize(const TokenOrClaims& token, const std::vector<UserRole>& user_roles);

    const AuthConfig& config() const { return config_; }

  private:
    std::string legacy_service_token() REQUIRES(cache_mutex_);
    std::string request_client_credentials_token() REQUIRES(cache_mutex_);
    std::chrono::system_clock::time_point now() const { return clock_(); }
    double now_seconds() const;

    AuthConfig config_;
    std::optional<std::string> auth_token_;
    std::function<std::chrono::system_clock::time_point()> clock_;
    EnvLookup env_;
    http::Client session_;

    RecursiveMutex cache_mutex_;
    Json cache_ GUARDED_BY(cache_mutex_) = Json::object();

    // The key that verifies `token` when the caller names none.
    std::string key_for(const std::string& token);

    Mutex key_mutex_;
    std::optional<std::string> verification_key_ GUARDED_BY(key_mutex_);
    std::optional<jwt::KeySet> key_set_ GUARDED_BY(key_mutex_);  // the fetched set
};

// The KeycloakRole of that name ("Admin", "User") is among
// claims["resource_access"][web_client_id]["roles"]. Throws when a key is missing or the name is
// not a KeycloakRole.
bool keycloak_authorize_user(
    const Json& claims, const std::string& role_name,
    const std::string& web_client_id = AuthConfig::process().KEYCLOAK_WEB_CLIENT_ID);
// role is among claims["resource_access"][resource]["roles"]. Throws when a key is missing.
bool keycloak_resource_access(const Json& claims, const std::string& role,
                              const std::string& resource);
// The UserRole of that name has the value of claims["user"]["role"]. Throws when a key is
// missing or the name is not a UserRole.
bool orx_user_authorize(const Json& claims, const std::string& role_name);

}  // namespace orx::utils
