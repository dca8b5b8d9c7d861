// The user's own proxy settings of the system, where the system keeps them apart from the
// environment (Windows: WinHTTP's current-user configuration). Safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orx::platform {

// A proxy configuration in the form Windows keeps it: "host:port", or per-scheme entries
// ("http=host:port;https=host:port"), a bypass list of names separated by ";" or blanks
// ("*.corp.example;<local>"), and the address of an automatic configuration (PAC) script.
struct SystemProxyConfig {
    std::string proxy;
    std::string bypass;
    std::string auto_config_url;
};

// The current user's configuration; nothing where the system keeps none (Linux and macOS: the
// variables are the configuration there) or when it cannot be read.
std::optional<SystemProxyConfig> system_proxy_config();

// Closes a socket of the system (a file descriptor, or a SOCKET on Windows).
void close_socket(std::intptr_t socket);

}  // namespace orx::platform
