// The stand-in's identity side: an OpenID Connect token endpoint issuing RS256 tokens for its
// configured clients (client-credentials grant), the realm's key set, and the server's token check
// "/ai/auth", which accepts the tokens it issued and any configured legacy token. Switches let
// tests force the answers of "/ai/auth" (401, 404, 500) and delay them.
// Thread-safe: the switches may be set from any thread while the server runs.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/async/mutex.hpp"
#include "standin/server/standin_server.hpp"

namespace orx::standin {

// Who presents a token the stand-in accepts.
struct Caller {
    std::string user;
    bool is_admin = false;
};

struct IdentityOptions {
    std::string realm = "orx";
    std::map<std::string, std::string> clients;  // client id -> client secret
    // Accepted as they are. A legacy token that is a JWT with legacy claims stands for its user
    // (an administrator when its role is "Admin" or it is a service); any other text for the
    // user "legacy", who is no administrator.
    std::vector<std::string> legacy_tokens;
    int token_lifetime_seconds = 300;
};

class IdentityService {
  public:
    // A fresh 2048-bit RSA key signs the tokens.
    explicit IdentityService(IdentityOptions options);

    // Adds the routes to the server; the issuer is the server's base URL + "/auth/realms/{realm}".
    void install(StandinServer& server);

    std::string issuer() const;
    std::string token_url() const;  // issuer + "/protocol/openid-connect/token"
    std::string certs_url() const;  // issuer + "/protocol/openid-connect/certs"
    const std::string& public_key_pem() const { return public_pem_; }

    // The caller of an "Authorization" header: one of the tokens this service issued (its
    // preferred user name; service accounts are administrators) or a configured legacy token.
    // Nothing for any other header.
    std::optional<Caller> caller(const std::string& authorization_header) const;

    // "/ai/auth" answers this status whatever the token (nothing: check the token).
    void force_auth_status(std::optional<int> status);
    void set_auth_delay(std::chrono::milliseconds delay);
    int token_requests() const { return token_requests_; }
    int auth_requests() const { return auth_requests_; }

  private:
    IdentityOptions options_;
    std::string private_pem_;
    std::string public_pem_;
    Json jwk_;
    std::string base_url_;
    std::atomic<int> token_requests_{0};
    std::atomic<int> auth_requests_{0};
    mutable Mutex mutex_;
    std::optional<int> forced_status_ GUARDED_BY(mutex_);
    std::chrono::milliseconds delay_ GUARDED_BY(mutex_){0};

    std::optional<HttpResponse> token_endpoint(const HttpRequest& request);
    std::optional<HttpResponse> auth_check(const HttpRequest& request);

    // Last, so that the routes go (and a call under way returns) before the state they use.
    Registration token_route_;
    Registration auth_route_;
};

}  // namespace orx::standin
