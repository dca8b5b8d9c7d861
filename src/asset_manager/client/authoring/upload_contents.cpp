/*
 * Chooses what goes into an upload and leaves the writing to UploadArchive. Both tar functions
 * pair a file's local path, which becomes the member name, with its place on disk. Dependencies
 * are the helper suites read from the folder's SuiteInfo, and are looked up for QRT suites alone.
 */
#include "asset_manager/client/authoring/upload_contents.hpp"

#include "asset_manager/client/asset_folder.hpp"
#include "asset_manager/client/rest/exceptions.hpp"
#include "asset_manager/client/suite_info/read_write_suite_info.hpp"
#include "asset_manager/client/suite_info/suite_info_modifier.hpp"
#include "asset_manager/client/suite_info/suite_info_utils.hpp"
#include "asset_manager/common/asset_folder_names.hpp"
#include "asset_manager/common/index_utils.hpp"

namespace orx::asset_manager::detail {

namespace fs = std::filesystem;
namespace ps = path_style;

UploadArchive _create_tar(const fs::path& asset_dir, const IgnoreRules& ignore_rules) {
    std::vector<UploadArchive::Member> members;
    for (const fs::path& file : ignore_rules.get_noticed_files(asset_dir))
        members.push_back({get_local_path(file, asset_dir), file});
    return UploadArchive(_get_tar_path(asset_dir), members);
}

// Only added and modified files become members, so a deletion cannot be seen from the archive.
UploadArchive _create_changes_tar(const fs::path& asset_dir, const Changes& changes) {
    std::vector<UploadArchive::Member> members;
    for (const std::string& local_path : changes.added)
        members.push_back({local_path, local_file_path(asset_dir, local_path)});
    for (const std::string& local_path : changes.modified_local_paths())
        members.push_back({local_path, local_file_path(asset_dir, local_path)});
    return UploadArchive(_get_tar_path(asset_dir), members);
}

std::vector<std::string> _get_dependencies(AssetType asset_type, const fs::path& asset_dir) {
    if (asset_type != AssetType::QRT_SUITE)
        return {};
    const std::set<std::string> names = _get_helper_suites(asset_dir);
    return {names.begin(), names.end()};  // a set of strings is ordered by character code
}

std::set<std::string> _get_helper_suites(const fs::path& asset_dir, ps::PathStyle style) {
    const fs::path file = asset_dir / SUITE_INFO_NAME;
    std::error_code ec;
    // A missing SuiteInfo is no error: the folder then names no helper suites.
    if (!fs::exists(file, ec))
        return {};
    std::set<std::string> names;
    try {
        SuiteInfoDict dict = ReadWriteSuiteInfo(file).get_suite_info_dict();
        for (const std::string& path : SuiteInfoModifier(dict).get_helper_suites()) {
            // Paths with the same last component collapse in the set: "a/helper" and "b/helper"
            // give one "helper". Empty names are dropped.
            std::string name = helper_suite_name(path, style);
            if (!name.empty())
                names.insert(std::move(name));
        }
    } catch (const AssetManagerException&) {
        // This handler must stand before the std::exception one, so that the client's own
        // exceptions pass unchanged and are not wrapped again.
        throw;
    } catch (const std::exception& e) {
        // The original exception travels along as the cause, next to its text.
        throw UnableToLoadSuiteInfoException(e.what(), std::current_exception());
    }
    return names;
}

}  // namespace orx::asset_manager::detail
