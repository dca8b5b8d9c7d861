#include "utils/auth/jwt.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include <openssl/evp.h>

#include "common/process/process.hpp"
#include "common/text/base64.hpp"
#include "fixture_files.hpp"
#include "temp_dir.hpp"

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

// A token over any signing input, signed with HMAC-SHA256 directly through OpenSSL.
std::string sign_input(const std::string& input) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    size_t length = 0;
    EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, kSecret.data(), kSecret.size(),
              reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, sizeof mac,
              &length);
    return input + "." + seg(std::string(reinterpret_cast<char*>(mac), length));
}

// A token over any payload text (and header text), signed with HMAC-SHA256.
std::string sign_raw(const std::string& payload,
                     const std::string& header = R"({"alg":"HS256","typ":"JWT"})") {
    return sign_input(seg(header) + "." + seg(payload));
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

// The name of the refusal, as python-jwt names its exceptions.
std::string kind_of(const std::exception& e) {
    if (dynamic_cast<const ImmatureSignatureError*>(&e))
        return "ImmatureSignatureError";
    if (dynamic_cast<const ExpiredSignatureError*>(&e))
        return "ExpiredSignatureError";
    if (dynamic_cast<const InvalidIssuerError*>(&e))
        return "InvalidIssuerError";
    if (dynamic_cast<const InvalidAudienceError*>(&e))
        return "InvalidAudienceError";
    if (dynamic_cast<const MissingRequiredClaimError*>(&e))
        return "MissingRequiredClaimError";
    if (dynamic_cast<const InvalidAlgorithmError*>(&e))
        return "InvalidAlgorithmError";
    if (dynamic_cast<const InvalidKeyError*>(&e))
        return "InvalidKeyError";
    if (dynamic_cast<const InvalidSignatureError*>(&e))
        return "InvalidSignatureError";
    if (dynamic_cast<const DecodeError*>(&e))
        return "DecodeError";
    return std::string("other: ") + e.what();
}

constexpr std::int64_t kNow = 1700000100;

// Every way a received token can be wrong, each refused for its own reason; the same tokens with
// the fault taken out pass, so no row is refused by accident.
TEST(JwtRejections, EveryFaultOfAReceivedTokenIsRefusedForItsReason) {
    const std::string public_key = fixture("jwt/rsa_public.pem");
    const std::string keycloak = fixture("jwt/rs256_keycloak.jwt");
    const std::string confused = fixture("jwt/hs256_with_public_key.jwt");
    const KeySet key_set(Json::parse(fixture("jwt/jwks.json")));
    const std::string header = seg(R"({"alg":"HS256","typ":"JWT"})");
    const std::string payload = seg(R"({"exp":2000000000})");
    const auto hs = [](const std::string& token, const VerifyOptions& options = options_at(kNow)) {
        return [token, options] { decode(token, Algorithm::HS256, kSecret, options); };
    };
    const auto rs = [&](const std::string& token, const VerifyOptions& options = options_at(kNow)) {
        return
            [token, options, public_key] { decode(token, Algorithm::RS256, public_key, options); };
    };
    const auto audience = [](std::string wanted) {
        VerifyOptions o = options_at(kNow);
        o.audience = std::vector<std::string>{std::move(wanted)};
        return o;
    };
    struct Case {
        const char* name;
        std::function<void()> verify;
        const char* kind;
    };
    const Case cases[] = {
        {"alg none", hs(fixture("jwt/none_alg.jwt")), "InvalidAlgorithmError"},
        {"alg none, RS256 pinned", rs(fixture("jwt/none_alg.jwt")), "InvalidAlgorithmError"},
        {"no alg", hs(sign_raw(R"({"exp":2000000000})", R"({"typ":"JWT"})")),
         "InvalidAlgorithmError"},
        {"HS256 over the public key, RS256 pinned", rs(confused), "InvalidAlgorithmError"},
        {"the public key as HMAC secret",
         [&] { decode(confused, Algorithm::HS256, public_key, options_at(kNow)); },
         "InvalidKeyError"},
        {"RS256, HS256 pinned", hs(keycloak), "InvalidAlgorithmError"},
        {"signed by another key", rs(fixture("jwt/rs256_other_key.jwt")), "InvalidSignatureError"},
        {"wrong issuer", rs(keycloak, options_at(kNow, "http://127.0.0.1/auth/realms/r2")),
         "InvalidIssuerError"},
        {"no issuer", hs(sign_raw(R"({"exp":2000000000})"), options_at(kNow, "fixture-issuer")),
         "MissingRequiredClaimError"},
        {"wrong audience", rs(keycloak, audience("client:orx:service:model")),
         "InvalidAudienceError"},
        {"no audience", hs(sign_raw(R"({"exp":2000000000})"), audience("account")),
         "MissingRequiredClaimError"},
        {"expired a second ago", hs(sign_raw(R"({"exp":1700000099})")), "ExpiredSignatureError"},
        {"expiring this second (no leeway)", hs(sign_raw(R"({"exp":1700000100})")),
         "ExpiredSignatureError"},
        {"expired long ago", rs(fixture("jwt/rs256_expired.jwt")), "ExpiredSignatureError"},
        {"not yet valid", hs(sign_raw(R"({"exp":2000000000,"nbf":1700000101})")),
         "ImmatureSignatureError"},
        {"nbf a text", hs(sign_raw(R"({"exp":2000000000,"nbf":"now"})")), "DecodeError"},
        {"one segment", hs(header), "DecodeError"},
        {"two segments", hs(header + "." + payload), "DecodeError"},
        {"four segments", hs(sign_input(header + "." + payload) + ".c2ln"), "DecodeError"},
        {"bad base64 header", hs(sign_input("e30*." + payload)), "DecodeError"},
        {"bad base64 payload", hs(sign_input(header + ".e30*")), "DecodeError"},
        {"bad base64 signature", hs(header + "." + payload + ".c2l*"), "DecodeError"},
        {"oversized header",
         hs(sign_raw(R"({"exp":2000000000})",
                     R"({"alg":"HS256","x":")" + std::string(kMaxHeaderSegment, 'x') + "\"}")),
         "DecodeError"},
        {"key id not in the key set",
         [&] { key_set.key_for(fixture("jwt/rs256_unknown_kid.jwt")); }, "InvalidKeyError"},
    };
    for (const auto& c : cases) {
        try {
            c.verify();
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const std::exception& e) {
            EXPECT_EQ(kind_of(e), c.kind) << c.name << ": " << e.what();
        }
    }
    // Within their bounds the same claims pass: the last second of "exp", the first of "nbf", a
    // header just within its limit, the key that the header names.
    EXPECT_NO_THROW(hs(sign_raw(R"({"exp":1700000101,"nbf":1700000100})"))());
    const std::string padded_header = R"({"alg":"HS256","x":")";
    EXPECT_NO_THROW(hs(sign_raw(
        R"({"exp":2000000000})",
        padded_header + std::string(kMaxHeaderSegment * 3 / 4 - padded_header.size() - 3, 'x') +
            "\"}"))());
    EXPECT_NO_THROW(
        decode(keycloak, Algorithm::RS256, key_set.key_for(keycloak), options_at(kNow)));
    EXPECT_EQ(key_set.key_for(sign_raw("{}")), key_set.key_for(keycloak));  // no kid: the first
    EXPECT_THROW(KeySet(Json::parse(R"({"keys":[{"kty":"EC","kid":"e"}]})")), InvalidKeyError);
}

// Tokens minted by python-jwt (Debian's python3-jwt), an implementation independent of ours, are
// verified by ours, and ours by it, with the same verdict on both sides.
TEST(JwtInterop, TokensMintedByAnIndependentLibraryAndByOursGetTheSameVerdictFromBoth) {
    const std::string python = "/usr/bin/python3";
    try {
        if (process::ChildProcess::spawn({python, "-c", "import jwt"}, {})->wait() != 0)
            GTEST_SKIP() << "python3-jwt is not installed";
    } catch (const process::SpawnError&) {
        GTEST_SKIP() << "no " << python;
    }
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const Json good = {{"exp", now + 3600},         {"iat", now},   {"iss", "interop-issuer"},
                       {"aud", "interop-audience"}, {"sub", "s-1"}, {"name", "Zo\u00eb"}};
    const auto with = [&](const char* key, Json value) {
        Json claims = good;
        claims[key] = std::move(value);
        return claims;
    };
    struct Case {
        const char* name;
        std::string mint_alg, verify_alg;
        Json claims;
        std::string verdict;  // "ok" or the refusal
    };
    const std::vector<Case> cases = {
        {"HS256", "HS256", "HS256", good, "ok"},
        {"RS256", "RS256", "RS256", good, "ok"},
        {"audience among others", "RS256", "RS256",
         with("aud", Json::array({"a", "interop-audience"})), "ok"},
        {"expired", "RS256", "RS256", with("exp", now - 3600), "ExpiredSignatureError"},
        {"not yet valid", "HS256", "HS256", with("nbf", now + 3600), "ImmatureSignatureError"},
        {"wrong issuer", "HS256", "HS256", with("iss", "someone-else"), "InvalidIssuerError"},
        {"wrong audience", "RS256", "RS256", with("aud", "other"), "InvalidAudienceError"},
        {"HS256 where RS256 is pinned", "HS256", "RS256", good, "InvalidAlgorithmError"},
        {"RS256 where HS256 is pinned", "RS256", "HS256", good, "InvalidAlgorithmError"},
    };
    const std::string private_key = fixture("jwt/rsa_private.pem");
    const std::string public_key = fixture("jwt/rsa_public.pem");
    const auto signing_key = [&](const std::string& alg) {
        return alg == "HS256" ? kSecret : private_key;
    };
    const auto verifying_key = [&](const std::string& alg) {
        return alg == "HS256" ? kSecret : public_key;
    };

    // Ours minted, python-jwt asked to mint the same, in one run.
    Json request = {
        {"secret", kSecret},          {"private_key", private_key},     {"public_key", public_key},
        {"issuer", "interop-issuer"}, {"audience", "interop-audience"}, {"mint", Json::array()},
        {"verify", Json::array()}};
    for (const auto& c : cases) {
        const Algorithm alg = c.mint_alg == "HS256" ? Algorithm::HS256 : Algorithm::RS256;
        request["mint"].push_back({{"alg", c.mint_alg}, {"claims", c.claims}});
        request["verify"].push_back(
            {{"alg", c.verify_alg}, {"token", encode(c.claims, alg, signing_key(c.mint_alg))}});
    }
    test::TempDir dir("orx-jwt-interop");
    std::ofstream(dir / "request.json") << request.dump();
    auto run = process::ChildProcess::spawn(
        {python, ORX_FIXTURES_DIR "/jwt/interop.py", (dir / "request.json").string()}, {});
    std::string output;
    while (auto line = run->read_line())
        output += *line;
    ASSERT_EQ(run->wait(), 0) << output;
    const Json answer = Json::parse(output);
    ASSERT_EQ(answer["minted"].size(), cases.size());

    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const Json& theirs = answer["verified"][i];
        EXPECT_EQ(theirs.contains("claims") ? "ok" : theirs["error"].get<std::string>(), c.verdict)
            << "python-jwt verifying ours: " << c.name;
        if (theirs.contains("claims")) {
            EXPECT_EQ(theirs["claims"], c.claims) << c.name;
        }

        VerifyOptions options;
        options.issuer = "interop-issuer";
        options.audience = std::vector<std::string>{"interop-audience"};
        const Algorithm alg = c.verify_alg == "HS256" ? Algorithm::HS256 : Algorithm::RS256;
        std::string verdict;
        try {
            EXPECT_EQ(decode(answer["minted"][i].get<std::string>(), alg,
                             verifying_key(c.verify_alg), options),
                      c.claims)
                << c.name;
            verdict = "ok";
        } catch (const InvalidTokenError& e) {
            verdict = kind_of(e);
        }
        EXPECT_EQ(verdict, c.verdict) << "ours verifying python-jwt's: " << c.name;
    }
}

}  // namespace
}  // namespace orx::utils::jwt
