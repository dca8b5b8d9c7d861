/*
 * Works out folders and the CA bundle path from environment variables, with fixed fallbacks when
 * they are unset or empty. The log folder builds on the home folder.
 */
#include "common/platform/platform.hpp"

#include <pthread.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace orx::platform {

std::filesystem::path home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) {
        return home;
    }
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
        return pw->pw_dir;
    }
    return "/";
}

std::filesystem::path user_log_dir() {
#ifdef __APPLE__
    return home_dir() / "Library" / "Logs" / "agent";
#else
    // A relative value is ignored, or the log folder would move with the working directory.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state && state[0] == '/') {
        return std::filesystem::path(state) / "agent" / "log";
    }
    return home_dir() / ".local" / "state" / "agent" / "log";
#endif
}

bool is_main_thread() {
#ifdef __linux__
    // On Linux the first thread's id equals the process id.
    return gettid() == getpid();
#else
    return pthread_main_np() != 0;
#endif
}

// Empty because no certificate store is exported here.
std::filesystem::path ca_bundle_path_of_store() {
    return {};
}

std::string ca_bundle_path() {
    if (const char* bundle = std::getenv("CURL_CA_BUNDLE"); bundle && *bundle) {
        return bundle;
    }
#ifdef __APPLE__
    return "/etc/ssl/cert.pem";
#else
    return "/etc/ssl/certs/ca-certificates.crt";
#endif
}

std::string link_ca_bundle_path() {
    return ca_bundle_path();
}

}  // namespace orx::platform
