// The asset client: downloads a version of an asset, with the versions it depends on, into a
// local assets folder (one subfolder per asset, its hidden ".jir" metadata folder recording the
// version it holds), fetching only what differs from the version's index; and the helpers of
// that metadata folder. Owns the shared blocking HTTP client, the REST client and the file
// downloader. Used by one thread at a time: the thread of the event loop that runs its download.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "asset_manager/client/asset_manager_client.hpp"
#include "asset_manager/client/asset_manager_config.hpp"
#include "asset_manager/client/download_progress_report.hpp"
#include "asset_manager/client/file_downloader.hpp"
#include "asset_manager/client/ignore_rules.hpp"
#include "asset_manager/common/index.hpp"
#include "asset_manager/common/version.hpp"
#include "common/async_task.hpp"
#include "common/event_loop.hpp"
#include "common/http/transfer_batch.hpp"
#include "common/path_style.hpp"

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
    // out ends as TimeoutException "Failed to download asset. Timed out".
    Version download_asset(const DownloadRequest& request);

    // Posts the download to the loop and returns its task at once. The task fails with the
    // failure untranslated (http::HttpStatusError, http::TransferTimeoutError, ...), and a
    // cancelled task stops at its next wait, leaving what it wrote. The manager must outlive
    // the loop's run.
    std::shared_ptr<AsyncTask<Version>> download_asset_async(EventLoop& loop,
                                                             DownloadRequest request);

    // The version URL of the asset folder's stored index; nothing when the folder, its
    // metadata folder or its index is missing or the index cannot be read.
    std::optional<std::string> get_current_version(const std::string& asset_name,
                                                   const std::filesystem::path& assets_dir) const;

    // Logs "Listing dependencies for asset %s, version %s"; translated.
    std::vector<Version> list_dependencies(const std::string& asset_name,
                                           const std::string& version_name) const;

    // The metadata folder and the files kept in it.
    static std::filesystem::path _get_jir_dir(const std::filesystem::path& path);
    // Creates (with missing parents) and hides the metadata folder when missing.
    static std::filesystem::path _ensure_jir_dir(const std::filesystem::path& path);
    static std::filesystem::path _get_jir_ignore_path(const std::filesystem::path& path);
    static std::filesystem::path _get_tar_path(const std::filesystem::path& path);
    // Throws AssetManagerException "{} is not a directory".
    static std::filesystem::path _get_asset_dir(const std::string& asset_name,
                                                const std::filesystem::path& assets_dir);
    // Throws AssetManagerException "Invalid asset path: {}", "No index found in path {}", or
    // with the loading failure's text.
    static Index _get_index(const std::filesystem::path& path);
    static std::string _get_current_client_version(const std::filesystem::path& path);
    // Fetches the version's index, checks that it describes that version (else an
    // AssetManagerException without message) and that every path of it lies inside the folder,
    // then stores it as ".jir/index.json"; nothing is written when a check fails.
    Index _get_and_store_index(const Version& version, const std::filesystem::path& path) const;
    // Stores the index's ignore file byte for byte as ".jirignore" (hidden), then reads it.
    // Throws text_file::TextEncodingError, after storing, when it is not UTF-8.
    IgnoreRules _get_and_store_ignore_rules(const Index& index,
                                            const std::filesystem::path& path) const;
    static void _store_ignore_rules(const std::filesystem::path& path, const IgnoreRules& rules);
    // Points the helper and helped suites of the SuiteInfo file that name a downloaded asset
    // to its folder in the assets folder. Throws UnableToLoadSuiteInfoException.
    static void _update_qrt_suite_info(const std::filesystem::path& assets_dir,
                                       const std::filesystem::path& suite_info_path,
                                       const std::vector<Version>& versions,
                                       path_style::PathStyle style = path_style::host_path_style());

    const AssetManagerClient& client() const { return client_; }
    const FileDownloader& file_downloader() const { return downloader_; }

  private:
    Version run_download(const DownloadRequest& request, std::stop_token stop);
    Version resolve_version(const DownloadRequest& request) const;
    // Steps of one version before its transfers: index, ignore file, comparison, deletions;
    // its files are added to the batch.
    void prepare_version(const Version& version, const DownloadRequest& request,
                         const std::vector<Version>& versions, DownloadProgressReport& report,
                         http::TransferBatch& batch) const;

    std::shared_ptr<const AssetManagerConfig> config_;
    std::shared_ptr<const http::Client> session_;
    AssetManagerClient client_;
    FileDownloader downloader_;
};

}  // namespace orx::asset_manager
