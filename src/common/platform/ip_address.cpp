#include "common/platform/ip_address.hpp"

#include <cstring>

namespace orx::platform {

std::optional<IpAddress> parse_ip_address(const std::string& text) {
    IpAddress address;
    unsigned char v4[4];
    if (parse_ipv4(text, v4)) {
        address.bytes[10] = 0xFF;
        address.bytes[11] = 0xFF;
        std::memcpy(address.bytes.data() + 12, v4, sizeof v4);
        return address;
    }
    if (parse_ipv6(text, address.bytes.data())) {
        address.is_v6 = true;
        return address;
    }
    return std::nullopt;
}

}  // namespace orx::platform
