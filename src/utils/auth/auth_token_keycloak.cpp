/*
 * Checks the shape of identity-server claims while they are loaded and answers role questions
 * about them afterwards. The schema runs the three field types over "aud", "resource_access" and
 * "groups"; each returns the JSON unchanged or throws a FieldError. The role methods then search
 * two separate places: the realm roles for service accounts, and the roles under the web client id
 * for users and administrators.
 */
#include "utils/auth/auth_token_keycloak.hpp"

#include <algorithm>

#include "utils/auth/auth_roles.hpp"

namespace orx::utils {
namespace {

FieldError error(const char* message) {
    return FieldError{Json::array({message})};
}

bool holds(const std::vector<std::string>& roles, std::string_view role) {
    return std::find(roles.begin(), roles.end(), role) != roles.end();
}

// The roles under resource_access[client]["roles"]; none when either key is missing.
std::vector<std::string> client_roles(const Json& resource_access, const std::string& client) {
    std::vector<std::string> out;
    // On JSON that is not an object, find gives end(), so such a value yields no roles. These type
    // checks stay useful after the schema's, because the field is public and can be set without
    // load.
    auto c = resource_access.find(client);
    if (c == resource_access.end() || !c->is_object())
        return out;
    auto r = c->find("roles");
    if (r == c->end() || !r->is_array())
        return out;
    for (const auto& role : *r) {
        if (role.is_string())
            out.push_back(role.get<std::string>());
    }
    return out;
}

}  // namespace

bool AuthRealmAccess::is_admin() const {
    return holds(roles, enum_value(KeycloakRole::Admin));
}

const CustomSchema<AuthRealmAccess>& AuthRealmAccess::schema() {
    static const CustomSchema<AuthRealmAccess> schema({
        field("roles", &AuthRealmAccess::roles).required(),
    });
    return schema;
}

Json AudienceField::load(const Json& value) {
    if (value.is_string())
        return value;
    // all_of accepts an empty list, so the "aud": [] that the free create_token mints by default
    // loads.
    if (value.is_array() &&
        std::all_of(value.begin(), value.end(), [](const Json& v) { return v.is_string(); })) {
        return value;
    }
    throw error("Not a valid audience: a text or a list of texts.");
}

Json ResourceAccessField::load(const Json& value) {
    if (!value.is_object())
        throw error("Not a valid mapping type.");
    // Every key under a client has to hold a list of texts, not only "roles". {"web": {"roles":
    // []}} and {} pass; {"web": {"roles": "x"}} throws.
    for (const auto& [client, access] : value.items()) {
        if (!access.is_object())
            throw error("Not a valid mapping type.");
        for (const auto& [name, list] : access.items()) {
            if (!list.is_array() || !std::all_of(list.begin(), list.end(),
                                                 [](const Json& v) { return v.is_string(); })) {
                throw error("Not a valid list of texts.");
            }
        }
    }
    return value;
}

Json GroupsField::load(const Json& value) {
    if (!value.is_array() ||
        !std::all_of(value.begin(), value.end(), [](const Json& v) { return v.is_object(); })) {
        throw error("Not a valid list of mappings.");
    }
    return value;
}

bool AuthTokenKeycloak::is_service() const {
    // An absent or null "realm_access" leaves the optional empty, which means no service account.
    return realm_access && holds(realm_access->roles, kServiceAccountRealmRole);
}

bool AuthTokenKeycloak::has_admin_role(const std::string& web_client_id) const {
    return holds(client_roles(resource_access, web_client_id), enum_value(KeycloakRole::Admin));
}

bool AuthTokenKeycloak::is_user_or_admin() const {
    // Being a service account does not count here, unlike in is_admin. The web client id comes
    // from the process-wide configuration, not from a configuration handed to get_auth_token.
    auto roles = client_roles(resource_access, AuthConfig::process().KEYCLOAK_WEB_CLIENT_ID);
    return holds(roles, enum_value(KeycloakRole::Admin)) ||
           holds(roles, enum_value(KeycloakRole::User));
}

const CustomSchema<AuthTokenKeycloak>& AuthTokenKeycloak::schema() {
    static const CustomSchema<AuthTokenKeycloak> schema =
        CustomSchema<AuthTokenKeycloak>::derived_from(
            AuthTokenBaseFields::schema(),
            {
                field<AudienceField>("aud", &AuthTokenKeycloak::aud).required(),
                field("preferred_username", &AuthTokenKeycloak::preferred_username).required(),
                field("realm_access", &AuthTokenKeycloak::realm_access).allow_none(),
                field<ResourceAccessField>("resource_access", &AuthTokenKeycloak::resource_access)
                    .required(),
                field<GroupsField>("groups", &AuthTokenKeycloak::groups),
            });
    return schema;
}

}  // namespace orx::utils
