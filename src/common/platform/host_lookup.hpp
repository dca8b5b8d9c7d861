// Thin wrappers over the system resolver. Stateless; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orx::host_lookup {

std::string host_name();
// The IPv4 addresses of a name in the resolver's order; nothing when it does not resolve.
std::optional<std::vector<std::string>> resolve_ipv4(const std::string& name);
// The local address the system picks for a UDP socket connected to 8.8.8.8:53 (no datagram is
// sent); nothing when there is no route.
std::optional<std::string> route_probe_address();
// The primary (canonical) name of a host followed by its aliases; nothing when the look-up fails.
std::optional<std::vector<std::string>> canonical_names(const std::string& name);

}  // namespace orx::host_lookup
