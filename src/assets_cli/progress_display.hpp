// The progress of a download as orx-assets shows it on stderr: a bar redrawn in place on a
// terminal, plain lines (each version's start and end, every tenth of its files) otherwise.
// Called on the thread that runs the download, as every progress report.
#pragma once

#include <ostream>
#include <string>

#include "asset_manager/client/download/download_progress_report.hpp"

namespace orx::assets_cli {

class ProgressDisplay : public asset_manager::DownloadProgressReport {
  public:
    ProgressDisplay(std::ostream& out, bool terminal) : out_(out), terminal_(terminal) {}

    void on_start_download_version(const asset_manager::Version& version) override;
    void on_end_download_version(const asset_manager::Version& version) override;
    void on_start_download_files(int file_count) override;
    void on_file_downloaded(const std::string& path) override;

  private:
    void draw_bar();

    std::ostream& out_;
    bool terminal_;
    std::string current_;  // "asset version" of the version under way
    int shown_ = -1;       // the last percentage or tenth shown
};

}  // namespace orx::assets_cli
