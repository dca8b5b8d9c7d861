// Feeds arbitrary bytes to token decoding (both algorithms), unverified claim reading, claim
// loading and JSON Web Key parsing. Only the named refusals may come out.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "utils/auth/auth_token.hpp"
#include "utils/auth/auth_token_keycloak.hpp"
#include "utils/auth/jwt.hpp"

namespace {

using namespace orx::utils;

std::string read(const char* name) {
    std::ifstream in(std::string(ORX_FIXTURES_DIR) + "/jwt/" + name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Read from disk once and kept, as the target runs again for each input.
const std::string& public_key() {
    static const std::string key = read("rsa_public.pem");
    return key;
}

// Swallows only the two named refusals; another exception leaves the target uncaught and so ends
// the run.
template <class F>
void refused_cleanly(F&& f) {
    try {
        f();
    } catch (const jwt::InvalidTokenError&) {
    } catch (const ValidationError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    jwt::VerifyOptions options;
    options.issuer = "fixture-issuer";
    options.audience = std::vector<std::string>{"account"};
    refused_cleanly([&] { jwt::decode(input, jwt::Algorithm::HS256, "fixture-secret", options); });
    // The same input and options as above, so the two calls differ only in algorithm and key.
    refused_cleanly([&] { jwt::decode(input, jwt::Algorithm::RS256, public_key(), options); });
    // The outer wrapper covers the unverified read, and without claims the three readers are
    // skipped. Each reader has its own wrapper, so a refusal by one still lets the next run on the
    // same claims.
    refused_cleanly([&] {
        Json claims = jwt::decode_unverified(input);
        refused_cleanly([&] { AuthToken::load(claims).is_admin(); });
        refused_cleanly([&] { AuthTokenKeycloak::load(claims).is_admin(); });
        refused_cleanly([&] { jwt::rsa_public_key_pem_from_jwk(claims); });
    });
    return 0;
}
