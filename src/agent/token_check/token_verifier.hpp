// The start-up token check: the server must accept the agent's token, and in compatibility mode
// RUN mode needs an administrator's token. Runs on the main thread before any other agent
// thread exists; the functions keep no state.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/async/sleeper.hpp"
#include "settings/settings.hpp"
#include "utils/auth/authenticator.hpp"

namespace orx::agent {

struct TokenValidationException : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// GET "/ai/auth" on the server with the token as bearer (30 s time limit). Returns when the
// status is below 400. Throws TokenValidationException "SSL error: ...", "Unable to connect to
// server at ...", "Invalid token" (401), "Auth endpoint not found" (404); any other status of 400
// or more throws the HTTP client's http::HttpStatusError unchanged, a time-out
// http::HttpTimeoutError.
void verify_token(const std::string& server, bool is_ssl, const std::string& token);

// Identity-server mode never refuses here (the server decides); compatibility mode allows DESIGN
// mode and needs is_user_an_admin for RUN mode. Throws TokenValidationException, or the loading
// error of claims that are not legacy claims.
void verify_permissions(const std::string& token, bool is_design_mode,
                        bool keycloak_enabled = false);

// The legacy claims of the token (read without checking the signature: the server accepted the
// same token just before) grant administration: role "Admin" or a service token.
// Throws jwt::DecodeError or utils::ValidationError.
bool is_user_an_admin(const std::string& token);

// The plain values the start-up token check needs.
struct TokenCheckInputs {
    bool keycloak_enabled = true;
    std::string token_url;            // empty in compatibility mode
    std::string agent_client_id;      // empty in compatibility mode
    std::string agent_client_secret;  // empty in compatibility mode
    std::string token;                // the legacy token; empty when none was given
    std::string server;               // host and port
    bool ssl = false;
    bool retry_auth = false;
    bool design_mode = false;
};

// The inputs of the token check as the settings give them.
TokenCheckInputs token_check_inputs(const AgentSettings& settings);

// The agent's Authenticator: client credentials from the identity server, or the legacy token as
// its fixed token. Throws utils::AuthConfigError when the token URL cannot be split.
std::shared_ptr<utils::Authenticator> make_authenticator(const TokenCheckInputs& inputs,
                                                         utils::AuthenticatorSeams seams = {});

struct TokenCheckOutcome {
    // Set when the agent may go on; it also serves the asset client.
    std::shared_ptr<utils::Authenticator> authenticator;
    // Set when start-up must end with this status: 1 after a failed check, 0 when the retry
    // wait was interrupted (the agent is being closed).
    std::optional<int> exit_status;
};

inline constexpr std::chrono::seconds kTokenRetryWait{10};

// Builds the Authenticator, checks its token against the server (with retry_auth: again every
// 10 s through the sleeper, without end), then checks the run-mode permission. The sleeper also
// serves the Authenticator's waits between identity-server retries (unless the seams name
// another), so that interrupting it ends every wait at once; a check that fails after an
// interruption ends start-up with status 0. Throws utils::AuthConfigError when the token URL
// cannot be split.
TokenCheckOutcome check_token_at_startup(const TokenCheckInputs& inputs,
                                         const std::shared_ptr<Sleeper>& sleeper,
                                         utils::AuthenticatorSeams seams = {});

}  // namespace orx::agent
