// SHA-1 of bytes that arrive in pieces (a file as it is downloaded). Not shared between threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace orx {

class Sha1 {
  public:
    Sha1();  // throws std::runtime_error when OpenSSL has no SHA-1
    ~Sha1();
    Sha1(Sha1&&) noexcept;
    Sha1& operator=(Sha1&&) noexcept;

    // Starts over, keeping the context: one Sha1 can digest many files without allocating.
    void reset();
    void update(std::string_view bytes);
    // 40 lowercase hexadecimal digits of everything given so far; ends the digest.
    std::string hexdigest();

  private:
    struct Context;
    std::unique_ptr<Context> context_;
};

}  // namespace orx
