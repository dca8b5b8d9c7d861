// A flood of 200 MiB of log lines through the agent's log at its default bounds (50 MiB a file,
// 5 renamed files kept): the throughput, and whether every file stayed under the cap with whole
// lines. Exits 1 when a file passed the cap or ended inside a line. Run: ./dev bench (release).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "common/logging.hpp"

namespace {

namespace fs = std::filesystem;

bool ends_with_line_break(const fs::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (in.tellg() <= 0)
        return true;
    in.seekg(-1, std::ios::end);
    return in.get() == '\n';
}

// Floods `flood` bytes of lines through the log at the given bounds; prints the figures and
// whether the files kept stayed within them.
bool flood_log(const orx::logging::LogFileLimits& limits, size_t flood) {
    const fs::path dir =
        fs::temp_directory_path() / ("orx-log-flood-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    const fs::path file = dir / "log_20240131_154501.txt";
    const std::string payload(160, 'x');

    // The console sink writes every line too: it goes to /dev/null, not to the terminal.
    const int saved_stderr = ::dup(2);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, 2);
    orx::logging::setup_logging("INFO", file, limits);
    auto log = orx::logging::root();
    size_t lines = 0;
    size_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    while (bytes < flood) {
        LOG_INFO(log, "flood line {} {}", lines, payload);
        // The line as written: "YYYY-mm-dd HH:MM:SS,mmm [MainThread  ][INFO ][root] " (52
        // characters), the source path and a blank, the message and the line break.
        bytes +=
            52 + sizeof(__FILE__) + fmt::formatted_size("flood line {} {}", lines, payload) + 1;
        ++lines;
    }
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
    orx::logging::reset();
    ::dup2(saved_stderr, 2);
    ::close(null_fd);
    ::close(saved_stderr);

    size_t files = 0;
    uintmax_t largest = 0;
    uintmax_t on_disk = 0;
    bool whole_lines = true;
    for (const auto& entry : fs::directory_iterator(dir)) {
        ++files;
        largest = std::max(largest, entry.file_size());
        on_disk += entry.file_size();
        whole_lines = whole_lines && ends_with_line_break(entry.path());
    }
    fs::remove_all(dir);
    const double mib = double(bytes) / double(1 << 20);
    std::printf(
        "cap %.0f MiB, %zu renamed files kept: flooded %.0f MiB in %zu lines: %.2f s, "
        "%.0f MiB/s, %.0f lines/s\n",
        double(limits.max_bytes) / (1 << 20), limits.backups, mib, lines, elapsed.count(),
        mib / elapsed.count(), double(lines) / elapsed.count());
    const bool ok = largest <= limits.max_bytes && files <= limits.backups + 1 && whole_lines &&
                    on_disk <= limits.max_bytes * (limits.backups + 1);
    std::printf("  files %zu, largest %.2f MiB, on disk %.2f MiB, whole lines: %s: %s\n", files,
                double(largest) / (1 << 20), double(on_disk) / (1 << 20),
                whole_lines ? "yes" : "no", ok ? "within the bounds" : "OUT OF BOUNDS");
    return ok;
}

}  // namespace

int main() {
    const size_t flood = size_t{200} << 20;
    // The defaults the agent runs with, then a smaller cap that the flood passes several times
    // over, so that the oldest files are dropped.
    const bool defaults = flood_log({}, flood);
    const bool small = flood_log({.max_bytes = size_t{10} << 20, .backups = 5}, flood);
    return defaults && small ? 0 : 1;
}
