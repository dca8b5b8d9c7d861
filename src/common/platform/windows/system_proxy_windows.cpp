/*
 * Reads the current user's Windows proxy settings and hands them on as UTF-8 strings, giving
 * nothing when the query fails.
 */
#include <winsock2.h>
// winsock2.h before windows.h
#include <windows.h>
#include <winhttp.h>

#include <string>

#include "common/platform/system_proxy.hpp"

namespace orx::platform {
namespace {

std::string narrow(const wchar_t* text) {
    if (!text || !*text)
        return {};
    // Length -1 means up to the terminator, which is counted too: "abc" gives 4, so the string
    // gets 3 characters.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string out(static_cast<size_t>(size - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

}  // namespace

std::optional<SystemProxyConfig> system_proxy_config() {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&ie))
        return std::nullopt;
    SystemProxyConfig config;
    // Copied before the loop below frees the originals; a setting that is null becomes an empty
    // string.
    config.proxy = narrow(ie.lpszProxy);
    config.bypass = narrow(ie.lpszProxyBypass);
    config.auto_config_url = narrow(ie.lpszAutoConfigUrl);
    // The strings are the caller's to free.
    for (LPWSTR text : {ie.lpszProxy, ie.lpszProxyBypass, ie.lpszAutoConfigUrl}) {
        if (text)
            GlobalFree(text);
    }
    return config;
}

// Winsock handles are not file descriptors, so they need closesocket.
void close_socket(std::intptr_t socket) {
    ::closesocket(static_cast<SOCKET>(socket));
}

}  // namespace orx::platform
