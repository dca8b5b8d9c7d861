/*
 * Keeps the choice of address and domain name apart from the look-ups: the choose functions work
 * only on the values passed in, and the discover functions feed them from host_lookup.
 */
#include "agent/link/hostIdentity.hpp"

#include "common/platform/host_lookup.hpp"

namespace orx::agent {

std::string choose_ip_address(const std::optional<std::vector<std::string>>& resolved,
                              const std::function<std::optional<std::string>()>& probe) {
    if (!resolved)
        return "127.0.0.1";
    for (const auto& address : *resolved) {
        if (!address.starts_with("127."))
            return address;
    }
    // Also reached with an empty list, since the loop then finds nothing.
    if (auto probed = probe())
        return *probed;
    return "127.0.0.1";
}

std::string choose_fqdn(const std::string& host_name,
                        const std::optional<std::vector<std::string>>& names) {
    if (!names || names->empty())
        return host_name;
    for (const auto& name : *names) {
        if (name.find('.') != std::string::npos)
            return name;
    }
    return names->front();
}

std::string discover_ip_address() {
    return choose_ip_address(host_lookup::resolve_ipv4(host_lookup::host_name()),
                             [] { return host_lookup::route_probe_address(); });
}

std::string discover_fqdn() {
    const std::string name = host_lookup::host_name();
    return choose_fqdn(name, host_lookup::canonical_names(name));
}

}  // namespace orx::agent
