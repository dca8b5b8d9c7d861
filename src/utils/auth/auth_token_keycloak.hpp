// The claims of identity-server tokens as records (AuthTokenKeycloak with its AuthRealmAccess).
// Values; not shared between threads while they change.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "utils/auth/auth_config.hpp"
#include "utils/auth/auth_token.hpp"

namespace orx::utils {

// The "realm_access" claim.
class AuthRealmAccess : public Record<AuthRealmAccess> {
  public:
    std::vector<std::string> roles;

    // Holds KeycloakRole::Admin's value.
    bool is_admin() const;

    static const CustomSchema<AuthRealmAccess>& schema();
};

// "aud": a text or a list of texts.
struct AudienceField {
    using value_type = Json;
    static Json dump(const Json& value) { return value; }
    static Json load(const Json& value);
};

// "resource_access": client id -> {text -> list of texts}.
struct ResourceAccessField {
    using value_type = Json;
    static Json dump(const Json& value) { return value; }
    static Json load(const Json& value);
};

// "groups": a list of maps.
struct GroupsField {
    using value_type = Json;
    static Json dump(const Json& value) { return value; }
    static Json load(const Json& value);
};

class AuthTokenKeycloak : public Record<AuthTokenKeycloak, AuthTokenBaseFields> {
  public:
    Json aud;
    std::string preferred_username;
    std::optional<AuthRealmAccess> realm_access;
    Json resource_access = Json::object();
    Json groups = Json::array();

    std::string username() const override { return preferred_username; }
    // The service-account realm role is among the realm roles.
    bool is_service() const override;
    // KeycloakRole::Admin is among the roles under the web client id.
    bool has_admin_role(
        const std::string& web_client_id = AuthConfig::process().KEYCLOAK_WEB_CLIENT_ID) const;
    bool is_admin() const override { return has_admin_role() || is_service(); }
    bool is_user_or_admin() const override;

    static const CustomSchema<AuthTokenKeycloak>& schema();
};

}  // namespace orx::utils
