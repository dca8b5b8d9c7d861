/*
 * Holds one RSA key pair for the life of the object, signs client tokens with it and checks
 * "Authorization" headers against it. The constructor makes the key; install() then records the
 * server's base URL and adds the two routes. The issuer, written into tokens and expected again by
 * caller(), is built from that URL, so install() must come before a token is issued or checked.
 * Handlers read the options and keys without a lock, since nothing changes them after
 * construction; the mutex covers just the forced status and the delay, which other threads may
 * set.
 */
#include "standin/identity/identity_service.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>
#include <stdexcept>

#include "common/http/client.hpp"
#include "common/text/base64.hpp"
#include "utils/auth/auth_token.hpp"
#include "utils/auth/auth_token_keycloak.hpp"
#include "utils/auth/auth_token_utils.hpp"
#include "utils/auth/jwt.hpp"

namespace orx::standin {
namespace {

std::string bio_text(BIO* bio) {
    char* data = nullptr;
    // The pointer leads into the BIO's own buffer, which has no terminating zero, so the text is
    // copied by its length while the BIO still lives.
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<size_t>(size));
}

std::string bignum_base64url(const EVP_PKEY* key, const char* name) {
    BIGNUM* raw = nullptr;
    // With `raw` null, OpenSSL allocates the number and the caller must free it, hence the owner
    // below.
    if (!EVP_PKEY_get_bn_param(key, name, &raw))
        throw std::runtime_error("RSA key parameter");
    std::unique_ptr<BIGNUM, void (*)(BIGNUM*)> bn(raw, BN_free);
    // BN_num_bytes counts no leading zero bytes, and a key set wants the number in just that
    // shortest big-endian form: a 2048-bit modulus takes 256 bytes, the exponent 65537 the three
    // bytes 01 00 01, which encode to "AQAB".
    std::string bytes(static_cast<size_t>(BN_num_bytes(bn.get())), '\0');
    BN_bn2bin(bn.get(), reinterpret_cast<unsigned char*>(bytes.data()));
    return base64::encode_url_unpadded(bytes);
}

HttpResponse json_response(int status, const Json& body) {
    return {status, "application/json", body.dump(), {}, {}};
}

}  // namespace

IdentityService::IdentityService(IdentityOptions options) : options_(std::move(options)) {
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(EVP_RSA_gen(2048), EVP_PKEY_free);
    if (!key)
        throw std::runtime_error("cannot generate an RSA key");
    std::unique_ptr<BIO, int (*)(BIO*)> priv(BIO_new(BIO_s_mem()), BIO_free);
    std::unique_ptr<BIO, int (*)(BIO*)> pub(BIO_new(BIO_s_mem()), BIO_free);
    // No cipher and no passphrase: the PEM text is later passed as it stands to the token signer.
    PEM_write_bio_PrivateKey(priv.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    PEM_write_bio_PUBKEY(pub.get(), key.get());
    private_pem_ = bio_text(priv.get());
    public_pem_ = bio_text(pub.get());
    // Holds the public numbers alone, which are enough to verify an RS256 signature.
    jwk_ = {{"kid", "standin-1"},
            {"kty", "RSA"},
            {"alg", "RS256"},
            {"use", "sig"},
            {"n", bignum_base64url(key.get(), OSSL_PKEY_PARAM_RSA_N)},
            {"e", bignum_base64url(key.get(), OSSL_PKEY_PARAM_RSA_E)}};
}

void IdentityService::install(StandinServer& server) {
    // Set before the first route exists, because base_url_ has no lock and a request may read it
    // through issuer().
    base_url_ = server.base_url();
    token_route_ = server.add_route([this](const HttpRequest& r) { return token_endpoint(r); });
    auth_route_ = server.add_route([this](const HttpRequest& r) { return auth_check(r); });
}

std::string IdentityService::issuer() const {
    return base_url_ + "/auth/realms/" + options_.realm;
}
std::string IdentityService::token_url() const {
    return issuer() + "/protocol/openid-connect/token";
}
std::string IdentityService::certs_url() const {
    return issuer() + "/protocol/openid-connect/certs";
}

void IdentityService::force_auth_status(std::optional<int> status) {
    MutexLock lock(mutex_);
    forced_status_ = status;
}

void IdentityService::set_auth_delay(std::chrono::milliseconds delay) {
    MutexLock lock(mutex_);
    delay_ = delay;
}

std::optional<HttpResponse> IdentityService::token_endpoint(const HttpRequest& request) {
    const std::string prefix = "/auth/realms/" + options_.realm + "/protocol/openid-connect/";
    const std::string path = request.path();
    // Another method on "certs" fails this test and the next one, so it gets nothing; another
    // method on "token" gets a 405 from here.
    if (path == prefix + "certs" && request.method == "GET") {
        return json_response(200, {{"keys", Json::array({jwk_})}});
    }
    if (path != prefix + "token")
        return std::nullopt;
    if (request.method != "POST")
        return json_response(405, {{"error", "invalid_request"}});
    // Counted before the form is looked at, so refused clients count too, but a request that is no
    // POST does not.
    ++token_requests_;
    std::map<std::string, std::string> fields;
    // emplace keeps the first value it meets when a name is repeated.
    for (auto& [name, value] : http::form_decode(request.body))
        fields.emplace(std::move(name), std::move(value));
    // operator[] turns a missing field into an empty one, so a form without "grant_type" is
    // refused here as well.
    if (fields["grant_type"] != "client_credentials") {
        return json_response(400, {{"error", "unsupported_grant_type"}});
    }
    auto client = options_.clients.find(fields["client_id"]);
    // An unknown client and a wrong secret get the same answer. The end() test must stay first, as
    // there is no secret to compare without an entry.
    if (client == options_.clients.end() || client->second != fields["client_secret"]) {
        return json_response(
            401, {{"error", "unauthorized_client"},
                  {"error_description", "Invalid client or Invalid client credentials"}});
    }
    utils::TokenOptions token;
    token.username = "service-account-" + client->first;
    token.is_service = true;
    token.jwt_secret = private_pem_;
    token.issuer = issuer();
    // The same option fills "expires_in" below, so the answer and the token agree: 300 seconds by
    // default.
    token.duration = options_.token_lifetime_seconds;
    token.azp = client->first;
    token.sub = client->first;
    const std::string access_token = utils::create_rs256_token(token);
    return json_response(200, {{"access_token", access_token},
                               {"expires_in", options_.token_lifetime_seconds},
                               {"refresh_expires_in", 0},
                               {"token_type", "Bearer"},
                               {"not-before-policy", 0},
                               {"scope", "profile email"}});
}

std::optional<HttpResponse> IdentityService::auth_check(const HttpRequest& request) {
    if (request.path() != "/ai/auth")
        return std::nullopt;
    ++auth_requests_;
    std::optional<int> forced;
    std::chrono::milliseconds delay;
    {
        // Held just for the copies, so a setter never waits for a signature check, and one request
        // sees one consistent pair of values.
        MutexLock lock(mutex_);
        forced = forced_status_;
        delay = delay_;
    }
    // The delay travels in the response instead of blocking this thread. It applies to each answer
    // below, forced ones and refusals included.
    auto answer = [delay](int status, const char* text) {
        HttpResponse r{status, "text/plain", text, delay, {}};
        return r;
    };
    if (forced)
        return answer(*forced, "forced by the stand-in\n");
    const std::string header = request.header("authorization");
    if (header.empty())
        return answer(401, "no token\n");
    return caller(header) ? answer(200, "ok\n") : answer(401, "invalid token\n");
}

std::optional<Caller> IdentityService::caller(const std::string& authorization_header) const {
    std::string token;
    try {
        token = utils::get_token_from_header(authorization_header);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (token.empty())
        return std::nullopt;
    // Configured texts are compared first, in full; a token that equals none of them has to pass
    // the signature check further down.
    for (const auto& legacy : options_.legacy_tokens) {
        if (token != legacy)
            continue;
        try {
            // The match has already admitted the caller, so the claims serve just to name the
            // user, and text that cannot be decoded falls to the handler below.
            const auto claims = utils::AuthToken::load(utils::jwt::decode_unverified(token));
            return Caller{claims.username(), claims.is_admin()};
        } catch (const std::exception&) {
            return Caller{"legacy", false};
        }
    }
    try {
        utils::jwt::VerifyOptions verify;
        // Ties the check to this realm and base URL, the same text that token_endpoint writes into
        // its tokens.
        verify.issuer = issuer();
        const auto claims = utils::AuthTokenKeycloak::load(
            utils::jwt::decode(token, utils::jwt::Algorithm::RS256, public_pem_, verify));
        return Caller{claims.username(), claims.is_admin()};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace orx::standin
