/*
 * Picks the agent's platform-dependent defaults, the engine executable at compile time and the INI
 * path from the home folder on first call, and turns execution modes and versions into display
 * text.
 */
#include "settings/zunConstants.hpp"

#include "common/platform/platform.hpp"

namespace orx::agent {

std::string default_vexdrive_executable_for(std::string_view platform_name) {
    // A prefix test, so "win32" and "win64" both match, while "darwin" does not start with "win"
    // and reaches the last return, as does an unknown name.
    if (platform_name.starts_with("win"))
        return "C:/Program Files/vexlo/vexlo.bat";
    if (platform_name == "linux")
        return "/usr/local/bin/vexlorun";
    return "/Applications/Vexlo.app/Contents/MacOS/Vexlo";
}

std::string default_vexdrive_executable() {
#if defined(_WIN32)
    return default_vexdrive_executable_for("win32");
#elif defined(__linux__)
    return default_vexdrive_executable_for("linux");
#else
    return default_vexdrive_executable_for("darwin");
#endif
}

const std::filesystem::path& DEFAULT_INI_PATH() {
    static const std::filesystem::path path = platform::home_dir() / ".vexloORX.ini";
    return path;
}

std::string_view to_string(ExecEnum mode) {
    return mode == ExecEnum::DESIGN ? "DESIGN" : "RUN";
}

std::string versionOrBuild(std::string_view version, long long build) {
    if (version == "0.0.0" || version == "trunk" || version == "develop") {
        return "dev build " + std::to_string(build);
    }
    return std::string(version);
}

}  // namespace orx::agent
