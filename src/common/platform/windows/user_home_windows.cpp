#include <filesystem>

#include "common/platform/user_home.hpp"

namespace orx::platform {

// Windows has no user database lookup by name for this; like other tools, "~name" is taken as
// the folder named so beside the current user's profile folder.
std::string expand_user(const std::string& path,
                        const std::function<std::optional<std::string>(const std::string&)>& env) {
    if (!path.starts_with('~'))
        return path;
    size_t end = path.find_first_of("/\\", 1);
    if (end == std::string::npos)
        end = path.size();
    std::optional<std::string> home = env("USERPROFILE");
    if (!home) {
        std::optional<std::string> drive = env("HOMEDRIVE");
        std::optional<std::string> folder = env("HOMEPATH");
        if (!folder)
            return path;
        home = drive.value_or("") + *folder;
    }
    if (end != 1) {
        home = (std::filesystem::path(*home).parent_path() / path.substr(1, end - 1)).string();
    }
    return *home + path.substr(end);
}

}  // namespace orx::platform
