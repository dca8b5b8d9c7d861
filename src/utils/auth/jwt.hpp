// JSON Web Tokens signed with HMAC-SHA256 (HS256) or RSA-SHA256 (RS256) on OpenSSL's EVP APIs.
// Decoding pins one algorithm: a token whose header names any other ("none" included) is refused,
// so a public key can never be used as an HMAC secret. Stateless; safe from any thread.
// No error text ever contains a token, a secret or a key.
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orx::utils::jwt {

using Json = nlohmann::ordered_json;

// Every refusal of a token.
struct InvalidTokenError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// The token is not a well-formed JWT (segments, base64url, JSON, claim types).
struct DecodeError : InvalidTokenError {
    using InvalidTokenError::InvalidTokenError;
};
struct InvalidSignatureError : DecodeError {
    using DecodeError::DecodeError;
};
struct InvalidAlgorithmError : InvalidTokenError {
    using InvalidTokenError::InvalidTokenError;
};
struct ExpiredSignatureError : InvalidTokenError {
    using InvalidTokenError::InvalidTokenError;
};
// "nbf" lies in the future.
struct ImmatureSignatureError : InvalidTokenError {
    using InvalidTokenError::InvalidTokenError;
};
struct InvalidIssuerError : InvalidTokenError {
    using InvalidTokenError::InvalidTokenError;
};
struct InvalidAudienceError : InvalidTokenError {
    using InvalidTokenError::InvalidTokenError;
};
struct MissingRequiredClaimError : InvalidTokenError {
    using InvalidTokenError::InvalidTokenError;
};
// A key or secret that is absent, does not parse, or does not suit the algorithm.
struct InvalidKeyError : InvalidTokenError {
    using InvalidTokenError::InvalidTokenError;
};

enum class Algorithm { HS256, RS256 };
std::string_view algorithm_name(Algorithm algorithm);

// Signs the claims (written in their order) with the HMAC secret (HS256) or the RSA private key
// in PEM form (RS256). Throws InvalidKeyError.
std::string encode(const Json& claims, Algorithm algorithm, std::string_view key);

struct VerifyOptions {
    // When set, "iss" must be present and equal.
    std::optional<std::string> issuer;
    // When set, "aud" (a text or a list of texts) must hold one of these.
    std::optional<std::vector<std::string>> audience;
    // The moment "exp" and "nbf" are compared with, without leeway.
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
};

// A header segment longer than this is refused before it is decoded.
constexpr size_t kMaxHeaderSegment = 8192;

// Verifies the token with the HMAC secret (HS256) or the RSA public key (RS256: PEM
// "PUBLIC KEY" or "RSA PUBLIC KEY", a PEM certificate, or the bare base64 body of a public key)
// and returns its claims: the signature, then "exp" (must lie ahead), "nbf" (must not), and the
// issuer and audience when the options ask for them. Throws an InvalidTokenError of the kind that
// describes the refusal.
Json decode(std::string_view token, Algorithm algorithm, std::string_view key,
            const VerifyOptions& options = {});

// The claims of a well-formed token, without checking its signature or any claim. For tokens
// that a trusted peer has just accepted. Throws DecodeError.
Json decode_unverified(std::string_view token);

// The RSA public key of one JSON Web Key ("n", "e"), in PEM form. Throws InvalidKeyError.
std::string rsa_public_key_pem_from_jwk(const Json& jwk);

// The RSA public keys of a JSON Web Key Set ({"keys": [...]}) with their key ids, in the set's
// order; entries that are not usable RSA keys are left out. Immutable once built.
class KeySet {
  public:
    // Throws InvalidKeyError when the set holds no usable key.
    explicit KeySet(const Json& jwks);
    // The key that verifies the token: the one whose "kid" its header names, or the first one
    // when the header names none. Throws InvalidKeyError when the header names a key id that is
    // not in the set, DecodeError when the header cannot be read.
    const std::string& key_for(std::string_view token) const;

  private:
    std::vector<std::pair<std::string, std::string>> keys_;  // key id ("" when none), PEM
};

}  // namespace orx::utils::jwt
