// Storing a folder as a new published version, for tests and the demo to fill the store.
#include "standin/assets/asset_store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <system_error>

#include "asset_manager/client/suite_info/read_write_suite_info.hpp"
#include "asset_manager/client/suite_info/suite_info_modifier.hpp"
#include "asset_manager/client/suite_info/suite_info_utils.hpp"
#include "asset_manager/common/changes.hpp"
#include "asset_manager/common/ignore_rules.hpp"
#include "asset_manager/common/index.hpp"
#include "asset_manager/common/problem_types.hpp"
#include "standin/assets/asset_store_records.hpp"

namespace orx::standin {
namespace {

namespace fs = std::filesystem;
namespace am = asset_manager;

// Every file below the folder but its metadata folder, as local paths.
std::vector<std::string> files_to_import(const fs::path& folder) {
    std::vector<std::string> paths;
    for (const auto& file : am::IgnoreRules().get_noticed_files(folder))
        paths.push_back(fs::relative(file, folder).generic_string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The suites a suite's helper suite paths name, as the client names them ("/" and "\\" both
// separate; a separator at the end is dropped).
std::set<std::string> helper_suite_names(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    if (!fs::exists(folder / "SuiteInfo", ec))
        return names;
    am::SuiteInfoDict dict = am::ReadWriteSuiteInfo(folder / "SuiteInfo").get_suite_info_dict();
    for (const auto& path : am::SuiteInfoModifier(dict).get_helper_suites())
        names.insert(am::helper_suite_name(path, path_style::PathStyle::Windows));
    return names;
}

// Writes the index of every file of a new version (its files already in place) and then the
// version itself.
void write_full_version(const StoredAsset& asset, const StoredVersion& version,
                        const std::vector<std::string>& local_paths) {
    am::Index index(asset.name, version_url(asset, version));
    index.apply_changes(am::Changes(local_paths, {}, {}), index.version_url, version.dir / "files");
    index.dump_to_file_path(version.dir / "index.json");
    save_version(version);
}

// The versions the new version depends on, resolved before anything is written: the ones the
// request names, or a suite's helper suites that are stored.
std::vector<std::pair<std::string, std::string>> import_dependencies(const fs::path& root,
                                                                     const ImportRequest& request,
                                                                     const std::string& type) {
    std::vector<std::pair<std::string, std::string>> dependencies;
    auto depend_on = [&](const StoredAsset& other, const std::string& version_name) {
        const Caller nobody{"", false};
        const auto version = version_name.empty()
                                 ? latest_visible(other, nobody)
                                 : std::optional(require_version(other, version_name, nobody));
        if (version)
            dependencies.emplace_back(other.id, version->id);
    };
    for (const auto& [asset_name, version_name] : request.dependencies) {
        const auto other = find_asset(root, asset_name);
        if (!other) {
            throw ServiceRefusal(404, am::ERROR_ASSET_DEPENDENCY_NOT_FOUND,
                                 fmt::format("Dependency asset {} does not exist", asset_name));
        }
        depend_on(*other, version_name);
    }
    if (request.dependencies.empty() && request.dependencies_from_suite_info && type == kQrtSuite) {
        for (const auto& name : helper_suite_names(request.folder)) {
            if (const auto other = find_asset(root, name); other && name != request.asset_name)
                depend_on(*other, "");
        }
    }
    return dependencies;
}

// The asset the version joins: the stored one of that name (which must not hold a version of
// that name yet), or a new one.
StoredAsset import_target(const fs::path& root, const ImportRequest& request,
                          const std::string& type) {
    if (auto existing = find_asset(root, request.asset_name)) {
        refuse_taken_version_name(*existing, request.version_name);
        return std::move(*existing);
    }
    StoredAsset asset;
    asset.id = new_uuid();
    asset.name = request.asset_name;
    asset.asset_type = type;
    asset.dir = root / asset.id;
    fs::create_directories(asset.dir / "versions");
    write_asset(asset);
    return asset;
}

// Copies the folder's files into `files`, with an ignore file when the folder has none (the
// suite rules for a QRT suite); returns their local paths.
std::vector<std::string> copy_import_files(const fs::path& folder, const fs::path& files,
                                           const std::string& type) {
    fs::create_directories(files);
    std::vector<std::string> added = files_to_import(folder);
    for (const auto& local_path : added) {
        fs::create_directories((files / local_path).parent_path());
        fs::copy_file(folder / local_path, files / local_path,
                      fs::copy_options::overwrite_existing);
    }
    if (!fs::exists(files / ".jirignore")) {
        std::ofstream out(files / ".jirignore", std::ios::binary);
        (type == kQrtSuite ? am::qrt_suite_ignore_rules() : am::IgnoreRules())
            .write_jir_ignore(out);
        added.push_back(".jirignore");
    }
    return added;
}

}  // namespace

Json AssetStore::import_version(const ImportRequest& request) {
    MutexLock lock(mutex_);
    if (!fs::is_directory(request.folder)) {
        throw fs::filesystem_error("cannot import a folder that is not one", request.folder,
                                   std::make_error_code(std::errc::not_a_directory));
    }
    std::string type = request.asset_type;
    if (type.empty())
        type = fs::exists(request.folder / "SuiteInfo") ? kQrtSuite : kGeneric;
    refuse_unknown_type(type);
    const auto dependencies = import_dependencies(root_, request, type);
    const StoredAsset asset = import_target(root_, request, type);
    StoredVersion version{new_uuid(),   request.version_name, next_creation_time(),
                          request.user, dependencies,         {}};
    version.dir = asset.dir / "versions" / version.id;
    write_full_version(asset, version,
                       copy_import_files(request.folder, version.dir / "files", type));
    return version_json(asset, version);
}

}  // namespace orx::standin
