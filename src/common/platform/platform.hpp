// Per-platform facts the agent needs: the per-user log folder and the CA bundle location.
// Stateless; safe from any thread.
#pragma once

#include <filesystem>
#include <string>

namespace orx::platform {

// The per-user folder for the logs of the application "agent" of the maker "vexlo":
// Linux $XDG_STATE_HOME/agent/log (default ~/.local/state/agent/log), macOS ~/Library/Logs/agent,
// Windows %LOCALAPPDATA%\vexlo\agent\Logs.
std::filesystem::path user_log_dir();

// The user's home folder ($HOME, or the password database when unset).
std::filesystem::path home_dir();

// The CA bundle that HTTPS trusts: CURL_CA_BUNDLE when set, else the system bundle (on Windows
// the certificate store's export).
std::string ca_bundle_path();

// The CA bundle that the WebSocket link trusts: on Windows always the certificate store's export
// (CURL_CA_BUNDLE serves HTTPS only); elsewhere the same as ca_bundle_path().
std::string link_ca_bundle_path();

// Windows: where the certificate store is exported as PEM (the CA bundle there).
std::filesystem::path ca_bundle_path_of_store();

// True on the process's first thread.
bool is_main_thread();

}  // namespace orx::platform
