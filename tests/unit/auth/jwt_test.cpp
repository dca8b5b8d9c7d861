#include "utils/auth/jwt.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "common/text/base64.hpp"
#include "fixture_files.hpp"

namespace orx::utils::jwt {
namespace {

using test::fixture;

std::chrono::system_clock::time_point at(std::int64_t seconds) {
    return std::chrono::system_clock::time_point{std::chrono::seconds{seconds}};
}

VerifyOptions options_at(std::int64_t now, std::optional<std::string> issuer = std::nullopt) {
    VerifyOptions o;
    o.now = at(now);
    o.issuer = std::move(issuer);
    return o;
}

const std::string kSecret = "fixture-secret-not-for-production";

TEST(Jwt, MintedTokensOfBothKindsDecodeToTheirClaimsInOrder) {
    Json claims = Json::object();
    claims["exp"] = 2000;
    claims["iat"] = 1000;
    claims["iss"] = "me";
    claims["name"] = "Zoë";
    std::string hs = encode(claims, Algorithm::HS256, kSecret);
    EXPECT_EQ(decode(hs, Algorithm::HS256, kSecret, options_at(1500, "me")).dump(), claims.dump());
    std::string rs = encode(claims, Algorithm::RS256, fixture("jwt/rsa_private.pem"));
    EXPECT_EQ(
        decode(rs, Algorithm::RS256, fixture("jwt/rsa_public.pem"), options_at(1500, "me")).dump(),
        claims.dump());
    // The header and payload are compact JSON, the header fields sorted.
    EXPECT_EQ(base64::decode_url_unpadded(hs.substr(0, hs.find('.'))),
              R"({"alg":"HS256","typ":"JWT"})");
    auto payload = hs.substr(hs.find('.') + 1);
    payload = payload.substr(0, payload.find('.'));
    EXPECT_EQ(base64::decode_url_unpadded(payload),
              R"({"exp":2000,"iat":1000,"iss":"me","name":"Zo\u00eb"})");
}

TEST(Jwt, DecodesTokensSignedByTheOpensslCommand) {
    Json legacy = decode(fixture("jwt/hs256_legacy.jwt"), Algorithm::HS256,
                         fixture("jwt/hs256_secret.txt"), options_at(1700000100, "fixture-issuer"));
    EXPECT_EQ(legacy["user"]["username"], "alice");
    VerifyOptions kc = options_at(1700000100, "http://127.0.0.1/auth/realms/r1");
    kc.audience = std::vector<std::string>{"client:orx:service:asset"};
    Json claims = decode(fixture("jwt/rs256_keycloak.jwt"), Algorithm::RS256,
                         fixture("jwt/rsa_public.pem"), kc);
    EXPECT_EQ(claims["preferred_username"], "bob");
}

TEST(Jwt, PublicKeyFromTheKeySetVerifiesTheOpensslToken) {
    Json key_set = Json::parse(fixture("jwt/jwks.json"));
    std::string pem = rsa_public_key_pem_from_jwk(key_set["keys"][0]);
    EXPECT_TRUE(pem.starts_with("-----BEGIN PUBLIC KEY-----"));
    EXPECT_NO_THROW(
        decode(fixture("jwt/rs256_keycloak.jwt"), Algorithm::RS256, pem, options_at(1700000100)));
    // The bare base64 body, as identity servers show a realm key, works as well.
    std::string body = pem.substr(pem.find('\n') + 1);
    body = body.substr(0, body.find("-----END"));
    EXPECT_NO_THROW(
        decode(fixture("jwt/rs256_keycloak.jwt"), Algorithm::RS256, body, options_at(1700000100)));
}

TEST(Jwt, RefusesEveryAlgorithmButThePinnedOne) {
    const std::string public_key = fixture("jwt/rsa_public.pem");
    // HS256 token offered where RS256 is pinned, with the public key: refused by its header.
    EXPECT_THROW(decode(fixture("jwt/hs256_with_public_key.jwt"), Algorithm::RS256, public_key,
                        options_at(1700000100)),
                 InvalidAlgorithmError);
    // Pinned to HS256, the public key is never taken as an HMAC secret.
    EXPECT_THROW(decode(fixture("jwt/hs256_with_public_key.jwt"), Algorithm::HS256, public_key,
                        options_at(1700000100)),
                 InvalidKeyError);
    EXPECT_THROW(decode(fixture("jwt/rs256_keycloak.jwt"), Algorithm::HS256, kSecret,
                        options_at(1700000100)),
                 InvalidAlgorithmError);
    EXPECT_THROW(
        decode(fixture("jwt/none_alg.jwt"), Algorithm::HS256, kSecret, options_at(1700000100)),
        InvalidAlgorithmError);
    EXPECT_THROW(encode(Json::object(), Algorithm::HS256, public_key), InvalidKeyError);
}

TEST(Jwt, RefusesWrongSignaturesExpiryIssuerAndAudience) {
    const std::string public_key = fixture("jwt/rsa_public.pem");
    EXPECT_THROW(decode(fixture("jwt/rs256_other_key.jwt"), Algorithm::RS256, public_key,
                        options_at(1700000100)),
                 InvalidSignatureError);
    EXPECT_THROW(decode(fixture("jwt/hs256_legacy.jwt"), Algorithm::HS256, "another secret",
                        options_at(1700000100)),
                 InvalidSignatureError);
    EXPECT_THROW(decode(fixture("jwt/rs256_expired.jwt"), Algorithm::RS256, public_key,
                        options_at(1700000100)),
                 ExpiredSignatureError);
    // No leeway: a token expires at its "exp" second.
    Json claims = {{"exp", 100}};
    std::string token = encode(claims, Algorithm::HS256, kSecret);
    EXPECT_NO_THROW(decode(token, Algorithm::HS256, kSecret, options_at(99)));
    EXPECT_THROW(decode(token, Algorithm::HS256, kSecret, options_at(100)), ExpiredSignatureError);

    EXPECT_THROW(decode(fixture("jwt/hs256_legacy.jwt"), Algorithm::HS256, kSecret,
                        options_at(1700000100, "someone-else")),
                 InvalidIssuerError);
    EXPECT_THROW(decode(token, Algorithm::HS256, kSecret, options_at(0, "me")),
                 MissingRequiredClaimError);
    VerifyOptions wrong_audience = options_at(1700000100);
    wrong_audience.audience = std::vector<std::string>{"client:orx:service:model"};
    EXPECT_THROW(
        decode(fixture("jwt/rs256_keycloak.jwt"), Algorithm::RS256, public_key, wrong_audience),
        InvalidAudienceError);
}

std::string seg(const std::string& text) {
    return base64::encode_url_unpadded(text);
}

// A token over any payload text, signed with HMAC-SHA256 directly through OpenSSL.
std::string sign_raw(const std::string& payload) {
    std::string input = seg(R"({"alg":"HS256","typ":"JWT"})") + "." + seg(payload);
    unsigned char mac[EVP_MAX_MD_SIZE];
    size_t length = 0;
    EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, kSecret.data(), kSecret.size(),
              reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, sizeof mac,
              &length);
    return input + "." + seg(std::string(reinterpret_cast<char*>(mac), length));
}

TEST(Jwt, MalformedTokensAreDecodeErrorsThatNeverQuoteTheToken) {
    const std::string header = seg(R"({"alg":"HS256","typ":"JWT"})");
    const std::string good = sign_raw(R"({"exp":100})");
    struct Case {
        const char* name;
        std::string token;
    };
    const Case cases[] = {
        {"empty", ""},
        {"one segment", "abc"},
        {"two segments", header + ".abc"},
        {"four segments", good + ".abc"},
        {"bad base64 header", "!!!." + seg("{}") + ".c2ln"},
        {"header not JSON", seg("not json") + "." + seg("{}") + ".c2ln"},
        {"header not an object", seg("[1]") + "." + seg("{}") + ".c2ln"},
        {"bad base64 signature", header + "." + seg("{}") + ".***"},
        {"base64 of impossible length", header + "." + seg("{}") + ".A"},
        {"tampered payload", header + "." + seg(R"({"exp":999})") + good.substr(good.rfind('.'))},
        {"payload an array", sign_raw("[1,2]")},
        {"payload a text", sign_raw("\"text\"")},
        {"payload not JSON", sign_raw("{bad")},
        {"payload not UTF-8", sign_raw("{\"a\":\"\xff\"}")},
        {"exp a text", sign_raw(R"({"exp":"soon"})")},
        {"exp a boolean", sign_raw(R"({"exp":true})")},
        {"exp a list", sign_raw(R"({"exp":[]})")},
        {"exp beyond any integer", sign_raw(R"({"exp":1e300})")},
        {"exp beyond int64", sign_raw(R"({"exp":18446744073709551615})")},
        {"header nested too deeply", seg(R"({"x":)" + std::string(20000, '[') +
                                         std::string(20000, ']') + R"(,"alg":"HS256"})") +
                                         "." + seg(R"({"exp":100})") + ".c2ln"},
        {"payload nested too deeply", sign_raw(R"({"x":)" + std::string(20000, '[') +
                                               std::string(20000, ']') + R"(,"exp":100})")},
    };
    for (const auto& c : cases) {
        try {
            decode(c.token, Algorithm::HS256, kSecret, options_at(0));
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const DecodeError& e) {
            if (c.token.size() > 3) {
                EXPECT_EQ(std::string(e.what()).find(c.token), std::string::npos) << c.name;
            }
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.name << ": " << e.what();
        }
    }
    EXPECT_NO_THROW(decode(sign_raw(R"({"exp":10.5})"), Algorithm::HS256, kSecret, options_at(5)));
    EXPECT_THROW(decode_unverified(sign_raw("[1]")), DecodeError);
    EXPECT_EQ(decode_unverified(fixture("jwt/rs256_other_key.jwt"))["preferred_username"], "bob");
}

TEST(Jwt, KeysThatDoNotParseAreInvalidKeyErrors) {
    Json claims = {{"exp", 100}};
    EXPECT_THROW(encode(claims, Algorithm::RS256, "not a key"), InvalidKeyError);
    EXPECT_THROW(encode(claims, Algorithm::RS256, ""), InvalidKeyError);
    EXPECT_THROW(encode(claims, Algorithm::HS256, ""), InvalidKeyError);
    std::string token = encode(claims, Algorithm::RS256, fixture("jwt/rsa_private.pem"));
    EXPECT_THROW(decode(token, Algorithm::RS256, "garbage", options_at(0)), InvalidKeyError);
    EXPECT_THROW(decode(token, Algorithm::RS256, "", options_at(0)), InvalidKeyError);
    EXPECT_THROW(rsa_public_key_pem_from_jwk(Json::object()), InvalidKeyError);
    EXPECT_THROW(rsa_public_key_pem_from_jwk(Json{{"kty", "EC"}, {"n", "AQAB"}, {"e", "AQAB"}}),
                 InvalidKeyError);
    EXPECT_THROW(rsa_public_key_pem_from_jwk(Json{{"n", "!!"}, {"e", "AQAB"}}), InvalidKeyError);
    EXPECT_THROW(rsa_public_key_pem_from_jwk(Json{{"n", 5}, {"e", "AQAB"}}), InvalidKeyError);
    EXPECT_THROW(rsa_public_key_pem_from_jwk(Json::array()), InvalidKeyError);
}

}  // namespace
}  // namespace orx::utils::jwt
