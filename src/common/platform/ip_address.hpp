// IP addresses in numeric form, read by the system's own parser. Stateless; safe from any thread.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace orx::platform {

// 16 bytes: an IPv6 address, or an IPv4 one mapped into IPv6 (::ffff:a.b.c.d).
struct IpAddress {
    bool is_v6 = false;
    std::array<unsigned char, 16> bytes{};
};

// The address the text spells in numeric form ("10.1.2.3", "::1"); nothing for any other text,
// host names included (nothing is resolved).
std::optional<IpAddress> parse_ip_address(const std::string& text);

// The system's parsers of the two forms (inet_pton): true when the text is one, its 4 or 16
// bytes then written to `out`.
bool parse_ipv4(const std::string& text, unsigned char* out);
bool parse_ipv6(const std::string& text, unsigned char* out);

}  // namespace orx::platform
