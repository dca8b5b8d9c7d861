// The commands of orx-assets: one table of name, arguments, options and the asset-client call
// each makes, and the run of one invocation. Used from the main thread only.
#pragma once

#include <ostream>
#include <string>

#include "asset_manager/client/asset_manager.hpp"
#include "assets_cli/cli_options.hpp"

namespace orx::assets_cli {

bool is_command(const std::string& name);

// Every command with its arguments and a line on what it does, for the help.
std::string commands_help();

// Runs the invocation's command against the asset client; results go to `out`, progress to
// `err` (a bar when `err_is_terminal`). Throws UsageError for arguments the command does not
// take, and whatever the asset client throws.
void run_command(const Invocation& invocation, asset_manager::AssetManager& assets,
                 std::ostream& out, std::ostream& err, bool err_is_terminal);

}  // namespace orx::assets_cli
