// After a download: the SuiteInfo file of a suite points its helper and helped suites that the
// download brought to their folders in the assets folder. The asset client's own step, in a
// detail namespace. Stateless; safe from several threads for different files.
#pragma once

#include <filesystem>
#include <vector>

#include "asset_manager/common/version.hpp"
#include "common/files/path_style.hpp"

namespace orx::asset_manager::detail {

// Points the helper and helped suites of the SuiteInfo file that name a downloaded asset
// to its folder in the assets folder; a link at the file's place is read, then replaced by
// the rewritten file. Throws UnableToLoadSuiteInfoException.
void _update_qrt_suite_info(const std::filesystem::path& assets_dir,
                            const std::filesystem::path& suite_info_path,
                            const std::vector<Version>& versions,
                            path_style::PathStyle style = path_style::host_path_style());

}  // namespace orx::asset_manager::detail
