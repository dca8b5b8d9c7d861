/*
 * Turns numeric address text into the 16-byte form, trying IPv4 first and IPv6 second, with no
 * name lookup.
 */
#include "common/platform/ip_address.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

namespace orx::platform {

std::optional<IpAddress> parse_ip_address(const std::string& text) {
    IpAddress address;
    unsigned char v4[4];
    if (inet_pton(AF_INET, text.c_str(), v4) == 1) {
        address.bytes[10] = 0xFF;
        address.bytes[11] = 0xFF;
        std::memcpy(address.bytes.data() + 12, v4, sizeof v4);
        return address;
    }
    if (inet_pton(AF_INET6, text.c_str(), address.bytes.data()) == 1) {
        address.is_v6 = true;
        return address;
    }
    return std::nullopt;
}

}  // namespace orx::platform
