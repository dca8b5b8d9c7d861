/*
 * Decides at start-up whether the agent may go on with its token. The settings are flattened into
 * plain inputs, from which an authenticator is built; its token is then sent to the server until
 * it is accepted, the retries are not wanted, or the sleeper is interrupted. Only after that is
 * the administrator rule applied. The outcome carries either an exit status or the authenticator
 * for later use.
 */
#include "agent/token_check/token_verifier.hpp"

#include <iostream>

#include "common/http/client.hpp"
#include "common/logging.hpp"
#include "utils/auth/auth_token.hpp"
#include "utils/auth/jwt.hpp"

namespace orx::agent {
namespace {

constexpr std::chrono::seconds kVerifyTimeout{30};

}  // namespace

// Returns normally only when the server accepts the token. TLS, proxy and connection failures, 401
// and 404 become TokenValidationException with a readable message; other statuses are left to
// raise_for_status. The server text must carry no scheme, as one is put in front of it here.
void verify_token(const std::string& server, bool is_ssl, const std::string& token) {
    const std::string address = (is_ssl ? "https://" : "http://") + server;
    LOG_INFO(logging::root(), "Verifying token against server {}", address);
    http::Request request;
    request.url = address + "/ai/auth";
    request.headers = {{"Authorization", "Bearer " + token}};
    request.timeout = kVerifyTimeout;
    http::Response response;
    try {
        response = http::Client().send(request);
    } catch (const http::TlsError& e) {
        throw TokenValidationException(fmt::format("SSL error: {}", e.what()));
    } catch (const http::ProxyRefusedError& e) {
        throw TokenValidationException(e.what());
    } catch (const http::HttpConnectionError&) {
        throw TokenValidationException(fmt::format("Unable to connect to server at {}", address));
    }
    if (response.status == 401)
        throw TokenValidationException("Invalid token");
    if (response.status == 404)
        throw TokenValidationException("Auth endpoint not found");
    response.raise_for_status();
    LOG_INFO(logging::root(), "Token verified");
}

// Applies only with Keycloak off and design mode off; in every other combination it returns
// without looking at the token.
void verify_permissions(const std::string& token, bool is_design_mode, bool keycloak_enabled) {
    if (keycloak_enabled || is_design_mode)
        return;
    if (!is_user_an_admin(token)) {
        throw TokenValidationException(
            "You need to be an administrator to use the agent in RUN mode");
    }
}

bool is_user_an_admin(const std::string& token) {
    return utils::AuthToken::load(utils::jwt::decode_unverified(token)).is_admin();
}

// Unset optional settings become empty strings, so from here on unset and empty are the same.
TokenCheckInputs token_check_inputs(const AgentSettings& settings) {
    TokenCheckInputs check;
    check.keycloak_enabled = settings.keycloakEnabled;
    check.token_url = settings.token_url.value_or("");
    check.agent_client_id = settings.agent_client_id.value_or("");
    check.agent_client_secret = settings.agent_client_secret.value_or("");
    check.token = settings.token.value_or("");
    check.server = settings.server.value_or("");
    check.ssl = settings.ssl;
    check.retry_auth = settings.retryAuth;
    check.design_mode = settings.designMode;
    return check;
}

std::shared_ptr<utils::Authenticator> make_authenticator(const TokenCheckInputs& inputs,
                                                         utils::AuthenticatorSeams seams) {
    utils::AuthConfig config({{"KEYCLOAK_ENABLED", inputs.keycloak_enabled},
                              {"KEYCLOAK_TOKEN_URL", inputs.token_url},
                              {"KEYCLOAK_CLIENT_ID", inputs.agent_client_id},
                              {"KEYCLOAK_CLIENT_SECRET", inputs.agent_client_secret}});
    // An empty token means none was given, so the authenticator gets no value instead of a fixed
    // empty token.
    std::optional<std::string> fixed_token;
    if (!inputs.token.empty())
        fixed_token = inputs.token;
    return std::make_shared<utils::Authenticator>(std::move(config), fixed_token, std::move(seams));
}

TokenCheckOutcome check_token_at_startup(const TokenCheckInputs& inputs,
                                         const std::shared_ptr<Sleeper>& sleeper,
                                         utils::AuthenticatorSeams seams) {
    // A sleeper already set in the seams is kept; otherwise the authenticator shares the one used
    // below. This has to happen before the seams are moved away.
    if (!seams.sleeper)
        seams.sleeper = sleeper;
    auto log = logging::root();
    auto authenticator = make_authenticator(inputs, std::move(seams));

    for (;;) {
        try {
            // The token is asked for inside the try and again in each round, so a failure to
            // obtain it is logged and retried just like a refusal by the server.
            verify_token(inputs.server, inputs.ssl, authenticator->service_token());
            break;
        } catch (const TokenValidationException& e) {
            LOG_EXCEPTION_AT(log, spdlog::level::err, e, "Failed to verify token");
        } catch (const std::exception& e) {
            LOG_EXCEPTION_AT(log, spdlog::level::err, e, "Failed to verify token {}", e.what());
        }
        // Tested before the retry setting, so an interrupted check ends with status 0 even when
        // retries are off, where a plain failure gives 1.
        if (sleeper->interrupted())
            return {nullptr, 0};  // the agent is being closed
        if (!inputs.retry_auth)
            return {nullptr, 1};
        // A false result means the wait was cut short by an interrupt, so the loop ends with
        // status 0 instead of trying again.
        if (!sleeper->sleep_for(kTokenRetryWait))
            return {nullptr, 0};
        LOG_INFO(log, "Retrying authorization");
    }

    // Outside the loop, so a failure here ends start-up with status 1 even when retries are on.
    try {
        verify_permissions(authenticator->service_token(), inputs.design_mode,
                           inputs.keycloak_enabled);
    } catch (const TokenValidationException& e) {
        LOG_ERROR(log, "{}", e.what());
        return {nullptr, 1};
    } catch (const std::exception& e) {
        std::cerr << logging::describe_exception(e) << std::endl;
        return {nullptr, 1};
    }
    // The missing exit status is what tells the caller to continue.
    return {authenticator, std::nullopt};
}

}  // namespace orx::agent
