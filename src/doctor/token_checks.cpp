/*
 * Judges the agent's token in three steps: whether one can be had, whether the server takes it,
 * and whether the asset service answers a ping sent with it. The steps share the DoctorContext.
 * check_token must run first, because it stores the token and the authenticator that the two later
 * checks use; those also read context.server, which must be set by then. Failures the steps expect
 * become a CheckResult with a cause and a hint.
 */
#include <cmath>

#include <fmt/format.h>

#include "agent/token_check/token_verifier.hpp"
#include "asset_manager/client/asset_manager.hpp"
#include "common/logging.hpp"
#include "common/text/json_text.hpp"
#include "doctor/server_checks.hpp"
#include "utils/auth/auth_token.hpp"
#include "utils/auth/jwt.hpp"

namespace orx::doctor {
namespace {

constexpr size_t kShownAnswerBytes = 200;

// The sign is dropped, so the caller's wording must say whether the time is past or still to come.
// A larger unit starts only at two of it: 7199 stays "7199 s", 10800 gives "3 hours" and 172800
// gives "2 days".
std::string duration_text(double seconds) {
    const double magnitude = std::abs(seconds);
    if (magnitude >= 2 * 86400)
        return fmt::format("{} days", std::llround(magnitude / 86400));
    if (magnitude >= 2 * 3600)
        return fmt::format("{} hours", std::llround(magnitude / 3600));
    return fmt::format("{} s", std::llround(magnitude));
}

// Control characters are escaped before the text reaches the report, and the quotes keep an empty
// value visible.
std::string shown_text(const std::string& text) {
    return "\"" + logging::escape_controls(text) + "\"";
}

// Judges the token by its own claims, without asking a server. Expiry is tested before the role,
// so an expired administrator's token is reported as expired. In DESIGN mode unreadable claims
// only warn and the role is not tested, but an expired token fails in both modes.
CheckResult check_legacy_token(DoctorContext& context) {
    // Stored before the claims are read, so the later checks can still send a token whose claims
    // are unreadable here.
    context.token = context.settings.token.value_or("");
    const bool run_mode = !context.settings.designMode;
    utils::AuthToken claims;
    try {
        claims = utils::AuthToken::load(utils::jwt::decode_unverified(context.token));
    } catch (const std::exception& e) {
        const std::string detail = fmt::format("the token's legacy claims cannot be read ({}: {})",
                                               logging::exception_short_kind(e), e.what());
        if (!run_mode)
            return warned(detail + "; its expiry is unknown",
                          "use the token the ORX server issued");
        return failed(detail + ", so it cannot grant RUN mode",
                      "use an administrator's token issued by the ORX server, or connect in "
                      "DESIGN mode with --design-mode");
    }
    const std::string user = shown_text(claims.username());
    // expiry_sec is used as the seconds left, not as a point in time: -7200 reads as "expired 2
    // hours ago", and exactly 0 counts as expired.
    if (claims.expiry_sec <= 0) {
        return failed(fmt::format("the token of user {} expired {} ago", user,
                                  duration_text(claims.expiry_sec)),
                      "get a new token from the ORX server");
    }
    if (run_mode && !claims.is_admin()) {
        return failed(fmt::format("the token of user {} (role {}) may not run the agent in RUN "
                                  "mode",
                                  user, shown_text(claims.user.role)),
                      "use an administrator's token, or connect in DESIGN mode with --design-mode");
    }
    return passed(fmt::format("legacy token of user {}{}, expires in {}", user,
                              claims.is_admin() ? " (administrator)" : "",
                              duration_text(claims.expiry_sec)));
}

// Picks cause and hint by the dynamic type of the exception. The specific types are tested before
// HttpError, so a status or TLS failure gets its own hint rather than the one for an unreachable
// server. Any other exception falls to the last return, which blames the answer's content.
CheckResult identity_server_refusal(const DoctorContext& context, const std::exception& error) {
    const std::string url = shown_text(context.settings.token_url.value_or(""));
    const std::string client = shown_text(context.settings.agent_client_id.value_or(""));
    if (const auto* status = dynamic_cast<const http::HttpStatusError*>(&error)) {
        if (status->status() == 400 || status->status() == 401 || status->status() == 403) {
            return failed(fmt::format("the identity server at {} refused the client {}: {}", url,
                                      client, status->what()),
                          "check agent_client_id and agent_client_secret (INI file, "
                          "ORX_AGENT_CLIENT_ID, ORX_AGENT_CLIENT_SECRET) against the client "
                          "registered with the identity server");
        }
        return failed(fmt::format("the identity server at {} answered: {}", url, status->what()),
                      "check token_url; otherwise the identity server's log tells more");
    }
    if (const auto* tls = dynamic_cast<const http::TlsError*>(&error)) {
        return failed(fmt::format("no TLS with the identity server at {}: {}", url, tls->detail()),
                      "add the CA of the identity server's certificate to the CA bundle, or set "
                      "CURL_CA_BUNDLE to a PEM file that holds it");
    }
    if (const auto* http_error = dynamic_cast<const http::HttpError*>(&error)) {
        return failed(
            fmt::format("cannot reach the identity server at {}: {}", url, http_error->detail()),
            "check token_url (--token-url, ORX_TOKEN_URL or the INI file) and that the identity "
            "server runs");
    }
    return failed(
        fmt::format("the identity server's answer at {} is of no use: {}", url, error.what()),
        "check that token_url names the identity server's token endpoint");
}

// Serves the wording of a passed check only: claims that cannot be decoded, or that lack a numeric
// exp, change the text and not the verdict. exp counts seconds since the epoch, so the system
// clock is subtracted; an exp 10800 s ahead gives "valid for 3 hours".
std::string seconds_left(const std::string& token) {
    try {
        const auto claims = utils::jwt::decode_unverified(token);
        const double now =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        if (claims.contains("exp") && claims["exp"].is_number())
            return "valid for " + duration_text(claims["exp"].get<double>() - now);
    } catch (const std::exception&) {
    }
    return "its expiry cannot be read";
}

// Chooses by the text of the exception caught in check_auth, so these literals must stay in step
// with the messages verify_token throws. A message that matches none gets the general hint at the
// end.
std::string auth_hint(const DoctorContext& context, const std::string& message) {
    if (message == "Invalid token") {
        return context.settings.keycloakEnabled
                   ? "the server does not take tokens of this identity server: check that "
                     "token_url belongs to the server's realm and the client to the environment"
                   : "get a new token from the ORX server";
    }
    if (message == "Auth endpoint not found")
        return "check that -s names the ORX server itself (its host and port)";
    if (message.starts_with("SSL error"))
        return "the TLS check names the certificate's problem";
    return "check the server's address and that it runs";
}

}  // namespace

CheckResult check_token(DoctorContext& context) {
    auto inputs = agent::token_check_inputs(context.settings);
    utils::AuthenticatorSeams seams;
    // No waits between retries: one answer of the identity server is what is judged.
    auto no_waits = std::make_shared<InterruptibleSleeper>();
    no_waits->interrupt();
    seams.sleeper = no_waits;
    try {
        // Built with or without an identity server, so a configuration error is reported before
        // the legacy token is looked at.
        context.authenticator = agent::make_authenticator(inputs, seams);
    } catch (const utils::AuthConfigError& e) {
        return failed(e.what(),
                      "set token_url (--token-url, ORX_TOKEN_URL or the INI file) to the "
                      "identity server's .../realms/REALM/protocol/openid-connect/token");
    }
    if (!context.settings.keycloakEnabled)
        return check_legacy_token(context);
    try {
        context.token = context.authenticator->service_token();
    } catch (const std::exception& e) {
        // An authenticator that could not get a token is not left in the context.
        context.authenticator.reset();
        return identity_server_refusal(context, e);
    }
    return passed(fmt::format("the client {} got a token from {}, {}",
                              shown_text(inputs.agent_client_id), shown_text(inputs.token_url),
                              seconds_left(context.token)));
}

// The address is put together for the messages only; verify_token gets the server setting and the
// TLS flag itself.
CheckResult check_auth(DoctorContext& context) {
    const std::string address = context.server->base_url() + "/ai/auth";
    try {
        agent::verify_token(context.settings.server.value_or(""), context.settings.ssl,
                            context.token);
    } catch (const agent::TokenValidationException& e) {
        return failed(fmt::format("{} refused the token: {}", address, e.what()),
                      auth_hint(context, e.what()));
    } catch (const http::HttpError& e) {
        return failed(fmt::format("{} failed: {}", address, e.what()),
                      "the server's own problem: its log tells more");
    }
    return passed(address + " accepts the token");
}

CheckResult check_assets(DoctorContext& context) {
    asset_manager::AssetManagerSettings settings;
    settings.address = context.settings.server.value_or("");
    settings.scheme = context.settings.ssl ? "https" : "http";
    settings.max_retries = 0;  // one answer is what is judged
    settings.rest_timeout = context.timeout;
    // With an identity server the manager gets the authenticator instead of the finished token
    // string.
    if (context.settings.keycloakEnabled)
        settings.authenticator = context.authenticator;
    else
        settings.auth_token = context.token;
    const asset_manager::AssetManager manager(
        std::make_shared<asset_manager::AssetManagerConfig>(settings));
    const std::string url =
        context.server->base_url() + "/" + asset_manager::API_URL_PATH + "/ping";
    try {
        std::string answer = json_text::compact_form(manager.ping());
        // The cut comes before the escaping, so no escape sequence is split, and the shown text
        // can be longer than the limit.
        if (answer.size() > kShownAnswerBytes)
            answer = answer.substr(0, kShownAnswerBytes) + "...";
        return passed(fmt::format("{} answered {}", url, logging::escape_controls(answer)));
    } catch (const http::HttpStatusError& e) {
        const bool refused = e.status() == 401 || e.status() == 403;
        return failed(fmt::format("the asset service {}: {}",
                                  refused ? "refused the token" : "does not answer ping", e.what()),
                      refused ? "the asset service must accept the token the server accepts: "
                                "ask the server's administrator"
                              : "the server's asset service is down or not installed: ask the "
                                "server's administrator");
    } catch (const std::exception& e) {
        return failed(fmt::format("the asset service at {} does not answer: {}", url, e.what()),
                      "check that the server runs; the checks before this one name the step "
                      "that fails");
    }
}

}  // namespace orx::doctor
