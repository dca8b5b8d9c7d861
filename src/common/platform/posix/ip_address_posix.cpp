/*
 * Wraps inet_pton, which returns 1 only for text it could parse; 0 (bad text) and -1 (error) both
 * become false.
 */
#include "common/platform/ip_address.hpp"

#include <arpa/inet.h>

namespace orx::platform {

bool parse_ipv4(const std::string& text, unsigned char* out) {
    return inet_pton(AF_INET, text.c_str(), out) == 1;
}

bool parse_ipv6(const std::string& text, unsigned char* out) {
    return inet_pton(AF_INET6, text.c_str(), out) == 1;
}

}  // namespace orx::platform
