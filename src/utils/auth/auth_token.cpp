/*
 * Computes the remaining lifetime of loaded claims, renders a token as a bearer answer, and
 * defines the schemas that load legacy claims, with AuthToken extending the shared fields by a
 * required "user" claim.
 */
#include "utils/auth/auth_token.hpp"

#include <chrono>
#include <cmath>

namespace orx::utils {

Json AuthTokenBaseFields::to_dict() const {
    Json out = Json::object();
    out["access_token"] = token;
    // Truncation goes toward zero: 59.9 seconds left gives 59, and -0.5 gives 0.
    out["expires_in"] = static_cast<std::int64_t>(std::trunc(expiry_sec));
    out["token_type"] = "bearer";
    return out;
}

void AuthTokenBaseFields::after_load() {
    // A snapshot taken at loading; expiry_sec does not count down afterwards. With exp 1000 and
    // the clock at 940.5 it is 59.5, and it is negative for expired claims.
    auto now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch());
    expiry_sec = static_cast<double>(exp) - now.count();
}

const CustomSchema<AuthTokenBaseFields>& AuthTokenBaseFields::schema() {
    static const CustomSchema<AuthTokenBaseFields> schema({
        field("exp", &AuthTokenBaseFields::exp).required(),
        field("iat", &AuthTokenBaseFields::iat).required(),
        field("iss", &AuthTokenBaseFields::iss).required(),
        field("sub", &AuthTokenBaseFields::sub),
        field("token", &AuthTokenBaseFields::token),
    });
    return schema;
}

const CustomSchema<AuthUser>& AuthUser::schema() {
    static const CustomSchema<AuthUser> schema({
        field("username", &AuthUser::username).required(),
        field("role", &AuthUser::role).required(),
        field("is_service", &AuthUser::is_service),
    });
    return schema;
}

const CustomSchema<AuthToken>& AuthToken::schema() {
    static const CustomSchema<AuthToken> schema = CustomSchema<AuthToken>::derived_from(
        AuthTokenBaseFields::schema(), {field("user", &AuthToken::user).required()});
    return schema;
}

}  // namespace orx::utils
