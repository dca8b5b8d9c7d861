/*
 * Repoints a suite's links to other suites once a download has put those suites in the assets
 * folder. The file is read into a dictionary, both path lists are rewritten in memory, and the
 * result is written last, so a failure while reading or rewriting leaves the file as it was.
 */
#include "asset_manager/client/download/suite_info_rewrite.hpp"

#include <set>
#include <string>

#include "asset_manager/client/local_folder_helpers.hpp"
#include "asset_manager/client/rest/exceptions.hpp"
#include "asset_manager/client/suite_info/read_write_suite_info.hpp"
#include "asset_manager/client/suite_info/suite_info_modifier.hpp"
#include "asset_manager/client/suite_info/suite_info_utils.hpp"

namespace orx::asset_manager::detail {

namespace fs = std::filesystem;
namespace ps = path_style;

void _update_qrt_suite_info(const fs::path& assets_dir, const fs::path& suite_info_path,
                            const std::vector<Version>& versions, ps::PathStyle style) {
    try {
        SuiteInfoDict dict = ReadWriteSuiteInfo(suite_info_path).get_suite_info_dict();
        SuiteInfoModifier modifier(dict);
        std::set<std::string> downloaded;
        for (const Version& version : versions)
            downloaded.insert(version.asset.name);
        // Matching goes by suite name, not by path: with "B" downloaded, an entry that names "B"
        // becomes assets_dir/B wherever it pointed before. Other entries keep their text and their
        // place in the list.
        const auto rewrite = [&](std::vector<std::string> paths) {
            for (std::string& path : paths) {
                const std::string name = helper_suite_name(path, style);
                if (downloaded.contains(name))
                    path = ps::from_fs_path(assets_dir / name);
            }
            return paths;
        };
        const auto helper = rewrite(modifier.get_helper_suites());
        const auto helped = rewrite(modifier.get_helped_suites());
        // A link in the file's place was read; it is replaced, never written through.
        remove_link(suite_info_path);
        modifier.update_help_suite_paths(suite_info_path, helper, helped, style);
    } catch (const AssetManagerException&) {
        // Passed on unchanged, so the caller sees the specific type; other standard exceptions are
        // wrapped below with the original attached.
        throw;
    } catch (const std::exception& e) {
        throw UnableToLoadSuiteInfoException(e.what(), std::current_exception());
    }
}

}  // namespace orx::asset_manager::detail
