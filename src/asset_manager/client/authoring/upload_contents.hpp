// What an authoring operation uploads from an asset folder: the archive of a new asset or of a
// save, and the assets a new version depends on. The asset client's own steps, in a detail
// namespace; its tests call them too. Stateless; safe from several threads for different folders.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "asset_manager/client/authoring/upload_archive.hpp"
#include "asset_manager/common/asset_type.hpp"
#include "asset_manager/common/changes.hpp"
#include "asset_manager/common/ignore_rules.hpp"
#include "common/files/path_style.hpp"

namespace orx::asset_manager::detail {

// The archive of a new asset: every file the rules do not ignore (".jirignore" included,
// nothing of ".jir").
UploadArchive _create_tar(const std::filesystem::path& asset_dir, const IgnoreRules& ignore_rules);
// The archive of a save: the added files, then the modified ones.
UploadArchive _create_changes_tar(const std::filesystem::path& asset_dir, const Changes& changes);
// The assets a new version depends on: a QRT suite's helper suites, none for other types.
std::vector<std::string> _get_dependencies(AssetType asset_type,
                                           const std::filesystem::path& asset_dir);
// The last components of the helper-suite paths of asset_dir/SuiteInfo; none without the
// file. Throws UnableToLoadSuiteInfoException when it cannot be read.
std::set<std::string> _get_helper_suites(
    const std::filesystem::path& asset_dir,
    path_style::PathStyle style = path_style::host_path_style());

}  // namespace orx::asset_manager::detail
