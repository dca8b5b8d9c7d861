/*
 * Derives per-user folders and the CA bundle path from environment variables, which are read
 * afresh on each call, and tells whether the caller is on the main thread.
 */
#include "common/platform/platform.hpp"

#include <windows.h>

#include <cstdlib>

namespace orx::platform {
namespace {

std::filesystem::path env_path(const wchar_t* name) {
    // A variable set to nothing counts as unset, so the callers' fallbacks apply.
    if (const wchar_t* value = _wgetenv(name); value && *value)
        return value;
    return {};
}

}  // namespace

std::filesystem::path home_dir() {
    if (auto profile = env_path(L"USERPROFILE"); !profile.empty())
        return profile;
    // "C:" joined with "\Users\ann" gives "C:\Users\ann"; with both unset the result is an empty
    // path.
    return env_path(L"HOMEDRIVE") / env_path(L"HOMEPATH");
}

std::filesystem::path user_log_dir() {
    auto local = env_path(L"LOCALAPPDATA");
    if (local.empty())
        local = home_dir() / "AppData" / "Local";
    return local / "vexlo" / "agent" / "Logs";
}

std::filesystem::path ca_bundle_path_of_store() {
    return user_log_dir().parent_path() / "ca-bundle.pem";
}

std::string ca_bundle_path() {
    if (const char* bundle = std::getenv("CURL_CA_BUNDLE"); bundle && *bundle)
        return bundle;
    return ca_bundle_path_of_store().string();
}

std::string link_ca_bundle_path() {
    return ca_bundle_path_of_store().string();
}

bool is_main_thread() {
    // Fixed once by the first call, so the main thread must call this before other threads do.
    static const DWORD main_id = GetCurrentThreadId();  // first caller is the main thread
    return GetCurrentThreadId() == main_id;
}

}  // namespace orx::platform
