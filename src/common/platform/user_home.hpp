// Home-folder expansion of paths the user typed ("~/agent.ini", "~alice/agent.ini").
// Stateless; safe from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace orx::platform {

// Replaces a leading "~" (the current user) or "~name" (that user) with the home folder. The
// current user's home comes from the environment when set there. A path that does not start
// with "~", or names an unknown user, comes back unchanged.
std::string expand_user(const std::string& path,
                        const std::function<std::optional<std::string>(const std::string&)>& env);

}  // namespace orx::platform
