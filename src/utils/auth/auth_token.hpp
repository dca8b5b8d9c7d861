// The claims of tokens as records: the fields both kinds share (AuthTokenBaseFields) and the
// legacy claims (AuthToken with its AuthUser). Values; not shared between threads while they
// change.
#pragma once

#include <cstdint>
#include <string>

#include "utils/records/serializable_object.hpp"

namespace orx::utils {

class AuthTokenBaseFields : public Record<AuthTokenBaseFields> {
  public:
    std::int64_t exp = 0;
    std::int64_t iat = 0;
    std::string iss;
    std::string sub;
    std::string token;
    // Seconds left when the claims were loaded: exp - now.
    double expiry_sec = 0;

    virtual std::string username() const { return {}; }
    virtual bool is_service() const { return false; }
    virtual bool is_admin() const { return false; }
    virtual bool is_user_or_admin() const { return false; }
    std::int64_t issue_time() const { return iat; }

    // {"access_token": token, "expires_in": whole seconds left, "token_type": "bearer"}.
    Json to_dict() const;
    // The text form: the encoded token.
    const std::string& str() const { return token; }

    void after_load();
    static const CustomSchema<AuthTokenBaseFields>& schema();
};

// The legacy "user" claim.
class AuthUser : public Record<AuthUser> {
  public:
    std::string username;
    std::string role;  // a UserRole value
    bool is_service = false;

    bool is_admin() const { return role == "Admin"; }
    bool is_user_or_admin() const { return role == "Admin" || role == "User"; }

    static const CustomSchema<AuthUser>& schema();
};

// Legacy claims: the shared fields and the "user" claim.
class AuthToken : public Record<AuthToken, AuthTokenBaseFields> {
  public:
    AuthUser user;

    std::string username() const override { return user.username; }
    bool is_service() const override { return user.is_service; }
    bool is_admin() const override { return user.is_admin() || user.is_service; }
    bool is_user_or_admin() const override { return user.is_user_or_admin(); }

    static const CustomSchema<AuthToken>& schema();
};

}  // namespace orx::utils
