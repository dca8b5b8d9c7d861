/*
 * Each handler calls the base class first and then prints from the inherited file counters. The
 * start of a version sets the name that the bar and the count lines carry, and shown_ holds the
 * last step printed, so that a report which does not move it prints nothing.
 */
#include "assets_cli/progress_display.hpp"

#include <fmt/format.h>

#include "common/logging.hpp"

namespace orx::assets_cli {
namespace {

constexpr int kBarWidth = 30;

}  // namespace

void ProgressDisplay::on_start_download_version(const asset_manager::Version& version) {
    DownloadProgressReport::on_start_download_version(version);
    current_ = logging::escape_controls(version.asset.name + " " + version.name);
    shown_ = -1;
}

void ProgressDisplay::on_start_download_files(int file_count) {
    DownloadProgressReport::on_start_download_files(file_count);
    // No percentage or tenth equals -1, so the first bar is drawn even at 0%.
    shown_ = -1;
    if (terminal_)
        draw_bar();
    else
        out_ << fmt::format("{}: {} files to fetch\n", current_, file_count) << std::flush;
}

void ProgressDisplay::on_file_downloaded(const std::string& path) {
    DownloadProgressReport::on_file_downloaded(path);
    if (terminal_) {
        draw_bar();
        return;
    }
    // Integer division: of 25 files the first gives 0 and is printed, the second gives 0 again and
    // is not, the third gives 1. Step 10 is left to the "done" line.
    const int tenth = total_file_count > 0 ? files_downloaded * 10 / total_file_count : 10;
    if (tenth != shown_ && tenth < 10) {
        shown_ = tenth;
        out_ << fmt::format("{}: {}/{} files\n", current_, files_downloaded, total_file_count)
             << std::flush;
    }
}

void ProgressDisplay::on_end_download_version(const asset_manager::Version& version) {
    DownloadProgressReport::on_end_download_version(version);
    if (terminal_) {
        draw_bar();
        out_ << "\n";
    }
    out_ << fmt::format("{}: done\n",
                        logging::escape_controls(version.asset.name + " " + version.name))
         << std::flush;
}

void ProgressDisplay::draw_bar() {
    const int percent = total_file_count > 0 ? files_downloaded * 100 / total_file_count : 100;
    if (percent == shown_)
        return;
    shown_ = percent;
    // Rounds down: 45% fills 13 of the 30 places. The count downloaded must not exceed the total,
    // or the blank part's length would go negative.
    const int filled = percent * kBarWidth / 100;
    out_ << fmt::format("\r{} [{}{}] {:3}% {}/{}", current_, std::string(filled, '#'),
                        std::string(kBarWidth - filled, ' '), percent, files_downloaded,
                        total_file_count)
         << std::flush;
}

}  // namespace orx::assets_cli
