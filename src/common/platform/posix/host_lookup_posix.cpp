/*
 * Answers host name and address questions through the system resolver and a throwaway datagram
 * socket. Each function stands alone and keeps no state between calls. A failed system call gives
 * an empty optional, except that the host name falls back to "localhost".
 */
#include "common/platform/host_lookup.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "common/platform/posix/unique_fd.hpp"

namespace orx::host_lookup {

std::string host_name() {
    char buf[256] = {};
    // The last byte is held back, so the zero-filled buffer still ends in a zero when a long name
    // is cut.
    if (gethostname(buf, sizeof buf - 1) != 0)
        return "localhost";
    return buf;
}

std::optional<std::vector<std::string>> resolve_ipv4(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps the resolver from listing each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0)
        return std::nullopt;
    // The guard frees the resolver's list on every way out, including an exception while the
    // strings are added.
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> guard(found, freeaddrinfo);
    std::vector<std::string> addresses;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        char text[INET_ADDRSTRLEN] = {};
        const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text))
            addresses.emplace_back(text);
    }
    return addresses;
}

std::optional<std::string> route_probe_address() {
    const platform::unique_fd socket_fd(socket(AF_INET, SOCK_DGRAM, 0));
    if (!socket_fd)
        return std::nullopt;
    const int fd = socket_fd.get();
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(53);
    inet_pton(AF_INET, "8.8.8.8", &target.sin_addr);
    // Connecting a datagram socket makes the system choose a route and bind a source address,
    // which getsockname then reads.
    if (connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0)
        return std::nullopt;
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0)
        return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &local.sin_addr, text, sizeof text))
        return std::nullopt;
    return std::string(text);
}

std::optional<std::vector<std::string>> canonical_names(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0)
        return std::nullopt;
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> guard(found, freeaddrinfo);
    std::vector<std::string> names;
    // The resolver puts the canonical name on the first entry only, so the rest of the list is not
    // walked.
    if (found && found->ai_canonname)
        names.emplace_back(found->ai_canonname);
    // getaddrinfo gives no aliases; the host database does.
    if (hostent* h = gethostbyname(name.c_str()); h) {
        // The database's own primary name is used only when the resolver gave none, so the primary
        // name stays first and aliases follow.
        if (names.empty() && h->h_name)
            names.emplace_back(h->h_name);
        for (char** alias = h->h_aliases; alias && *alias; ++alias)
            names.emplace_back(*alias);
    }
    if (names.empty())
        return std::nullopt;
    return names;
}

}  // namespace orx::host_lookup
