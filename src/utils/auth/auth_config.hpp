// Settings of the authentication library. The process-wide defaults are read from the
// environment once, on first use; an AuthConfig object starts from them and takes overrides.
// No secret has a built-in value: JWT_SECRET and the keys come from the environment or an
// override only. The process-wide object is immutable once built and safe from any thread; an
// AuthConfig object is a value.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace orx::utils {

// A configuration that cannot be built (a token URL without "/realms/", a value of the wrong
// type). Its text never holds a secret.
struct AuthConfigError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using AuthSetting = std::variant<bool, std::int64_t, std::string>;
using AuthOverrides = std::vector<std::pair<std::string, AuthSetting>>;
// Reads one environment variable; nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

inline constexpr const char* kDefaultJwtIssuer = "vexlo.com";
inline constexpr const char* kDefaultKeycloakBaseUrl = "http://keycloak/auth/";

class AuthConfig {
  public:
    // The process-wide defaults (built from the real environment on first use).
    static const AuthConfig& process();
    // Defaults built from the given environment.
    static AuthConfig from_environment(const EnvLookup& env);

    // The process-wide defaults with the overrides applied.
    explicit AuthConfig(const AuthOverrides& overrides = {});
    // The given defaults with the overrides applied. A non-empty KEYCLOAK_TOKEN_URL or
    // KEYCLOAK_BASE_URL among them re-derives the identity-server URLs (parse_urls).
    AuthConfig(const AuthConfig& defaults, const AuthOverrides& overrides);

    // Derives base, realm, issuer, OIDC, token and certs URLs from a token URL (split at the
    // first "/realms/") or, without one, from a base URL and KEYCLOAK_REALM.
    // Throws AuthConfigError when the token URL has no "/realms/" or is not a URL.
    void parse_urls(const std::string& token_url, const std::string& base_url);

    // A setting that is not one of the named members below, set through an override.
    std::optional<AuthSetting> extra(const std::string& name) const;

    bool KEYCLOAK_ENABLED = true;
    std::int64_t JWT_TOKEN_EXPIRY_SECONDS = 31536000;
    std::string JWT_ISSUER = kDefaultJwtIssuer;
    std::optional<std::string> JWT_SECRET;
    std::string KEYCLOAK_TOKEN_URL;
    std::string KEYCLOAK_BASE_URL;
    std::optional<std::string> KEYCLOAK_REALM;
    std::string KEYCLOAK_JWT_ISSUER;
    std::string KEYCLOAK_OIDC_URL;
    std::string KEYCLOAK_CERT_URL;
    std::string KEYCLOAK_WEB_CLIENT_ID = "client:orx:user_agent:web";
    std::optional<std::string> KEYCLOAK_CLIENT_ID;
    std::optional<std::string> KEYCLOAK_CLIENT_SECRET;
    std::string KEYCLOAK_CLIENT_REGISTRAR_CLIENT_ID = "client:orx:s2s:agent_registrar";
    std::optional<std::string> KEYCLOAK_CLIENT_REGISTRAR_CLIENT_SECRET;
    std::string KEYCLOAK_AUDIENCE = "account";
    std::optional<std::string> KEYCLOAK_PUBLIC_KEY;
    std::optional<std::string> KEYCLOAK_PRIVATE_KEY;
    std::optional<std::string> KEYCLOAK_REDIRECT_URL;

  private:
    struct Uninitialised {};
    explicit AuthConfig(Uninitialised) {}
    void set(const std::string& name, const AuthSetting& value);

    std::map<std::string, AuthSetting> extra_;
};

}  // namespace orx::utils
