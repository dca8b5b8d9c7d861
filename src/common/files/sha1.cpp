/*
 * Computes SHA-1 through OpenSSL's EVP interface and turns its failures into std::runtime_error.
 * The constructor allocates one context and starts it; update feeds it, and hexdigest finalizes
 * it, after which reset must come before more input. A moved-from object has no context and may
 * only be destroyed or assigned to.
 */
#include "common/files/sha1.hpp"

#include <array>
#include <stdexcept>

#include <openssl/evp.h>

namespace orx {

namespace {

// Fetched once: fetching it for every file costs more than hashing a small one.
const EVP_MD* sha1_digest() {
    // The static is set by the first call, with other threads waiting for it. If the fetch throws
    // it stays unset, and the next call tries again.
    static const EVP_MD* md = [] {
        const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA1", nullptr);
        if (!fetched)
            throw std::runtime_error("SHA-1 is not available from OpenSSL");
        return fetched;
    }();
    return md;
}

}  // namespace

struct Sha1::Context {
    struct Free {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> ctx{EVP_MD_CTX_new()};
};

Sha1::Sha1() : context_(std::make_unique<Context>()) {
    reset();
}

void Sha1::reset() {
    // The constructor comes through here, so this also catches a context that could not be
    // allocated.
    if (!context_->ctx || EVP_DigestInit_ex(context_->ctx.get(), sha1_digest(), nullptr) != 1)
        throw std::runtime_error("cannot start a SHA-1 digest");
}

// These are defaulted here because destroying the context needs its complete type, which the
// header lacks.
Sha1::~Sha1() = default;
Sha1::Sha1(Sha1&&) noexcept = default;
Sha1& Sha1::operator=(Sha1&&) noexcept = default;

void Sha1::update(std::string_view bytes) {
    if (!bytes.empty() && EVP_DigestUpdate(context_->ctx.get(), bytes.data(), bytes.size()) != 1)
        throw std::runtime_error("SHA-1 digest failed");
}

std::string Sha1::hexdigest() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_->ctx.get(), digest.data(), &length) != 1)
        throw std::runtime_error("SHA-1 digest failed");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text(2 * length, '0');
    for (unsigned int i = 0; i < length; ++i) {
        // The high half of a byte comes first: 0x3F becomes "3f".
        text[2 * i] = kHex[digest[i] >> 4];
        text[2 * i + 1] = kHex[digest[i] & 0xF];
    }
    return text;
}

}  // namespace orx
