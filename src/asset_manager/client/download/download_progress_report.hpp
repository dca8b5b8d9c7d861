// What a download tells about its progress: the versions it fetches, each version's start and
// end, the number of files to fetch and each file fetched. Callers derive their own report and
// call the base operation from each override. Called only on the thread that runs the download;
// not synchronised.
#pragma once

#include <string>
#include <vector>

#include "asset_manager/common/version.hpp"

namespace orx::asset_manager {

class DownloadProgressReport {
  public:
    virtual ~DownloadProgressReport() = default;

    // Stores the list: every version of the download, main version first.
    virtual void on_start(const std::vector<Version>& versions_to_download);
    virtual void on_start_download_version(const Version& version);
    virtual void on_end_download_version(const Version& version);
    // A version's files are about to be fetched: the counters start again.
    virtual void on_start_download_files(int total_file_count);
    // `path` is relative to the asset folder, with "/".
    virtual void on_file_downloaded(const std::string& path);
    // Files fetched of those last announced, in percent (0.0 when none was announced).
    virtual double get_percent_complete() const;

    std::vector<Version> versions_to_download;
    int total_file_count = 0;
    int files_downloaded = 0;
};

}  // namespace orx::asset_manager
