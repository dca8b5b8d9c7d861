/*
 * Obtains the service's own token and verifies and authorizes the tokens of callers.
 * KEYCLOAK_ENABLED splits each of these paths: the service token is requested from the identity
 * server or signed locally, and the verification key comes from the published key set or from
 * JWT_SECRET. authorize decodes a token given as text and then compares the claims with the
 * accepted roles. Two pieces of state are shared between threads: cache_ holds the service token
 * under cache_mutex_, and the key with its key set sits under key_mutex_.
 */
#include "utils/auth/authenticator.hpp"

#include <cmath>
#include <cstdlib>

#include "common/logging.hpp"
#include "common/text/json_reader.hpp"

namespace orx::utils {
namespace {

logging::Logger logger() {
    return logging::get("utils.authenticator");
}

http::RetryPolicy identity_server_retry_policy() {
    http::RetryPolicy policy;
    policy.total = 10;
    policy.backoff_factor = 0.3;
    policy.status_forcelist = {408, 500, 502, 503, 504};
    // The token request is a POST, so it is retried only if the policy names that method.
    policy.allowed_methods.insert("POST");
    return policy;
}

constexpr std::chrono::seconds kIdentityServerTimeout{30};

bool contains(const Json& list, std::string_view value) {
    for (const auto& item : list) {
        if (item.is_string() && item.get_ref<const std::string&>() == value)
            return true;
    }
    return false;
}

}  // namespace

// Seams left empty fall back to the system clock and the process environment. The arguments are
// moved from, so the body has to read config_ and not config.
Authenticator::Authenticator(AuthConfig config, std::optional<std::string> auth_token,
                             AuthenticatorSeams seams)
    : config_(std::move(config)),
      auth_token_(std::move(auth_token)),
      clock_(seams.clock ? std::move(seams.clock)
                         : [] { return std::chrono::system_clock::now(); }),
      env_(seams.env ? std::move(seams.env) : EnvLookup([](const std::string& name) {
          const char* value = std::getenv(name.c_str());
          return value ? std::optional<std::string>(value) : std::nullopt;
      })),
      session_(identity_server_retry_policy(), std::move(seams.sleeper)) {
    if (config_.KEYCLOAK_ENABLED && config_.KEYCLOAK_PUBLIC_KEY &&
        !config_.KEYCLOAK_PUBLIC_KEY->empty()) {
        // A configured public key fills the slot that verification_key would otherwise fill by a
        // request. No key set is then fetched, and key_for gives this one key for every token.
        verification_key_ = config_.KEYCLOAK_PUBLIC_KEY;
    }
}

double Authenticator::now_seconds() const {
    return std::chrono::duration<double>(now().time_since_epoch()).count();
}

bool Authenticator::not_expired(std::optional<double> expires_at,
                                std::chrono::seconds leeway) const {
    // Strictly more than the leeway has to remain. With a leeway of 60 and an expiry of 1000, the
    // token is usable at 939 and no longer at 940. An absent expiry counts as expired.
    return expires_at && *expires_at - now_seconds() > static_cast<double>(leeway.count());
}

std::string Authenticator::service_token() {
    // Held during the request or signing too, so threads that arrive meanwhile wait and then find
    // the new token in the cache instead of asking for their own.
    RecursiveMutexLock lock(cache_mutex_);
    if (!config_.KEYCLOAK_ENABLED)
        return legacy_service_token();
    auto expires_at = cache_.find("expires_at");
    if (expires_at != cache_.end() && expires_at->is_number() &&
        not_expired(expires_at->get<double>(), kServiceTokenLeeway)) {
        return cache_["access_token"].get<std::string>();
    }
    return request_client_credentials_token();
}

std::string Authenticator::request_client_credentials_token() {
    http::Response response =
        session_.post_form(config_.KEYCLOAK_TOKEN_URL,
                           {{"client_id", config_.KEYCLOAK_CLIENT_ID.value_or("")},
                            {"client_secret", config_.KEYCLOAK_CLIENT_SECRET.value_or("")},
                            {"grant_type", "client_credentials"}},
                           {}, kIdentityServerTimeout);
    response.raise_for_status();
    Json answer;
    try {
        answer = response.json();
    } catch (const json_reader::JsonReadError&) {
        throw IdentityServerAnswerError("The token endpoint's answer is not JSON");
    }
    if (!answer.is_object())
        throw IdentityServerAnswerError("The token endpoint's answer is not a JSON object");
    auto token = answer.find("access_token");
    if (token == answer.end() || !token->is_string()) {
        throw IdentityServerAnswerError("The token endpoint's answer has no \"access_token\"");
    }
    auto expires_in = answer.find("expires_in");
    if (expires_in == answer.end() || !expires_in->is_number()) {
        throw IdentityServerAnswerError("The token endpoint's answer has no \"expires_in\"");
    }
    // The answer gives a duration, while the cache check needs a point in time: at 1000.4 with
    // expires_in 300 this stores 1300.
    answer["expires_at"] =
        static_cast<std::int64_t>(std::llround(now_seconds() + expires_in->get<double>()));
    // Replaced only after every check has passed, so a failed request leaves the earlier entry as
    // it was.
    cache_ = std::move(answer);
    return cache_["access_token"].get<std::string>();
}

std::string Authenticator::legacy_service_token() {
    // A token handed to the constructor wins over everything else and is returned without an
    // expiry check.
    if (auth_token_)
        return *auth_token_;
    auto expires_at = cache_.find("expires_at");
    if (expires_at != cache_.end() && expires_at->is_number() &&
        not_expired(expires_at->get<double>(), kServiceTokenLeeway)) {
        return cache_["access_token"].get<std::string>();
    }
    // Verified before use. A token that is still valid but inside the leeway, or that has no
    // numeric "exp", falls through to signing a new one.
    if (auto from_env = env_("SERVICE_TOKEN")) {
        try {
            Json claims = decode_token(*from_env);
            auto exp = claims.find("exp");
            if (exp != claims.end() && exp->is_number() &&
                not_expired(exp->get<double>(), kServiceTokenLeeway)) {
                cache_ = Json{{"access_token", *from_env}, {"expires_at", *exp}};
                return *from_env;
            }
        } catch (const jwt::ExpiredSignatureError&) {
            LOG_DEBUG(logger(), "Expired service token. Signing new one.");
        } catch (const std::exception& e) {
            LOG_EXCEPTION_AT(logger(), spdlog::level::err, e,
                             "Invalid or malformed service token: {}", e.what());
            throw;
        }
    }
    TokenOptions options;
    options.username = "service";
    options.is_admin = true;
    options.is_service = true;
    // The member function, not the free one of the same name, so config_ and this object's clock
    // apply. Decoding the result at once yields the "exp" for the cache and proves that the token
    // verifies with the current key.
    std::string token = create_token(options);
    Json claims = decode_token(token);
    cache_ = Json{{"access_token", token}, {"expires_at", claims.at("exp")}};
    return token;
}

std::string Authenticator::verification_key() {
    {
        // Released before the request, so a slow identity server does not block threads that need
        // the mutex. Two threads that both find no key may both fetch one; the later result then
        // replaces the earlier.
        MutexLock lock(key_mutex_);
        if (verification_key_)
            return *verification_key_;
    }
    std::string key;
    std::optional<jwt::KeySet> set;
    if (!config_.KEYCLOAK_ENABLED) {
        if (!config_.JWT_SECRET || config_.JWT_SECRET->empty()) {
            throw jwt::InvalidKeyError("JWT_SECRET is not set");
        }
        key = *config_.JWT_SECRET;
    } else {
        try {
            http::Response response =
                session_.get(config_.KEYCLOAK_CERT_URL, {}, kIdentityServerTimeout);
            response.raise_for_status();
            Json key_set;
            try {
                key_set = response.json();
            } catch (const json_reader::JsonReadError&) {
                throw IdentityServerAnswerError("The key set is not JSON");
            }
            if (!key_set.is_object() || !key_set.contains("keys") || !key_set["keys"].is_array() ||
                key_set["keys"].empty()) {
                throw IdentityServerAnswerError("The key set holds no keys");
            }
            // The first key becomes this method's answer, while the whole set is kept so that
            // key_for can choose by token.
            key = parse_rsa_key(key_set["keys"][0]);
            set.emplace(key_set);
        } catch (const std::exception& e) {
            LOG_EXCEPTION_AT(logger(), spdlog::level::err, e, "Failed to get Keycloak public key");
            throw;
        }
    }
    // Key and set are stored under one lock, so key_for sees them together. After an exception
    // nothing is stored, and the next call tries again.
    MutexLock lock(key_mutex_);
    verification_key_ = key;
    key_set_ = std::move(set);
    return key;
}

std::string Authenticator::key_for(const std::string& token) {
    // Called before the lock is taken, because verification_key locks key_mutex_ itself. The call
    // also fills key_set_ when it has to fetch, so it cannot be skipped.
    std::string key = verification_key();
    MutexLock lock(key_mutex_);
    return key_set_ ? key_set_->key_for(token) : key;
}

std::string Authenticator::parse_rsa_key(const Json& jwk) {
    return jwt::rsa_public_key_pem_from_jwk(jwk);
}

Json Authenticator::decode_token(const std::string& token, const std::string& secret_or_public_key,
                                 const std::optional<std::string>& issuer,
                                 const std::optional<std::vector<std::string>>& audience) {
    LOG_DEBUG(logger(), "Verifying token");
    try {
        // An empty secret_or_public_key means the object's own key. The configuration, not the
        // token, decides the algorithm, and audience is used only for RS256.
        const std::string key =
            secret_or_public_key.empty() ? key_for(token) : secret_or_public_key;
        if (config_.KEYCLOAK_ENABLED) {
            return decode_rs256_token(token, key, issuer.value_or(""), audience);
        }
        return decode_hs256_token(token, key, issuer.value_or(""));
    } catch (const std::exception& e) {
        LOG_EXCEPTION_AT(logger(), spdlog::level::warn, e, "Token verification failed: {}",
                         e.what());
        // Rethrows the original exception, whose type legacy_service_token needs to recognise an
        // expired token.
        throw;
    }
}

Json Authenticator::decode_hs256_token(const std::string& token, const std::string& jwt_secret,
                                       const std::string& issuer) const {
    jwt::VerifyOptions options;
    options.issuer = issuer.empty() ? config_.JWT_ISSUER : issuer;
    // Takes the time from now(), as minting and the cache checks do, so that one clock decides
    // them all.
    options.now = now();
    const std::string secret = jwt_secret.empty() ? config_.JWT_SECRET.value_or("") : jwt_secret;
    return jwt::decode(token, jwt::Algorithm::HS256, secret, options);
}

Json Authenticator::decode_rs256_token(
    const std::string& token, const std::string& public_key, const std::string& issuer,
    const std::optional<std::vector<std::string>>& audience) const {
    jwt::VerifyOptions options;
    options.issuer = issuer.empty() ? config_.KEYCLOAK_JWT_ISSUER : issuer;
    options.audience = audience;
    options.now = now();
    const std::string key =
        public_key.empty() ? config_.KEYCLOAK_PUBLIC_KEY.value_or("") : public_key;
    return jwt::decode(token, jwt::Algorithm::RS256, key, options);
}

std::string Authenticator::create_token(TokenOptions options) const {
    if (!options.issue_time) {
        // Set here because the minting functions would otherwise read the system clock and pass
        // over a clock given in the seams.
        options.issue_time =
            std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
    }
    if (!options.duration)
        options.duration = config_.JWT_TOKEN_EXPIRY_SECONDS;
    if (config_.KEYCLOAK_ENABLED) {
        // Absent values become empty texts, so the defaults of create_rs256_token,
        // KEYCLOAK_AUDIENCE and KEYCLOAK_WEB_CLIENT_ID, do not apply. The free create_token
        // differs: it mints an empty list as "aud".
        if (!options.audience)
            options.audience = "";
        if (!options.azp)
            options.azp = "";
        return create_rs256_token(options, config_);
    }
    return create_hs256_token(options, config_);
}

bool Authenticator::authorize(const TokenOrClaims& token, const std::vector<UserRole>& user_roles,
                              const std::vector<ClientRole>& kc_roles,
                              const std::optional<std::string>& resource) {
    // Legacy mode ignores kc_roles and resource.
    if (config_.KEYCLOAK_ENABLED)
        return keycloak_authorize(token, user_roles, kc_roles, resource);
    return orx_authorize(token, user_roles);
}

bool Authenticator::keycloak_authorize(const TokenOrClaims& token,
                                       const std::vector<UserRole>& user_roles,
                                       const std::vector<ClientRole>& kc_roles,
                                       const std::optional<std::string>& resource) {
    Json claims;
    if (const auto* text = std::get_if<std::string>(&token)) {
        try {
            std::optional<std::vector<std::string>> audience;
            // With a resource, the token also has to be meant for it: the resource is the expected
            // audience as well as the key for the client roles below.
            if (resource)
                audience = std::vector<std::string>{*resource};
            claims = decode_token(*text, "", std::nullopt, audience);
        } catch (const std::exception& e) {
            LOG_EXCEPTION_AT(logger(), spdlog::level::err, e, "Invalid token error: {}", e.what());
            return false;
        }
    } else {
        // Claims given as JSON are used as they stand, with no check of signature or expiry, so
        // the caller has to have decoded them from a token already.
        claims = std::get<Json>(token);
    }
    // One held role from either list is enough; with both lists empty the answer is false. A
    // service account gets no shortcut here, unlike in orx_authorize.
    for (UserRole role : user_roles) {
        try {
            if (keycloak_authorize_user(claims, std::string(enum_name(role)),
                                        config_.KEYCLOAK_WEB_CLIENT_ID)) {
                return true;
            }
        } catch (const std::exception&) {
            // A role the token does not hold in any form counts as not held.
        }
    }
    for (ClientRole role : kc_roles) {
        try {
            // Without a resource there is no entry to search, so client roles cannot grant
            // anything.
            if (resource &&
                keycloak_resource_access(claims, std::string(enum_value(role)), *resource)) {
                return true;
            }
        } catch (const std::exception&) {
        }
    }
    return false;
}

bool Authenticator::orx_authorize(const TokenOrClaims& token,
                                  const std::vector<UserRole>& user_roles) {
    Json claims;
    if (const auto* text = std::get_if<std::string>(&token)) {
        try {
            claims = decode_token(*text);
        } catch (const std::exception& e) {
            LOG_EXCEPTION_AT(logger(), spdlog::level::err, e, "Invalid token error: {}", e.what());
            return false;
        }
    } else {
        claims = std::get<Json>(token);
    }
    if (!claims.is_object())
        return false;
    auto user = claims.find("user");
    if (user == claims.end() || !user->is_object() || user->empty())
        return false;
    // A service token passes whatever roles are asked for, even when user_roles is empty.
    if (auto is_service = user->find("is_service");
        is_service != user->end() && is_service->is_boolean() && is_service->get<bool>()) {
        return true;
    }
    // Roles have no ranking: a token with "Admin" fails when only UserRole::User is listed.
    for (UserRole role : user_roles) {
        try {
            if (orx_user_authorize(claims, std::string(enum_name(role))))
                return true;
        } catch (const std::exception&) {
        }
    }
    return false;
}

bool keycloak_authorize_user(const Json& claims, const std::string& role_name,
                             const std::string& web_client_id) {
    auto role = enum_from_name<KeycloakRole>(role_name);
    if (!role)
        throw std::invalid_argument("No identity-server role named " + role_name);
    // at throws when the claim, the client or "roles" is missing, so absence shows as an exception
    // and only a present list without the role gives false. keycloak_authorize turns both into a
    // refusal; other callers have to catch.
    return contains(claims.at("resource_access").at(web_client_id).at("roles"), enum_value(*role));
}

bool keycloak_resource_access(const Json& claims, const std::string& role,
                              const std::string& resource) {
    return contains(claims.at("resource_access").at(resource).at("roles"), role);
}

bool orx_user_authorize(const Json& claims, const std::string& role_name) {
    auto role = enum_from_name<UserRole>(role_name);
    if (!role)
        throw std::invalid_argument("No user role named " + role_name);
    // A missing role throws, while one that is not a text gives false.
    const Json& held = claims.at("user").at("role");
    return held.is_string() && held.get_ref<const std::string&>() == enum_value(*role);
}

}  // namespace orx::utils
