// The whole run of orx-assets: the command line read, the asset client built from the connection
// settings, the command run, and failures turned into one line on stderr and an exit status:
// 0 done, 1 refused or failed, 2 a command line the tool does not take.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "settings/settings.hpp"

namespace orx::assets_cli {

int run_assets_tool(const std::vector<std::string>& args, const agent::EnvLookup& env,
                    std::ostream& out, std::ostream& err, bool err_is_terminal);

}  // namespace orx::assets_cli
