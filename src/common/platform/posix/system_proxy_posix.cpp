/*
 * Reports no separate proxy configuration and closes sockets as plain file descriptors.
 */
#include <unistd.h>

#include "common/platform/system_proxy.hpp"

namespace orx::platform {

std::optional<SystemProxyConfig> system_proxy_config() {
    return std::nullopt;
}

void close_socket(std::intptr_t socket) {
    ::close(static_cast<int>(socket));
}

}  // namespace orx::platform
