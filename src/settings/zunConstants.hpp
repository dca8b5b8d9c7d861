// The agent's constants: engine defaults, the settings file, the server's flag keys and the
// execution modes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace orx::agent {

inline constexpr int DEFAULT_VEXDRIVE_PORT = 5400;
inline constexpr std::string_view ENABLE_ORX_CLOUD_SUT = "ENABLE_ORX_CLOUD_SUT";
inline constexpr int MAX_BACKOFF_TIME = 32;  // seconds

// The default engine executable of the platform this agent was built for.
std::string default_vexdrive_executable();
// The default engine executable for a platform name ("win32", "linux", "darwin", ...).
std::string default_vexdrive_executable_for(std::string_view platform_name);

// The user's home folder joined with ".vexloORX.ini", worked out once.
const std::filesystem::path& DEFAULT_INI_PATH();

enum class ExecEnum { DESIGN, RUN };
std::string_view to_string(ExecEnum mode);

// Version data.
inline constexpr std::string_view VERSION = "6.1.0-12";
inline constexpr long long BUILD_NUMBER = 2351788141LL;
// "dev build {build}" for the version texts "0.0.0", "trunk" and "develop"; the version otherwise.
std::string versionOrBuild(std::string_view version = VERSION, long long build = BUILD_NUMBER);

}  // namespace orx::agent
