#include "asset_manager/client/asset_manager.hpp"

#include <set>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "asset_manager/client/asset_folder.hpp"
#include "asset_manager/client/download/suite_info_rewrite.hpp"
#include "asset_manager/client/local_folder_helpers.hpp"
#include "asset_manager/client/rest/error_handler.hpp"
#include "asset_manager/client/rest/exceptions.hpp"
#include "asset_manager/client/suite_info/read_write_suite_info.hpp"
#include "asset_manager/client/suite_info/suite_info_modifier.hpp"
#include "asset_manager/client/suite_info/suite_info_utils.hpp"
#include "asset_manager/common/asset_folder_names.hpp"
#include "asset_manager/common/constants.hpp"
#include "asset_manager/common/index_utils.hpp"
#include "common/logging.hpp"

namespace orx::asset_manager {

using namespace detail;

namespace fs = std::filesystem;
namespace ps = path_style;

namespace {

// Runs a request step of a download of the named asset, its transport failures translated.
template <class Operation>
auto timed_out_as(const std::string& name, Operation&& operation) -> decltype(operation()) {
    return translate_exceptions(std::forward<Operation>(operation),
                                {ServiceCall::Kind::DownloadStep, name});
}

// An asset name from the service becomes a folder directly inside the assets folder: joined to
// it, the name must give a path whose parent is the assets folder itself.
void check_asset_name(const std::string& name, const fs::path& assets_dir) {
    if (!ps::names_entry_inside(ps::from_fs_path(assets_dir), name, ps::host_path_style())) {
        throw AssetManagerException(
            fmt::format("Asset name \"{}\" does not name a folder inside the assets folder", name));
    }
}

// Every path of the index must name its own file inside the asset folder, outside the
// metadata folder.
void check_index_paths(const Index& index) {
    try {
        index.check_local_paths();
    } catch (const IndexPathError& e) {
        throw AssetManagerException(
            fmt::format("The index of {} is refused: {}", index.version_url, e.what()),
            std::current_exception());
    }
}

// The versions of one download fill one folder each: two of one asset (an asset depending on
// another version of itself) would write one folder from two indexes.
void check_distinct_assets(const std::vector<Version>& versions) {
    std::set<std::string> seen;
    for (const Version& version : versions) {
        if (!seen.insert(ps::fold_case(version.asset.name, ps::host_path_style())).second) {
            throw AssetManagerException(fmt::format(
                "The download lists the asset {} twice (version {}): one folder cannot hold both",
                version.asset.name, version.name));
        }
    }
}

// Deletes a file that the index lacks (a link: the link itself), and its folder when that is
// then empty (only that one). `relative` is the walk's path: names joined by "/", a backslash
// being part of a name.
void delete_extra_file(const fs::path& asset_dir, const std::string& relative) {
    LOG_DEBUG(asset_logger(), "Deleting {}", relative);
    const fs::path file = asset_dir / ps::to_fs_path(relative, ps::PathStyle::Posix);
    fs::remove(file);
    const fs::path folder = file.parent_path();
    // The walk entered no link, so the folder is a real one below the asset folder.
    if (folder != asset_dir && !platform::is_link(folder) && fs::is_empty(folder))
        fs::remove(folder);
}

}  // namespace

AssetManager::AssetManager(std::shared_ptr<const AssetManagerConfig> config)
    : config_(std::move(config)),
      session_(std::make_shared<http::Client>(config_->http_client_settings())),
      client_(config_, session_),
      downloader_(config_, session_) {}

std::optional<std::string> AssetManager::get_current_version(const std::string& asset_name,
                                                             const fs::path& assets_dir) const {
    try {
        return _get_current_client_version(_get_asset_dir(asset_name, assets_dir));
    } catch (const AssetManagerException&) {
        return std::nullopt;
    }
}

std::vector<Version> AssetManager::list_dependencies(const std::string& asset_name,
                                                     const std::string& version_name,
                                                     std::stop_token stop) const {
    return translate_exceptions([&] {
        LOG_INFO(asset_logger(), "Listing dependencies for asset {}, version {}", asset_name,
                 version_name);
        return client_.list_dependencies(asset_name, version_name, stop);
    });
}

Index AssetManager::_get_and_store_index(const Version& version, const fs::path& path,
                                         std::stop_token stop) const {
    Index index = client_.get_index(version.asset.name, version.name, stop);
    if (stop.stop_requested())
        throw TaskCancelled();  // asked while the answer came: write nothing more
    if (index.version_url != version.url)
        throw AssetManagerException("");
    check_index_paths(index);
    const fs::path jir = _ensure_jir_dir(path);
    LOG_DEBUG(asset_logger(), "Storing index.json for version {} in {}", version.url, jir.string());
    const fs::path file = jir / INDEX_FILE_NAME;
    {
        std::fstream out = open_file_for_writing(file, true);  // never through a link
        index.dump_streamed(out);
        out.close();
        if (!out)
            throw fs::filesystem_error("cannot write the index", file,
                                       std::make_error_code(std::errc::io_error));
    }
    return index;
}

IgnoreRules AssetManager::_get_and_store_ignore_rules(const Index& index, const fs::path& path,
                                                      std::stop_token stop) const {
    const std::string bytes = downloader_.get_ignore_rules(index, stop);
    const fs::path file = _get_jir_ignore_path(path);
    store_file(file, bytes, true, "cannot write the ignore file");
    hide_file_or_dir(file);
    std::istringstream in(bytes);
    return IgnoreRules::read_jir_ignore(in);
}

Version AssetManager::resolve_version(const DownloadRequest& request, std::stop_token stop) const {
    if (request.version_id) {
        return timed_out_as(request.asset_name.value_or(*request.version_id), [&] {
            return client_.get_asset_version_by_id(*request.version_id, stop);
        });
    }
    if (!request.asset_name)
        throw std::invalid_argument("asset_name and version_id cannot both be None");
    return timed_out_as(*request.asset_name, [&] {
        if (!request.version_name)
            return client_.get_latest_asset_version(*request.asset_name, stop);
        return client_.get_asset_version(*request.asset_name, *request.version_name, stop);
    });
}

void AssetManager::prepare_version(const Version& version, const DownloadRequest& request,
                                   const std::vector<Version>& versions,
                                   DownloadProgressReport& report, DownloadBatch& batch,
                                   std::stop_token stop) const {
    LOG_INFO(asset_logger(), "Downloading asset {} into {}", version.asset.name,
             request.assets_dir.string());
    report.on_start_download_version(version);
    check_asset_name(version.asset.name, request.assets_dir);
    const fs::path asset_dir = request.assets_dir / version.asset.name;

    LOG_DEBUG(asset_logger(), "Version URL is {}", version.url);
    auto [index, rules] = timed_out_as(version.asset.name, [&] {
        Index stored = _get_and_store_index(version, asset_dir, stop);
        LOG_DEBUG(asset_logger(), "Index version URL is {}", stored.version_url);
        IgnoreRules ignore_rules = _get_and_store_ignore_rules(stored, asset_dir, stop);
        return std::pair{std::move(stored), std::move(ignore_rules)};
    });

    // The index is stored; its entries move on into the transfers instead of being copied.
    Changes changes =
        std::move(index).find_changes(asset_dir, rules, path_style::host_path_style(), stop);
    std::vector<IndexEntry> to_fetch;
    if (request.overwrite) {
        for (const std::string& added : changes.added)
            delete_extra_file(asset_dir, added);
        to_fetch = std::move(changes.modified);
    }
    // A first download fetches only deleted entries: they move on whole, not copied over.
    if (to_fetch.empty())
        to_fetch = std::move(changes.deleted);
    else
        to_fetch.insert(to_fetch.end(), std::make_move_iterator(changes.deleted.begin()),
                        std::make_move_iterator(changes.deleted.end()));

    const bool qrt_suite = version.asset.asset_type == AssetType::QRT_SUITE;
    downloader_.download_files(
        batch, std::move(to_fetch), asset_dir, report,
        [&report, version, qrt_suite, asset_dir, &versions, assets_dir = request.assets_dir] {
            report.on_end_download_version(version);
            if (qrt_suite)
                _update_qrt_suite_info(assets_dir, asset_dir / SUITE_INFO_NAME, versions);
        });
}

Version AssetManager::run_download(const DownloadRequest& request, std::stop_token stop) {
    const auto report = request.progress_report ? request.progress_report
                                                : std::make_shared<DownloadProgressReport>();
    Version main = resolve_version(request, stop);
    std::vector<Version> versions{main};
    if (request.download_dependencies) {
        auto dependencies = list_dependencies(main.asset.name, main.name, stop);
        versions.insert(versions.end(), dependencies.begin(), dependencies.end());
    }
    check_distinct_assets(versions);
    report->on_start(versions);

    const auto batch = downloader_.new_batch();
    for (const Version& version : versions) {
        if (stop.stop_requested())
            throw TaskCancelled();
        prepare_version(version, request, versions, *report, *batch, stop);
    }
    batch->transfers.run(stop);
    return main;
}

std::shared_ptr<AsyncTask<Version>> AssetManager::download_asset_async(EventLoop& loop,
                                                                       DownloadRequest request) {
    auto task = std::make_shared<AsyncTask<Version>>();
    loop.post([this, task, request = std::move(request)] {
        if (task->done())
            return;  // cancelled before it began
        try {
            task->set_value(run_download(request, task->stop_token()));
        } catch (const TaskCancelled&) {
            task->cancel();
        } catch (...) {
            task->set_exception(std::current_exception());
        }
    });
    return task;
}

Version AssetManager::download_asset(const DownloadRequest& request) {
    EventLoop loop;
    const auto task = download_asset_async(loop, request);
    loop.run_until_idle();
    // Only a file transfer's failure comes this far untranslated: the requests to the service
    // turned theirs into TimeoutException.
    return translate_exceptions([&] { return task->result(); },
                                {ServiceCall::Kind::FileTransfers, {}});
}

}  // namespace orx::asset_manager
