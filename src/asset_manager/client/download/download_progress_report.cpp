/*
 * Keeps the counters and writes the log lines for a download's progress. Each announced group of
 * files resets the counters and each fetched file raises one, so the percentage covers the latest
 * group, not the whole download.
 */
#include "asset_manager/client/download/download_progress_report.hpp"

#include "asset_manager/common/constants.hpp"
#include "common/logging.hpp"

namespace orx::asset_manager {

namespace {

logging::Logger logger() {
    return logging::get(SERVICE_NAME);
}

}  // namespace

void DownloadProgressReport::on_start(const std::vector<Version>& versions) {
    versions_to_download = versions;
}

void DownloadProgressReport::on_start_download_version(const Version& version) {
    LOG_INFO(logger(), "Downloading version {} of asset {}", version.name, version.asset.name);
}

void DownloadProgressReport::on_end_download_version(const Version& version) {
    LOG_INFO(logger(), "Download complete for version {} of asset {}", version.name,
             version.asset.name);
}

void DownloadProgressReport::on_start_download_files(int count) {
    total_file_count = count;
    files_downloaded = 0;
}

void DownloadProgressReport::on_file_downloaded(const std::string& path) {
    LOG_DEBUG(logger(), "Downloaded {}", path);
    ++files_downloaded;
}

double DownloadProgressReport::get_percent_complete() const {
    // Avoids dividing by zero before files are announced or when a version has none. With 3 of 4
    // files, 3.0 / 4 * 100.0 gives 75.0; without the cast, integer division would give 0.
    if (total_file_count == 0)
        return 0.0;
    return static_cast<double>(files_downloaded) / total_file_count * 100.0;
}

}  // namespace orx::asset_manager
