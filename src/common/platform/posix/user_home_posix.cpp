/*
 * Splits the path at its first slash, finds the home folder for the part before it and joins the
 * rest back on.
 */
#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "common/platform/platform.hpp"
#include "common/platform/user_home.hpp"

namespace orx::platform {
namespace {

std::optional<std::string> home_of(const std::string& user) {
    // sysconf gives -1 when it knows no limit, hence the fallback size.
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<size_t>(hint > 0 ? hint : 16384));
    passwd entry{};
    passwd* found = nullptr;
    if (getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr) {
        return std::nullopt;
    }
    return std::string(found->pw_dir);
}

}  // namespace

std::string expand_user(const std::string& path,
                        const std::function<std::optional<std::string>(const std::string&)>& env) {
    if (!path.starts_with('~'))
        return path;
    // For "~alice/agent.ini" `end` is 6: the name is "alice" and "/agent.ini" is kept. A bare "~"
    // gives 1, the current user.
    size_t end = path.find('/', 1);
    if (end == std::string::npos)
        end = path.size();
    std::optional<std::string> home;
    if (end == 1) {
        home = env("HOME");
        if (!home)
            home = platform::home_dir().string();
    } else {
        home = home_of(path.substr(1, end - 1));
        if (!home)
            return path;
    }
    // Avoids a double slash at the join. A home of "/" becomes empty here, so "~" alone would give
    // "" and is turned back into "/".
    while (!home->empty() && home->back() == '/')
        home->pop_back();
    std::string expanded = *home + path.substr(end);
    return expanded.empty() ? "/" : expanded;
}

}  // namespace orx::platform
