/*
 * Turns claims into signed compact tokens and back, and converts the keys this needs. Decoding
 * runs as a chain: cut the text at its dots, read the header, compare its algorithm with the
 * caller's, check the signature, and only then parse the payload and test its claims. OpenSSL
 * objects sit in owning pointers, so a throw at any step releases them. Key-set entries become PEM
 * text, which the RS256 path parses again on each decode. Nothing is shared between calls except
 * OpenSSL's per-thread error queue, which the key and signature helpers clear after use.
 */
#include "utils/auth/jwt.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <memory>

#include "common/text/base64.hpp"
#include "common/text/json_reader.hpp"

namespace orx::utils::jwt {
namespace {

// The free function is a template argument, so the deleter holds no state and each alias below
// stays as small as a plain pointer. unique_ptr skips the deleter for null, so a failed OpenSSL
// constructor can be wrapped first and tested afterwards.
template <auto Free>
struct Deleter {
    template <class T>
    void operator()(T* p) const {
        Free(p);
    }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using BigNum = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using ParamBld = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using DecoderCtx = std::unique_ptr<OSSL_DECODER_CTX, Deleter<OSSL_DECODER_CTX_free>>;

constexpr std::string_view kPemMarker = "-----BEGIN ";

// The BIO reads the caller's bytes in place without copying them, so the text must outlive the
// returned object.
Bio memory_bio(std::string_view text) {
    Bio bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (!bio)
        throw InvalidKeyError("Could not read the key");
    return bio;
}

// The PEM readers can also yield other key types, such as elliptic-curve keys. Refusing them here
// keeps a token labelled RS256 from being signed or checked with another scheme.
void require_rsa(const PKey& key) {
    if (!EVP_PKEY_is_a(key.get(), "RSA"))
        throw InvalidKeyError("The key is not an RSA key");
}

PKey load_public_key(std::string_view text) {
    // Declared outside the branch because text may be pointed at it and is read until the end of
    // the function.
    std::string pem;
    if (text.find(kPemMarker) == std::string_view::npos) {
        // A bare base64 body, as identity servers show their realm key.
        std::string body;
        for (char c : text) {
            if (!std::isspace(static_cast<unsigned char>(c)))
                body.push_back(c);
        }
        pem = "-----BEGIN PUBLIC KEY-----\n";
        // PEM bodies are split into lines of 64 characters. A body of 392 characters gives six
        // full lines and a last one of 8.
        for (size_t i = 0; i < body.size(); i += 64)
            pem += body.substr(i, 64) + "\n";
        pem += "-----END PUBLIC KEY-----\n";
        text = pem;
    }
    // A certificate wraps its key in further data, so it is parsed as X.509 and the key taken out.
    // The decoder further down handles bare public keys only.
    if (text.find("-----BEGIN CERTIFICATE-----") != std::string_view::npos) {
        Bio bio = memory_bio(text);
        X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        ERR_clear_error();
        if (!cert)
            throw InvalidKeyError("Could not parse the RSA public key");
        // X509_get_pubkey hands over a reference of its own, so the key stays valid after the
        // certificate is freed on return.
        PKey key(X509_get_pubkey(cert.get()));
        if (!key)
            throw InvalidKeyError("Could not parse the RSA public key");
        require_rsa(key);
        return key;
    }
    EVP_PKEY* raw = nullptr;
    // Leaving the input structure null lets the decoder accept both the generic "PUBLIC KEY" form
    // and the "RSA PUBLIC KEY" form. The selection asks for the public part, and the result is
    // written to raw during the decoding call, not here.
    DecoderCtx decoder(OSSL_DECODER_CTX_new_for_pkey(&raw, "PEM", nullptr, "RSA",
                                                     EVP_PKEY_PUBLIC_KEY, nullptr, nullptr));
    if (!decoder)
        throw InvalidKeyError("Could not parse the RSA public key");
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    size_t length = text.size();
    int ok = OSSL_DECODER_from_data(decoder.get(), &data, &length);
    // OpenSSL may leave entries in the thread's error queue even when decoding succeeds; clearing
    // them keeps a later, unrelated call from reporting them.
    ERR_clear_error();
    // Ownership is taken before the result is tested, so a key that was set despite a failure is
    // still freed.
    PKey key(raw);
    if (!ok || !key)
        throw InvalidKeyError("Could not parse the RSA public key");
    require_rsa(key);
    return key;
}

PKey load_private_key(std::string_view text) {
    if (text.empty())
        throw InvalidKeyError("No private key to sign with");
    Bio bio = memory_bio(text);
    PKey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    ERR_clear_error();
    if (!key)
        throw InvalidKeyError("Could not parse the RSA private key");
    require_rsa(key);
    return key;
}

// A public key is known to others, so if its text served as the HMAC secret, anyone holding it
// could mint tokens that verify. The PEM marker is refused anywhere in the text, the "ssh-rsa "
// prefix only at its start. Both encode and decode call this before computing a MAC.
void check_hmac_secret(std::string_view secret) {
    if (secret.empty())
        throw InvalidKeyError("No secret for HS256");
    if (secret.find(kPemMarker) != std::string_view::npos || secret.starts_with("ssh-rsa ")) {
        throw InvalidKeyError(
            "The specified key is an asymmetric key or x509 certificate and should not be used "
            "as an HMAC secret.");
    }
}

std::string hmac_sha256(std::string_view secret, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    size_t out_length = 0;
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, secret.data(), secret.size(),
                   reinterpret_cast<const unsigned char*>(data.data()), data.size(), out,
                   sizeof out, &out_length)) {
        ERR_clear_error();
        throw InvalidKeyError("HMAC-SHA256 failed");
    }
    // The MAC is 32 raw bytes that may include zeros, so the string is built from the length and
    // not from a terminator.
    return std::string(reinterpret_cast<const char*>(out), out_length);
}

std::string rsa_sign(const PKey& key, std::string_view data) {
    MdCtx ctx(EVP_MD_CTX_new());
    size_t length = 0;
    // The null padding context leaves RSA at its default, PKCS#1 v1.5, which RS256 prescribes. The
    // signing call with a null output only reports the largest signature size, for example 256
    // bytes for a 2048-bit key.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &length,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
        ERR_clear_error();
        throw InvalidKeyError("RSA-SHA256 signing failed");
    }
    std::string signature(length, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
        ERR_clear_error();
        throw InvalidKeyError("RSA-SHA256 signing failed");
    }
    // The second call stores the number of bytes really written, which may be less than the size
    // first reported.
    signature.resize(length);
    return signature;
}

// Failing to set up the check throws, while a signature that does not fit gives false, which
// decode turns into InvalidSignatureError.
bool rsa_verify(const PKey& key, std::string_view data, std::string_view signature) {
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
        ERR_clear_error();
        throw InvalidKeyError("RSA-SHA256 verification could not start");
    }
    int result = EVP_DigestVerify(
        ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
        reinterpret_cast<const unsigned char*>(data.data()), data.size());
    ERR_clear_error();
    // OpenSSL returns 0 for a mismatch and may return a negative value for other errors, such as a
    // malformed signature. Only 1 is success; a plain conversion to bool would accept the negative
    // values.
    return result == 1;
}

// Views into the token passed to split, valid only while that text lives. The signing input is the
// header and payload still encoded, with the dot between them.
struct Parts {
    std::string_view header, payload, signature, signing_input;
};

// Demands exactly two dots. For "a.b.c" the dots are at 1 and 3, giving "a", "b", "c" and the
// signing input "a.b". Empty segments pass here and are left to the later steps.
Parts split(std::string_view token) {
    auto first = token.find('.');
    if (first == std::string_view::npos)
        throw DecodeError("Not enough segments");
    auto second = token.find('.', first + 1);
    if (second == std::string_view::npos)
        throw DecodeError("Not enough segments");
    if (token.find('.', second + 1) != std::string_view::npos) {
        throw DecodeError("Wrong number of segments");
    }
    return {token.substr(0, first), token.substr(first + 1, second - first - 1),
            token.substr(second + 1), token.substr(0, second)};
}

// Converts the base64 module's error into this module's DecodeError, so callers need to catch only
// the token errors. The word in what names the segment in the message.
std::string b64_segment(std::string_view segment, const char* what) {
    try {
        return base64::decode_url_unpadded(segment);
    } catch (const base64::DecodeError&) {
        throw DecodeError(std::string("Invalid ") + what + " padding");
    }
}

Json json_object(const std::string& text, const char* what) {
    Json value;
    try {
        value = json_reader::parse(text);
    } catch (const json_reader::JsonReadError&) {
        throw DecodeError(std::string("Invalid ") + what + " string");
    }
    // The claim checks look members up with find, which reports "absent" on an array or a number.
    // Without this test such a payload would pass the time checks as if it had no expiry.
    if (!value.is_object())
        throw DecodeError(std::string("Invalid ") + what + " string: must be a json object");
    return value;
}

// Accepts whole numbers and finite floats, dropping the fraction: 1700000000.9 becomes 1700000000.
// Texts, booleans and null are refused with the caller's message.
std::int64_t integer_claim(const Json& value, const char* message) {
    if (value.is_number_integer()) {
        // An unsigned value above the signed maximum would turn negative in the conversion;
        // 9223372036854775808 would become the lowest int64.
        if (value.is_number_unsigned() &&
            value.get<std::uint64_t>() >
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            throw DecodeError(message);
        }
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        double d = value.get<double>();
        // The bound lies just under 2^63, about 9.22e18, because casting a double outside the
        // int64 range is undefined behaviour.
        if (std::isfinite(d) && std::fabs(d) < 9.0e18)
            return static_cast<std::int64_t>(d);
    }
    throw DecodeError(message);
}

// Now keeps its fraction of a second. With exp 1000 a token passes at 999.5 and is refused at
// 1000.0; with nbf 1000 it is refused at 999.5 and passes at 1000.0. An absent claim is not an
// error.
void check_times(const Json& claims, const VerifyOptions& options) {
    const double now =
        std::chrono::duration_cast<std::chrono::duration<double>>(options.now.time_since_epoch())
            .count();
    if (auto it = claims.find("exp"); it != claims.end()) {
        std::int64_t exp = integer_claim(*it, "Expiration Time claim (exp) must be an integer.");
        if (static_cast<double>(exp) <= now)
            throw ExpiredSignatureError("Signature has expired");
    }
    if (auto it = claims.find("nbf"); it != claims.end()) {
        std::int64_t nbf = integer_claim(*it, "Not Before claim (nbf) must be an integer.");
        if (static_cast<double>(nbf) > now)
            throw ImmatureSignatureError("The token is not yet valid (nbf)");
    }
}

// Times come first, so a token that is both expired and meant for another audience is reported as
// expired.
void check_claims(const Json& claims, const VerifyOptions& options) {
    check_times(claims, options);
    if (options.audience) {
        auto it = claims.find("aud");
        if (it == claims.end())
            throw MissingRequiredClaimError("Token is missing the \"aud\" claim");
        // A single text is treated as a list of one. One entry that is not a text refuses the
        // whole token, even if another entry would have matched.
        std::vector<std::string> held;
        if (it->is_string()) {
            held.push_back(it->get<std::string>());
        } else if (it->is_array()) {
            for (const auto& item : *it) {
                if (!item.is_string())
                    throw InvalidAudienceError("Invalid claim format in token");
                held.push_back(item.get<std::string>());
            }
        } else {
            throw InvalidAudienceError("Invalid claim format in token");
        }
        bool match = false;
        // One common entry is enough. An empty wanted list can match nothing, so it refuses the
        // token instead of switching the check off.
        for (const auto& wanted : *options.audience) {
            for (const auto& h : held)
                match = match || h == wanted;
        }
        if (!match)
            throw InvalidAudienceError("Audience doesn't match");
    }
    if (options.issuer) {
        auto it = claims.find("iss");
        if (it == claims.end())
            throw MissingRequiredClaimError("Token is missing the \"iss\" claim");
        if (!it->is_string() || it->get<std::string>() != *options.issuer) {
            throw InvalidIssuerError("Invalid issuer");
        }
    }
}

Json read_header(const Parts& parts) {
    // The header is read before any signature is checked, so its size is bounded while still
    // encoded. The limit of 8192 characters allows at most 6144 decoded bytes.
    if (parts.header.size() > kMaxHeaderSegment)
        throw DecodeError("Invalid header: too large");
    return json_object(b64_segment(parts.header, "header"), "header");
}

}  // namespace

// Anything but HS256 is named RS256, and encode and decode branch the same way. A further
// algorithm needs a case in all three.
std::string_view algorithm_name(Algorithm algorithm) {
    return algorithm == Algorithm::HS256 ? "HS256" : "RS256";
}

std::string encode(const Json& claims, Algorithm algorithm, std::string_view key) {
    Json header = {{"alg", algorithm_name(algorithm)}, {"typ", "JWT"}};
    // The signature covers this exact encoded text, so it is built once and reused for the result.
    // The JSON is compact, with non-ASCII characters written as escapes.
    std::string signing_input = base64::encode_url_unpadded(header.dump(-1, ' ', true)) + "." +
                                base64::encode_url_unpadded(claims.dump(-1, ' ', true));
    std::string signature;
    if (algorithm == Algorithm::HS256) {
        check_hmac_secret(key);
        signature = hmac_sha256(key, signing_input);
    } else {
        signature = rsa_sign(load_private_key(key), signing_input);
    }
    return signing_input + "." + base64::encode_url_unpadded(signature);
}

Json decode(std::string_view token, Algorithm algorithm, std::string_view key,
            const VerifyOptions& options) {
    Parts parts = split(token);
    Json header = read_header(parts);
    auto alg = header.find("alg");
    // The caller's algorithm decides how the token is verified; the header may only agree with it.
    // The comparison is exact, so "hs256" is refused too.
    if (alg == header.end() || !alg->is_string() ||
        alg->get<std::string>() != algorithm_name(algorithm)) {
        throw InvalidAlgorithmError("The specified alg value is not allowed");
    }
    std::string signature = b64_segment(parts.signature, "crypto");
    bool valid = false;
    if (algorithm == Algorithm::HS256) {
        check_hmac_secret(key);
        std::string expected = hmac_sha256(key, parts.signing_input);
        // CRYPTO_memcmp takes a time that does not depend on where the bytes differ, so timing
        // does not show how much of a guessed signature was right. It reads the same count from
        // both sides, hence the size test first.
        valid = expected.size() == signature.size() &&
                CRYPTO_memcmp(expected.data(), signature.data(), expected.size()) == 0;
    } else {
        // Without this test an empty key would be wrapped as an empty PEM block and reported as
        // one that does not parse.
        if (key.empty())
            throw InvalidKeyError("No public key to verify with");
        valid = rsa_verify(load_public_key(key), parts.signing_input, signature);
    }
    if (!valid)
        throw InvalidSignatureError("Signature verification failed");
    // Parsed only now, so the JSON reader sees no payload whose signature has not been verified.
    Json claims = json_object(b64_segment(parts.payload, "payload"), "payload");
    check_claims(claims, options);
    return claims;
}

// The header and signature are decoded only to prove the token is well formed, and the results are
// dropped. The header's algorithm is not looked at.
Json decode_unverified(std::string_view token) {
    Parts parts = split(token);
    read_header(parts);
    b64_segment(parts.signature, "crypto");
    return json_object(b64_segment(parts.payload, "payload"), "payload");
}

std::string rsa_public_key_pem_from_jwk(const Json& jwk) {
    if (!jwk.is_object())
        throw InvalidKeyError("The JSON Web Key is not an object");
    // An absent "kty" is tolerated, since "n" and "e" are still required below; a present one must
    // be the text "RSA".
    if (auto kty = jwk.find("kty"); kty != jwk.end() && (!kty->is_string() || *kty != "RSA")) {
        throw InvalidKeyError("The JSON Web Key is not an RSA key");
    }
    // Reads one number stored as base64url of its big-endian bytes. The common exponent "AQAB"
    // decodes to 01 00 01, which is 65537.
    auto component = [&](const char* name) {
        auto it = jwk.find(name);
        if (it == jwk.end() || !it->is_string()) {
            throw InvalidKeyError(std::string("The JSON Web Key has no \"") + name + "\"");
        }
        std::string bytes;
        try {
            bytes = base64::decode_url_unpadded(it->get<std::string>());
        } catch (const base64::DecodeError&) {
            throw InvalidKeyError(std::string("The JSON Web Key's \"") + name +
                                  "\" is not base64url");
        }
        // OpenSSL would read zero bytes as the number 0, so an empty member is refused by name
        // here.
        if (bytes.empty())
            throw InvalidKeyError(std::string("The JSON Web Key's \"") + name + "\" is empty");
        BigNum bn(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()), nullptr));
        if (!bn)
            throw InvalidKeyError("Could not read the JSON Web Key");
        return bn;
    };
    BigNum n = component("n");
    BigNum e = component("e");

    // The builder keeps only pointers to the numbers until OSSL_PARAM_BLD_to_param copies them, so
    // n and e must stay alive up to that call.
    ParamBld builder(OSSL_PARAM_BLD_new());
    if (!builder || !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
        !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get())) {
        throw InvalidKeyError("Could not build the RSA key");
    }
    Params params(OSSL_PARAM_BLD_to_param(builder.get()));
    PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        ERR_clear_error();
        throw InvalidKeyError("Could not build the RSA key");
    }
    PKey key(raw);
    Bio out(BIO_new(BIO_s_mem()));
    if (!out || PEM_write_bio_PUBKEY(out.get(), key.get()) != 1) {
        ERR_clear_error();
        throw InvalidKeyError("Could not write the RSA key");
    }
    char* data = nullptr;
    // The data pointer refers to the BIO's own buffer, which has no terminator and is freed with
    // it, so the text is copied out by length before returning.
    long length = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<size_t>(length));
}

// A value that is not an object, or has no "keys" array, ends in the same error as a set without
// usable entries. Succeeding therefore guarantees at least one key, which key_for relies on when
// it takes the first.
KeySet::KeySet(const Json& jwks) {
    const auto keys = jwks.is_object() ? jwks.find("keys") : jwks.end();
    if (keys != jwks.end() && keys->is_array()) {
        for (const auto& jwk : *keys) {
            try {
                // Conversion comes first because it throws for an entry that is not an object,
                // before its "kid" is looked up.
                std::string pem = rsa_public_key_pem_from_jwk(jwk);
                const auto kid = jwk.find("kid");
                keys_.emplace_back(
                    kid != jwk.end() && kid->is_string() ? kid->get<std::string>() : std::string(),
                    std::move(pem));
            } catch (const InvalidKeyError&) {
                // not a key that verifies RS256 tokens
            }
        }
    }
    if (keys_.empty())
        throw InvalidKeyError("The key set holds no usable RSA key");
}

// The header is not yet verified here, so the key id only selects a candidate and the token must
// still pass decode with that key. The returned reference lives as long as this set.
const std::string& KeySet::key_for(std::string_view token) const {
    const Json header = read_header(split(token));
    const auto kid = header.find("kid");
    if (kid == header.end())
        return keys_.front().second;
    if (kid->is_string()) {
        // If two entries share an id, the earlier one wins.
        for (const auto& [id, pem] : keys_) {
            if (id == kid->get_ref<const std::string&>())
                return pem;
        }
    }
    // A "kid" that is not a text also ends here; it does not fall back to the first key.
    throw InvalidKeyError("Unable to find a signing key that matches the token's key id");
}

}  // namespace orx::utils::jwt
