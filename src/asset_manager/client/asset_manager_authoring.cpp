// The authoring operations of AssetManager: short sequences of REST calls, reads of the asset
// folder and updates of its metadata folder.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>

#include <fmt/format.h>

#include "asset_manager/client/asset_folder.hpp"
#include "asset_manager/client/asset_manager.hpp"
#include "asset_manager/client/authoring/upload_contents.hpp"
#include "asset_manager/client/local_folder_helpers.hpp"
#include "asset_manager/client/rest/error_handler.hpp"
#include "asset_manager/client/rest/exceptions.hpp"
#include "asset_manager/client/suite_info/read_write_suite_info.hpp"
#include "asset_manager/client/suite_info/suite_info_modifier.hpp"
#include "asset_manager/client/suite_info/suite_info_utils.hpp"
#include "asset_manager/common/asset_folder_names.hpp"
#include "asset_manager/common/index_utils.hpp"

namespace orx::asset_manager {

using namespace detail;

namespace fs = std::filesystem;
namespace ps = path_style;

namespace {

// Takes its argument by value, so the caller's list keeps its order. Names sort by character code,
// which puts "B.txt" before "a.txt", and duplicates stay.
std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> sorted(const std::set<std::string>& names) {
    return {names.begin(), names.end()};  // a set of strings is ordered by character code
}

// Gives the names in a that b lacks, in order: {"a", "b", "c"} against {"b", "d"} gives {"a",
// "c"}. std::set_difference needs both ranges sorted by the same comparison, which the two sets
// guarantee.
std::vector<std::string> difference(const std::set<std::string>& a,
                                    const std::set<std::string>& b) {
    std::vector<std::string> out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

// The folder's own path without a trailing separator, "." or "..", so that its last component
// is the folder's name.
fs::path folder_path(const fs::path& asset_dir) {
    // Making the path absolute comes first, so that "." gains a real name: in /work/suite it
    // becomes /work/suite/. and then normalizes to /work/suite/. Normalizing works on the text
    // alone, so a link keeps its own name instead of taking its target's.
    fs::path folder = fs::absolute(asset_dir).lexically_normal();
    // After a trailing separator the last component is empty: /work/suite/ has no filename, and
    // its parent path is /work/suite. A root has no filename either and is left as it is.
    if (!folder.has_filename() && folder.has_parent_path() && folder != folder.root_path())
        folder = folder.parent_path();
    return folder;
}

// A root folder, by its path or by where its links lead.
bool is_root_folder(const fs::path& folder) {
    // Comparing the text settles the plain case without touching the file system.
    if (folder == folder.root_path())
        return true;
    // With an error code, canonical reports a failure here instead of throwing, and a path that
    // cannot be resolved counts as not being a root.
    std::error_code ec;
    // Resolves the links: a folder /work/all that links to / passes the text comparison above but
    // is caught by this one.
    const fs::path real = fs::canonical(folder, ec);
    return !ec && real == real.root_path();
}

// Logs a warning when the folder's own ignore file, about to be replaced by `rules`, holds
// other patterns: the author's rules are not the asset's.
void warn_when_ignore_file_differs(const fs::path& file, const IgnoreRules& rules) {
    // The limit is 1,048,576 bytes. A file of exactly that size is still read; a larger one is
    // reported as different without being opened.
    constexpr std::uintmax_t kLargest = 1 << 20;  // more is no ignore file an author wrote
    std::error_code ec;
    // symlink_status does not follow a link, so a link at this place is never read. A missing
    // file, a link, a directory or a failed status query all end here without a warning.
    if (!fs::is_regular_file(fs::symlink_status(file, ec)))
        return;
    // Starting from true means that a file whose size cannot be read, or is too large, still leads
    // to the warning.
    bool differs = true;
    // The error code is tested before the size because file_size returns the largest uintmax_t
    // value on failure.
    if (const auto size = fs::file_size(file, ec); !ec && size <= kLargest) {
        std::ifstream in(file, std::ios::binary);
        try {
            // Compares the parsed rules, not the bytes of the file. A stream that failed to open
            // counts as different and is not parsed.
            differs = !in || !(IgnoreRules::read_jir_ignore(in) == rules);
        } catch (const std::exception&) {
            differs = true;  // not UTF-8 text
        }
    }
    // The difference is logged and nothing more: the caller goes on to replace the file.
    if (differs) {
        LOG_WARNING(asset_logger(),
                    "The ignore file {} held other rules than those the asset is created with; "
                    "it is replaced by them",
                    file.string());
    }
}

}  // namespace

// --- thin operations ---------------------------------------------------------------------------

Asset AssetManager::get_asset(const std::string& asset_name) const {
    // The log call and the request share one lambda, so that both run inside translate_exceptions,
    // which hands the client's result back. The other thin operations follow the same pattern.
    return translate_exceptions([&] {
        LOG_INFO(asset_logger(), "Getting asset {}", asset_name);
        return client_.get_asset(asset_name);
    });
}

std::vector<Asset> AssetManager::list_assets(
    bool include_archived, const std::optional<std::string>& asset_name,
    const std::optional<std::string>& asset_type_name) const {
    return translate_exceptions([&] {
        LOG_INFO(asset_logger(), "Listing assets");
        return client_.list_assets(include_archived, asset_name, asset_type_name);
    });
}

void AssetManager::delete_asset(const std::string& asset_name) const {
    // Acts on the service alone; a local folder of the asset stays as it is.
    translate_exceptions([&] { client_.delete_asset(asset_name); });
}

Lock AssetManager::get_asset_lock_details(const std::string& asset_name) const {
    return translate_exceptions([&] {
        LOG_INFO(asset_logger(), "Getting lock details for asset {}", asset_name);
        return client_.get_asset_lock_details(asset_name);
    });
}

std::vector<Version> AssetManager::list_asset_versions(const std::string& asset_name) const {
    return translate_exceptions([&] {
        LOG_INFO(asset_logger(), "Listing available versions for asset {}", asset_name);
        return client_.list_asset_versions(asset_name);
    });
}

Version AssetManager::get_latest_asset_version(const std::string& asset_name) const {
    return translate_exceptions([&] {
        LOG_INFO(asset_logger(), "Getting latest version of asset {}", asset_name);
        return client_.get_latest_asset_version(asset_name);
    });
}

Version AssetManager::get_asset_version(const std::string& asset_name,
                                        const std::string& version_name) const {
    return translate_exceptions([&] {
        LOG_INFO(asset_logger(), "Getting asset {} version {}", asset_name, version_name);
        return client_.get_asset_version(asset_name, version_name);
    });
}

Version AssetManager::publish_asset_version(const std::string& asset_name,
                                            const std::string& new_version_name,
                                            const std::string& existing_version_name) const {
    return translate_exceptions([&] {
        LOG_INFO(asset_logger(), "Publishing version {} of asset {}", new_version_name, asset_name);
        // The client takes the existing version before the new one, the reverse of this method's
        // own parameters. Both are strings, so the compiler would accept them swapped.
        return client_.publish_version(asset_name, existing_version_name, new_version_name);
    });
}

VersionDependency AssetManager::create_dependency(
    const std::string& asset_name, const std::string& version_name,
    const std::string& depends_on_asset_name, const std::string& depends_on_version_name) const {
    return translate_exceptions([&] {
        LOG_INFO(asset_logger(),
                 "Creating dependency between asset {}, version {}, and asset {}, version {}",
                 asset_name, version_name, depends_on_asset_name, depends_on_version_name);
        // The dependent asset and version come first, then the pair it depends on. All four are
        // strings, so keeping this order is up to the caller.
        return client_.create_dependency(asset_name, version_name, depends_on_asset_name,
                                         depends_on_version_name);
    });
}

void AssetManager::delete_dependency(const std::string& asset_name, const std::string& version_name,
                                     const std::string& depends_on_asset_name,
                                     const std::string& depends_on_version_name) const {
    translate_exceptions([&] {
        LOG_INFO(asset_logger(),
                 "Deleting dependency between asset {}, version {}, and asset {}, version {}",
                 asset_name, version_name, depends_on_asset_name, depends_on_version_name);
        client_.delete_dependency(asset_name, version_name, depends_on_asset_name,
                                  depends_on_version_name);
    });
}

std::vector<Version> AssetManager::list_dependants(const std::string& asset_name,
                                                   const std::string& version_name) const {
    return translate_exceptions([&] {
        LOG_INFO(asset_logger(), "Listing dependants for asset {}, version {}", asset_name,
                 version_name);
        return client_.list_dependants(asset_name, version_name);
    });
}

Asset AssetManager::archive_asset(const std::string& asset_name) const {
    return translate_exceptions([&] {
        LOG_INFO(asset_logger(), "Archiving asset {}", asset_name);
        // The flag is the archived state to set; unarchive_asset makes the same call with false.
        return client_.update_asset(asset_name, true);
    });
}

Asset AssetManager::unarchive_asset(const std::string& asset_name) const {
    return translate_exceptions([&] {
        LOG_INFO(asset_logger(), "Unarchiving asset {}", asset_name);
        return client_.update_asset(asset_name, false);
    });
}

nlohmann::ordered_json AssetManager::ping() const {
    // Runs outside translate_exceptions, so what the client throws reaches the caller unchanged.
    return client_.ping();
}

// --- operations with local work ----------------------------------------------------------------

Version AssetManager::create_asset(const fs::path& asset_dir, const IgnoreRules& ignore_rules,
                                   const std::string& first_version_name,
                                   AssetType asset_type) const {
    return translate_exceptions([&] {
        // is_directory follows links, so a link to a folder is accepted here. The root check below
        // therefore has to look at where links lead.
        if (!fs::is_directory(asset_dir))
            throw AssetManagerException(fmt::format("{} is not a directory", asset_dir.string()));
        const fs::path folder = folder_path(asset_dir);
        // The asset is named after its folder: /work/my_suite/ gives "my_suite". This needs the
        // path cleaned by folder_path, since the raw one would give an empty name for the trailing
        // separator.
        const std::string asset_name = ps::from_fs_path(folder.filename());
        // A root folder has no name to give the asset, and would pack every file of the
        // machine; so has a folder whose real place is a root.
        if (asset_name.empty() || is_root_folder(folder)) {
            throw IllegalAssetNameException(
                fmt::format("{} is a root folder, not an asset folder", folder.string()));
        }
        // A download creates a folder of this name on whatever system it runs, so being legal on
        // the current one is not enough.
        if (!is_legal_directory_name(asset_name)) {
            throw IllegalAssetNameException(fmt::format(
                "{} is not a legal directory name on all supported systems", asset_name));
        }
        LOG_INFO(asset_logger(), "Creating asset {} in directory {}", asset_name, folder.string());
        // The metadata folder has to be there before the ignore file is stored in it.
        _ensure_jir_dir(folder);
        // Must come before the rules are stored: afterwards the file would be compared with its
        // own new content.
        warn_when_ignore_file_differs(_get_jir_ignore_path(folder), ignore_rules);
        _store_ignore_rules(folder, ignore_rules);

        UploadArchive archive = _create_tar(folder, ignore_rules);
        // Collected before the upload, because the dependencies travel in the same request as the
        // archive.
        const std::vector<std::string> dependencies = _get_dependencies(asset_type, folder);
        Version version = client_.create_asset(asset_name, first_version_name, asset_type,
                                               dependencies, archive.path());
        LOG_INFO(asset_logger(), "Created asset {}, version URL={}", asset_name, version.url);
        // The archive has been sent by now. Removing it before the index is fetched means that a
        // failure in that step finds it already gone.
        archive.remove();
        // The stored index is what marks the folder as holding this version; lock_asset and
        // save_asset read the version URL from it. The asset already exists on the service at this
        // point, so an exception from here does not mean that its creation failed.
        _get_and_store_index(version, folder);
        return version;
    });
}

Lock AssetManager::lock_asset(const std::string& asset_name, const fs::path& assets_dir) const {
    return translate_exceptions([&] {
        const fs::path asset_dir = _get_asset_dir(asset_name, assets_dir);
        LOG_INFO(asset_logger(), "Locking asset {} in {}", asset_name, asset_dir.string());
        // The lock request carries the version the folder holds. A folder without a stored index
        // makes this throw, and no lock is requested.
        const std::string version_url = _get_current_client_version(asset_dir);
        LOG_DEBUG(asset_logger(), "Current client version URL is {}", version_url);
        return client_.lock_asset(asset_name, version_url);
    });
}

void AssetManager::unlock_asset(const std::string& asset_name, const fs::path& assets_dir) const {
    translate_exceptions([&] {
        const fs::path asset_dir = _get_asset_dir(asset_name, assets_dir);
        LOG_INFO(asset_logger(), "Unlocking asset {} in {}", asset_name, assets_dir.string());
        // The unlock comes before the latest version is asked for, since until then that could
        // still be the unpublished one. Afterwards just the stored index is replaced: edited files
        // stay and show up as changes against it.
        client_.unlock_asset(asset_name);
        // The unpublished version that the stored index may name is gone with the lock.
        _get_and_store_index(client_.get_latest_asset_version(asset_name), asset_dir);
    });
}

Version AssetManager::save_asset(const std::string& asset_name, const fs::path& assets_dir) const {
    return translate_exceptions([&] {
        LOG_INFO(asset_logger(), "Saving changes to asset {} in {}", asset_name,
                 assets_dir.string());
        const fs::path asset_dir = _get_asset_dir(asset_name, assets_dir);
        // The change set is taken against the latest version: from a folder that holds an
        // older one, it would undo every change made since.
        const std::string stored_url = _get_current_client_version(asset_dir);
        const Version latest = client_.get_latest_asset_version(asset_name);
        // The stored URL was read before upload_changes runs, which overwrites the stored index
        // with the latest version's; read later, it would match every time. With version 3 in the
        // folder and version 4 the latest, the save stops here before anything is written or sent.
        if (stored_url != latest.url) {
            throw VersionIsNotLatestException(fmt::format(
                "The folder {} holds the version {}, not the latest version {} of asset {}; "
                "download the latest version first",
                asset_dir.string(), stored_url, latest.url, asset_name));
        }
        // upload_changes does the work shared with publishing, and the callback supplies the
        // request that differs. It is called before upload_changes returns, so capturing by
        // reference is enough.
        return upload_changes(latest, asset_dir, [&](const fs::path& changes, const fs::path& tar) {
            return client_.save_asset(asset_name, changes, tar);
        });
    });
}

Version AssetManager::save_and_publish_new_asset_version(
    const std::string& asset_name, const fs::path& assets_dir,
    const std::string& new_version_name) const {
    return translate_exceptions([&] {
        LOG_INFO(asset_logger(), "Saving changes to asset {} in {}", asset_name,
                 assets_dir.string());
        const fs::path asset_dir = _get_asset_dir(asset_name, assets_dir);
        // The version the folder was brought to, before the change calculation replaces it.
        const std::string version_url = _get_current_client_version(asset_dir);
        const Version latest = client_.get_latest_asset_version(asset_name);
        // The changes are taken against the latest version, while the request names the version
        // read from the folder above. The two URLs are the same when the folder is up to date.
        return upload_changes(latest, asset_dir, [&](const fs::path& changes, const fs::path& tar) {
            // The asset is looked up for its type, which the search for dependencies needs. This
            // runs inside the callback, after the change set and its archive are made.
            const Asset asset = get_asset(asset_name);
            const std::vector<std::string> dependencies =
                _get_dependencies(asset.asset_type, asset_dir);
            return client_.save_and_publish_new_asset_version(
                asset_name, version_url, new_version_name, dependencies, changes, tar);
        });
    });
}

ChangeReport AssetManager::report_changes(const std::string& asset_name,
                                          const fs::path& assets_dir) const {
    return translate_exceptions([&] {
        LOG_INFO(asset_logger(), "Reporting changes to asset {} in directory {}", asset_name,
                 assets_dir.string());
        const fs::path asset_dir = _get_asset_dir(asset_name, assets_dir);
        // Stays empty when the folder has no stored index, which skips the comparison below.
        std::optional<std::string> stored_url;
        try {
            stored_url = _get_current_client_version(asset_dir);
        } catch (const AssetManagerException&) {
            // no stored index yet: the report stores the latest one
        }
        const Version latest = client_.get_latest_asset_version(asset_name);
        if (stored_url && *stored_url != latest.url) {
            LOG_WARNING(asset_logger(),
                        "The folder {} held the version {}, not the latest version {} of asset "
                        "{}; its stored index is now the latest version's, and a save from it "
                        "would undo the changes made since",
                        asset_dir.string(), *stored_url, latest.url, asset_name);
        }
        // Reporting also writes: this step stores the latest version's index and ignore file in
        // the metadata folder. The stored URL therefore has to be read before it.
        const Changes changes = _calculate_changes(latest, asset_dir);
        return ChangeReport{sorted(changes.added), sorted(changes.deleted_local_paths()),
                            sorted(changes.modified_local_paths())};
    });
}

DependencyCheck AssetManager::check_dependencies(const std::string& asset_name,
                                                 const std::string& version_name,
                                                 const fs::path& assets_dir) const {
    return translate_exceptions([&] {
        LOG_INFO(asset_logger(), "Checking dependencies for asset {}, version {}", asset_name,
                 version_name);
        // Collects asset names without their versions, so two versions of one asset count once.
        std::set<std::string> existing;
        for (const Version& dependency : client_.list_dependencies(asset_name, version_name))
            existing.insert(dependency.asset.name);
        const Version version = client_.get_asset_version(asset_name, version_name);
        // For other asset types no requirements are worked out: the existing names are returned
        // and the other three lists stay empty, even when dependencies exist.
        if (version.asset.asset_type != AssetType::QRT_SUITE)
            return DependencyCheck{sorted(existing), {}, {}, {}};
        // The requirements come from the local folder, while the existing dependencies come from
        // the service. The result is thus meaningful for a folder that holds the version asked
        // about.
        const std::set<std::string> required = _get_helper_suites(assets_dir / asset_name);
        // With existing {"a", "b"} and required {"b", "c"}, the third list is {"c"}, required but
        // not registered, and the fourth is {"a"}, registered but not required.
        return DependencyCheck{sorted(existing), sorted(required), difference(required, existing),
                               difference(existing, required)};
    });
}

// --- steps -------------------------------------------------------------------------------------

Version AssetManager::upload_changes(const Version& latest, const fs::path& asset_dir,
                                     const ChangesUpload& upload) const {
    // Replaces the stored index and ignore file before comparing, so callers that need the
    // folder's earlier version must read it before calling this method.
    const Changes changes = _calculate_changes(latest, asset_dir);
    const fs::path changes_path = _get_changes_path(asset_dir);
    // The change set stays in the metadata folder: a link at its place is replaced by the file,
    // never written through.
    store_file(changes_path, changes.dumps(), true, "cannot write the change set");
    // Built from the same Changes object as the change set just written, so that the two describe
    // the same files.
    UploadArchive archive = _create_changes_tar(asset_dir, changes);
    // If the upload throws, the stored index is still the latest version's, not that of a version
    // never saved, and a retry can work out the changes again.
    Version version = upload(changes_path, archive.path());
    archive.remove();
    // Makes the uploaded state the new baseline: the next comparison starts from this version and
    // no longer lists the changes just sent.
    _get_and_store_index(version, asset_dir);
    return version;
}

Changes AssetManager::_calculate_changes(const Version& latest, const fs::path& asset_dir) const {
    // Throws when the index received belongs to another version or holds a path that
    // check_local_paths refuses, so the comparison below does not run on such an index.
    const Index index = _get_and_store_index(latest, asset_dir);
    // The rules are those of the given version, fetched by its index, and they overwrite the
    // folder's ignore file. A local edit of that file has no effect on the comparison.
    const IgnoreRules rules = _get_and_store_ignore_rules(index, asset_dir);
    return index.find_changes(asset_dir, rules);
}

}  // namespace orx::asset_manager
