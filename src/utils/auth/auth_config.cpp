/*
 * Builds the authentication settings in two stages. from_environment turns environment variables
 * into a set of defaults, deriving the identity-server URLs from a token URL or else from a base
 * URL and realm; process() keeps one such set for the whole process. The overriding constructor
 * copies a set, stores each override through set(), then has parse_urls derive the URLs again if a
 * token or base URL was among them. The environment path cuts its URLs as plain text, whereas
 * parse_urls passes them through the URL parser and throws when that fails.
 */
#include "utils/auth/auth_config.hpp"

#include "common/http/url.hpp"

#include <charconv>
#include <cstdlib>
#include <memory>

namespace orx::utils {
namespace {

// Inner slashes stay: "/a/b/" gives "a/b". Text made only of slashes, or empty text, gives "".
std::string strip_slashes(const std::string& text) {
    size_t start = text.find_first_not_of('/');
    if (start == std::string::npos)
        return "";
    size_t end = text.find_last_not_of('/');
    return text.substr(start, end - start + 1);
}

std::string strip_trailing_slashes(std::string text) {
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    return text;
}

// The URL as libcurl's URL parser writes it back.
std::string reserialise_url(const std::string& text, const char* what) {
    const auto parsed = url::Url::try_parse(text);
    if (!parsed)
        throw AuthConfigError(std::string("Invalid ") + what + ": " + text);
    return parsed->str();
}

// Without the marker the whole text comes back, so a missing part is not an error here.
std::string before_first(const std::string& text, const std::string& marker) {
    auto pos = text.find(marker);
    return pos == std::string::npos ? text : text.substr(0, pos);
}

// The variant must hold exactly T; an integer is not converted to bool. The message names the
// setting but not its value, which may be a secret. The reference points into the variant, so it
// must not outlive it.
template <class T>
const T& expect(const std::string& name, const AuthSetting& value) {
    if (const T* v = std::get_if<T>(&value))
        return *v;
    throw AuthConfigError("Setting " + name + " has a value of the wrong type");
}

}  // namespace

const AuthConfig& AuthConfig::process() {
    // Initialisation runs once even with concurrent first callers. If from_environment throws, the
    // object stays unbuilt and the next call tries again.
    static const AuthConfig config = from_environment([](const std::string& name) {
        const char* value = std::getenv(name.c_str());
        return value ? std::optional<std::string>(value) : std::nullopt;
    });
    return config;
}

AuthConfig AuthConfig::from_environment(const EnvLookup& env) {
    // The tag constructor applies only the member initialisers. The default constructor would call
    // process(), which may be running this very function.
    AuthConfig c{Uninitialised{}};
    // Unset counts as enabled; when set, only the exact text "1" enables, so "true" disables.
    c.KEYCLOAK_ENABLED = env("KEYCLOAK_ENABLED").value_or("1") == "1";
    if (auto expiry = env("JWT_TOKEN_EXPIRY_SECONDS")) {
        std::int64_t seconds = 0;
        auto [end, error] =
            std::from_chars(expiry->data(), expiry->data() + expiry->size(), seconds);
        // from_chars stops at the first character it cannot use, so the end check is what rejects
        // "60s". Empty and out-of-range text set the error code.
        if (error != std::errc() || end != expiry->data() + expiry->size()) {
            throw AuthConfigError("JWT_TOKEN_EXPIRY_SECONDS is not an integer");
        }
        c.JWT_TOKEN_EXPIRY_SECONDS = seconds;
    }
    c.JWT_ISSUER = env("JWT_ISSUER").value_or(kDefaultJwtIssuer);
    c.JWT_SECRET = env("JWT_SECRET");
    c.KEYCLOAK_REALM = env("KEYCLOAK_REALM");
    std::string oidc;
    if (auto token_url = env("KEYCLOAK_TOKEN_URL")) {
        // For "H/realms/r1/protocol/openid-connect/token" the base is "H", the issuer
        // "H/realms/r1" and the OIDC URL "H/realms/r1/protocol/openid-connect". KEYCLOAK_REALM
        // keeps its own variable's value.
        c.KEYCLOAK_BASE_URL = before_first(*token_url, "/realms");
        c.KEYCLOAK_JWT_ISSUER = before_first(*token_url, "/protocol");
        oidc = before_first(*token_url, "/token");
    } else {
        // The slashes go before the issuer is composed, so that a base ending in "/" does not
        // give an issuer with "//realms".
        c.KEYCLOAK_BASE_URL =
            strip_slashes(env("KEYCLOAK_BASE_URL").value_or(kDefaultKeycloakBaseUrl));
        // An explicit issuer wins over the composed one, and the OIDC, token and certs URLs then
        // follow it.
        c.KEYCLOAK_JWT_ISSUER =
            env("KEYCLOAK_JWT_ISSUER")
                .value_or(c.KEYCLOAK_BASE_URL + "/realms/" + c.KEYCLOAK_REALM.value_or(""));
        oidc = c.KEYCLOAK_JWT_ISSUER + "/protocol/openid-connect";
    }
    c.KEYCLOAK_BASE_URL = strip_slashes(c.KEYCLOAK_BASE_URL);
    c.KEYCLOAK_OIDC_URL = oidc;
    c.KEYCLOAK_TOKEN_URL = oidc + "/token";
    c.KEYCLOAK_CERT_URL = oidc + "/certs";
    if (auto v = env("KEYCLOAK_WEB_CLIENT_ID"))
        c.KEYCLOAK_WEB_CLIENT_ID = *v;
    c.KEYCLOAK_CLIENT_ID = env("KEYCLOAK_CLIENT_ID");
    c.KEYCLOAK_CLIENT_SECRET = env("KEYCLOAK_CLIENT_SECRET");
    if (auto v = env("KEYCLOAK_CLIENT_REGISTRAR_CLIENT_ID"))
        c.KEYCLOAK_CLIENT_REGISTRAR_CLIENT_ID = *v;
    c.KEYCLOAK_CLIENT_REGISTRAR_CLIENT_SECRET = env("KEYCLOAK_CLIENT_REGISTRAR_CLIENT_SECRET");
    if (auto v = env("KEYCLOAK_AUDIENCE"))
        c.KEYCLOAK_AUDIENCE = *v;
    c.KEYCLOAK_PUBLIC_KEY = env("KEYCLOAK_PUBLIC_KEY");
    c.KEYCLOAK_PRIVATE_KEY = env("KEYCLOAK_PRIVATE_KEY");
    c.KEYCLOAK_REDIRECT_URL = env("KEYCLOAK_REDIRECT_URL");
    return c;
}

AuthConfig::AuthConfig(const AuthOverrides& overrides) : AuthConfig(process(), overrides) {}

AuthConfig::AuthConfig(const AuthConfig& defaults, const AuthOverrides& overrides)
    : AuthConfig(defaults) {
    std::string token_url, base_url;
    for (const auto& [name, value] : overrides) {
        set(name, value);
        if (name == "KEYCLOAK_TOKEN_URL")
            token_url = expect<std::string>(name, value);
        if (name == "KEYCLOAK_BASE_URL")
            base_url = expect<std::string>(name, value);
    }
    // Runs after the loop so that a realm override counts wherever it stands in the list. The
    // derived values replace issuer, OIDC and certs overrides given alongside.
    if (!token_url.empty() || !base_url.empty())
        parse_urls(token_url, base_url);
}

void AuthConfig::set(const std::string& name, const AuthSetting& value) {
    using S = std::string;
    // Deferred in a lambda so that the string check happens only in a branch that needs text; done
    // up front, it would throw for the bool and integer settings.
    auto text = [&]() -> const S& { return expect<S>(name, value); };
    if (name == "KEYCLOAK_ENABLED")
        KEYCLOAK_ENABLED = expect<bool>(name, value);
    else if (name == "JWT_TOKEN_EXPIRY_SECONDS")
        JWT_TOKEN_EXPIRY_SECONDS = expect<std::int64_t>(name, value);
    else if (name == "JWT_ISSUER")
        JWT_ISSUER = text();
    else if (name == "JWT_SECRET")
        JWT_SECRET = text();
    else if (name == "KEYCLOAK_TOKEN_URL")
        KEYCLOAK_TOKEN_URL = text();
    else if (name == "KEYCLOAK_BASE_URL")
        KEYCLOAK_BASE_URL = text();
    else if (name == "KEYCLOAK_REALM")
        KEYCLOAK_REALM = text();
    else if (name == "KEYCLOAK_JWT_ISSUER")
        KEYCLOAK_JWT_ISSUER = text();
    else if (name == "KEYCLOAK_OIDC_URL")
        KEYCLOAK_OIDC_URL = text();
    else if (name == "KEYCLOAK_CERT_URL")
        KEYCLOAK_CERT_URL = text();
    else if (name == "KEYCLOAK_WEB_CLIENT_ID")
        KEYCLOAK_WEB_CLIENT_ID = text();
    else if (name == "KEYCLOAK_CLIENT_ID")
        KEYCLOAK_CLIENT_ID = text();
    else if (name == "KEYCLOAK_CLIENT_SECRET")
        KEYCLOAK_CLIENT_SECRET = text();
    else if (name == "KEYCLOAK_CLIENT_REGISTRAR_CLIENT_ID")
        KEYCLOAK_CLIENT_REGISTRAR_CLIENT_ID = text();
    else if (name == "KEYCLOAK_CLIENT_REGISTRAR_CLIENT_SECRET")
        KEYCLOAK_CLIENT_REGISTRAR_CLIENT_SECRET = text();
    else if (name == "KEYCLOAK_AUDIENCE")
        KEYCLOAK_AUDIENCE = text();
    else if (name == "KEYCLOAK_PUBLIC_KEY")
        KEYCLOAK_PUBLIC_KEY = text();
    else if (name == "KEYCLOAK_PRIVATE_KEY")
        KEYCLOAK_PRIVATE_KEY = text();
    else if (name == "KEYCLOAK_REDIRECT_URL")
        KEYCLOAK_REDIRECT_URL = text();
    else
        extra_[name] = value;
}

std::optional<AuthSetting> AuthConfig::extra(const std::string& name) const {
    auto it = extra_.find(name);
    return it == extra_.end() ? std::nullopt : std::optional<AuthSetting>(it->second);
}

void AuthConfig::parse_urls(const std::string& token_url, const std::string& base_url) {
    std::string base = base_url;
    std::string realm = KEYCLOAK_REALM.value_or("");
    if (!token_url.empty()) {
        std::string url = reserialise_url(token_url, "token URL");
        auto split = url.find("/realms/");
        if (split == std::string::npos) {
            throw AuthConfigError("Token URL has no \"/realms/\" part: " + url);
        }
        base = url.substr(0, split);
        // 8 is the length of "/realms/": "H/realms/r1/protocol/x" gives base "H" and realm "r1".
        // This realm replaces the configured one.
        realm = before_first(url.substr(split + 8), "/protocol");
        KEYCLOAK_REALM = realm;
    }
    base = strip_slashes(base);
    KEYCLOAK_BASE_URL = base;
    // The parser writes a bare host with a trailing slash, which has to go before "/realms/" is
    // appended, or the issuer would contain "//realms".
    KEYCLOAK_JWT_ISSUER =
        strip_trailing_slashes(reserialise_url(base, "base URL")) + "/realms/" + realm;
    KEYCLOAK_OIDC_URL = KEYCLOAK_JWT_ISSUER + "/protocol/openid-connect";
    KEYCLOAK_TOKEN_URL = KEYCLOAK_OIDC_URL + "/token";
    KEYCLOAK_CERT_URL = KEYCLOAK_OIDC_URL + "/certs";
}

}  // namespace orx::utils
