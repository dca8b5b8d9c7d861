// The stand-in's identity side: an OpenID Connect token endpoint issuing RS256 tokens for its
// configured clients (client-credentials grant), the realm's key set, and the server's token check
// "/ai/auth", which accepts the tokens it issued and any configured legacy token. Switches let
// tests force the answers of "/ai/auth" (401, 404, 500) and delay them.
// Thread-safe: the switches may be set from any thread while the server runs.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "standin/standin_server.hpp"

namespace orx::standin {

struct IdentityOptions {
    std::string realm = "orx";
    std::map<std::string, std::string> clients;  // client id -> client secret
    std::vector<std::string> legacy_tokens;      // accepted as they are by "/ai/auth"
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
    mutable std::mutex mutex_;  // guards forced_status_ and delay_
    std::optional<int> forced_status_;
    std::chrono::milliseconds delay_{0};

    std::optional<HttpResponse> token_endpoint(const HttpRequest& request);
    std::optional<HttpResponse> auth_check(const HttpRequest& request);
};

}  // namespace orx::standin
