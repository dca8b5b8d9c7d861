// How the agent names its machine to the server when it has no name of its own: its IPv4
// address and its fully qualified domain name. Stateless; safe from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orx::agent {

// The first resolved address that does not begin with "127."; else the probe's address; else
// "127.0.0.1". `resolved` is absent when the host name could not be resolved at all (then no
// probe is made); `probe` gives the local address of a route towards the outside, or nothing.
std::string choose_ip_address(const std::optional<std::vector<std::string>>& resolved,
                              const std::function<std::optional<std::string>()>& probe);

// The first name with a "." among the primary name and its aliases; the primary name when none
// has one; the plain host name when the look-up fails.
std::string choose_fqdn(const std::string& host_name,
                        const std::optional<std::vector<std::string>>& names);

// This machine's values, from its host name, the resolver and a UDP route probe.
std::string discover_ip_address();
std::string discover_fqdn();

}  // namespace orx::agent
