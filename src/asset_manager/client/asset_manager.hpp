// The asset client: downloads a version of an asset, with the versions it depends on, into a
// local assets folder (one subfolder per asset, its hidden ".jir" metadata folder recording the
// version it holds), fetching only what differs from the version's index; the authoring
// operations (create, lock, save, publish, dependencies, archive) on such folders; and the
// helpers of that metadata folder. Owns the shared blocking HTTP client, the REST client and the
// file downloader. Used by one thread at a time: the thread of the event loop that runs its
// download.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "asset_manager/client/authoring/authoring_reports.hpp"
#include "asset_manager/client/authoring/upload_archive.hpp"
#include "asset_manager/client/download/download_progress_report.hpp"
#include "asset_manager/client/download/file_downloader.hpp"
#include "asset_manager/client/rest/asset_manager_client.hpp"
#include "asset_manager/client/rest/asset_manager_config.hpp"
#include "asset_manager/common/asset.hpp"
#include "asset_manager/common/asset_type.hpp"
#include "asset_manager/common/changes.hpp"
#include "asset_manager/common/constants.hpp"
#include "asset_manager/common/ignore_rules.hpp"
#include "asset_manager/common/index.hpp"
#include "asset_manager/common/lock.hpp"
#include "asset_manager/common/version.hpp"
#include "asset_manager/common/version_dependency.hpp"
#include "common/async/async_task.hpp"
#include "common/async/event_loop.hpp"
#include "common/files/path_style.hpp"
#include "common/http/transfer_batch.hpp"

namespace orx::asset_manager {

// What to download: the main version by id, or by asset name (its latest version unless a
// version name is given).
struct DownloadRequest {
    std::filesystem::path assets_dir;
    std::optional<std::string> asset_name;
    std::optional<std::string> version_name;
    std::optional<std::string> version_id;
    bool overwrite = true;  // delete extra files, fetch changed ones again
    bool download_dependencies = true;
    std::shared_ptr<DownloadProgressReport> progress_report;  // a plain one when not given
};

class AssetManager {
  public:
    explicit AssetManager(std::shared_ptr<const AssetManagerConfig> config);

    // Downloads on a private event loop run on the calling thread; returns the main version.
    // Failures come translated as by translate_exceptions; a transfer whose time limit ran
    // out ends as TimeoutException "Failed to download asset. Timed out", and a file transfer
    // whose connection failed or broke as the transfer batch's http::HttpConnectionError (TlsError
    // among them), untranslated. Refused with AssetManagerException before anything is written
    // for them: an asset name that does not name a folder directly inside the assets folder, an
    // asset listed twice in the download (a version depending on another version of its own
    // asset), and an index whose paths do not name distinct files outside ".jir" inside the asset
    // folder (Index::check_local_paths). Nothing outside the asset folder is written or deleted:
    // links met in it are replaced.
    Version download_asset(const DownloadRequest& request);

    // Posts the download to the loop and returns its task at once. The task fails with the
    // failure untranslated (http::HttpStatusError, http::TransferTimeoutError, ...), and a
    // cancelled task stops at once, also inside a request to the service (version, index,
    // ignore file, the comparison with the folder), leaving what it wrote; a deletion in
    // progress ends first. The manager must outlive the loop's run.
    std::shared_ptr<AsyncTask<Version>> download_asset_async(EventLoop& loop,
                                                             DownloadRequest request);

    // The version URL of the asset folder's stored index; nothing when the folder, its
    // metadata folder or its index is missing or the index cannot be read.
    std::optional<std::string> get_current_version(const std::string& asset_name,
                                                   const std::filesystem::path& assets_dir) const;

    // Logs "Listing dependencies for asset %s, version %s"; translated. A stop request ends it
    // with TaskCancelled.
    std::vector<Version> list_dependencies(const std::string& asset_name,
                                           const std::string& version_name,
                                           std::stop_token stop = {}) const;

    // Authoring (asset_manager_authoring.cpp). Every operation but ping runs inside
    // translate_exceptions, so refusals of the service come as the exceptions of
    // ERROR_TO_EXCEPTION_MAP; local failures (the file system's, a SuiteInfo that cannot be read)
    // pass as they are.

    // One request each, logged at info level on the "jirvane" logger first (but delete_asset).
    Asset get_asset(const std::string& asset_name) const;
    std::vector<Asset> list_assets(
        bool include_archived = false, const std::optional<std::string>& asset_name = std::nullopt,
        const std::optional<std::string>& asset_type_name = std::nullopt) const;
    void delete_asset(const std::string& asset_name) const;
    Lock get_asset_lock_details(const std::string& asset_name) const;
    std::vector<Version> list_asset_versions(const std::string& asset_name) const;
    Version get_latest_asset_version(const std::string& asset_name) const;
    Version get_asset_version(const std::string& asset_name, const std::string& version_name) const;
    // Gives the existing version (the unpublished one unless named) the new name.
    Version publish_asset_version(
        const std::string& asset_name, const std::string& new_version_name,
        const std::string& existing_version_name = UNPUBLISHED_VERSION_NAME) const;
    VersionDependency create_dependency(const std::string& asset_name,
                                        const std::string& version_name,
                                        const std::string& depends_on_asset_name,
                                        const std::string& depends_on_version_name) const;
    void delete_dependency(const std::string& asset_name, const std::string& version_name,
                           const std::string& depends_on_asset_name,
                           const std::string& depends_on_version_name) const;
    std::vector<Version> list_dependants(const std::string& asset_name,
                                         const std::string& version_name) const;
    // Archiving needs the lock and an administrator, and unlocks.
    Asset archive_asset(const std::string& asset_name) const;
    Asset unarchive_asset(const std::string& asset_name) const;
    // The service's answer, unchanged; not translated.
    nlohmann::ordered_json ping() const;

    // Makes a new asset, named after the folder, of every file the rules do not ignore; the
    // rules go with it as ".jirignore", and the folder's metadata folder then holds the first
    // version's index. Throws AssetManagerException "{} is not a directory" and
    // IllegalAssetNameException (also for a root folder, which has no name) before anything is
    // written; UnableToLoadSuiteInfoException for a suite whose SuiteInfo cannot be read. An
    // ignore file already in the folder is replaced; a warning is logged when its patterns
    // differ from the rules.
    Version create_asset(const std::filesystem::path& asset_dir,
                         const IgnoreRules& ignore_rules = qrt_suite_ignore_rules(),
                         const std::string& first_version_name = DEFAULT_FIRST_VERSION_NAME,
                         AssetType asset_type = default_asset_type()) const;
    // Locks the asset for the caller; the folder's stored index must name the latest version.
    Lock lock_asset(const std::string& asset_name, const std::filesystem::path& assets_dir) const;
    // Unlocks (the service drops an unpublished version) and stores the latest version's index;
    // the folder's files stay as they are.
    void unlock_asset(const std::string& asset_name, const std::filesystem::path& assets_dir) const;
    // Uploads the folder's changes against the latest version as the unpublished version
    // (the caller must hold the lock); ".jir/changes.json" keeps the change set. Throws
    // VersionIsNotLatestException, before anything is written, when the folder's stored index
    // is not that of the latest version the caller sees (for the lock holder, the unpublished
    // version once there is one).
    Version save_asset(const std::string& asset_name,
                       const std::filesystem::path& assets_dir) const;
    // Lock, save, publish and unlock in one request, based on the folder's stored version.
    Version save_and_publish_new_asset_version(const std::string& asset_name,
                                               const std::filesystem::path& assets_dir,
                                               const std::string& new_version_name) const;
    // The folder's changes against the latest version (whose index and ignore file it stores).
    // Logs a warning when the folder's stored index named another version before.
    ChangeReport report_changes(const std::string& asset_name,
                                const std::filesystem::path& assets_dir) const;
    // The helper suites of the local SuiteInfo (a QRT suite's) against the version's recorded
    // dependencies. The asset folder need not exist.
    DependencyCheck check_dependencies(const std::string& asset_name,
                                       const std::string& version_name,
                                       const std::filesystem::path& assets_dir) const;

    const AssetManagerClient& client() const { return client_; }
    const FileDownloader& file_downloader() const { return downloader_; }

  private:
    // Stores the latest version's index and ignore file in the asset folder, then compares the
    // folder with them.
    Changes _calculate_changes(const Version& latest, const std::filesystem::path& asset_dir) const;
    // Fetches the version's index, checks that it describes that version (else an
    // AssetManagerException without message) and that every path of it lies inside the folder,
    // then stores it as ".jir/index.json"; nothing is written when a check fails. A stop
    // request ends the requests of these steps with TaskCancelled.
    Index _get_and_store_index(const Version& version, const std::filesystem::path& path,
                               std::stop_token stop = {}) const;
    // Stores the index's ignore file byte for byte as ".jirignore" (hidden), then reads it.
    // Throws text_file::TextEncodingError, after storing, when it is not UTF-8.
    IgnoreRules _get_and_store_ignore_rules(const Index& index, const std::filesystem::path& path,
                                            std::stop_token stop = {}) const;

    // The upload of a save: given the change set's file and the archive, returns the version
    // the service made of them.
    using ChangesUpload = std::function<Version(const std::filesystem::path& changes_path,
                                                const std::filesystem::path& archive_path)>;
    // The save flow after its checks: the folder's changes against `latest` go to
    // ".jir/changes.json" and into an archive of the added and modified files, both are
    // uploaded, and the version answered becomes the folder's stored index.
    Version upload_changes(const Version& latest, const std::filesystem::path& asset_dir,
                           const ChangesUpload& upload) const;

    Version run_download(const DownloadRequest& request, std::stop_token stop);
    Version resolve_version(const DownloadRequest& request, std::stop_token stop) const;
    // Steps of one version before its transfers: index, ignore file, comparison, deletions;
    // its files are added to the batch.
    void prepare_version(const Version& version, const DownloadRequest& request,
                         const std::vector<Version>& versions, DownloadProgressReport& report,
                         DownloadBatch& batch, std::stop_token stop) const;

    std::shared_ptr<const AssetManagerConfig> config_;
    std::shared_ptr<const http::Client> session_;
    AssetManagerClient client_;
    FileDownloader downloader_;
};

}  // namespace orx::asset_manager
