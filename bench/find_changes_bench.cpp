// Index::find_changes on two unchanged folders (2,000 files of 512 KiB; 20,000 files of 4 KiB)
// next to one `openssl dgst -sha1` process over the same files, and on the same folders against
// an index whose every size differs next to `find DIR -type f -printf '%s %p\n'`. Warm cache,
// median of 5 rounds, each round timing the tools one after the other. Peak memory is that of a
// child process that loads the index and runs find_changes once. Linux only.
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "asset_manager/common/index.hpp"
#include "asset_manager/common/index_utils.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using orx::asset_manager::Changes;
using orx::asset_manager::IgnoreRules;
using orx::asset_manager::Index;
using orx::asset_manager::IndexEntry;
using Clock = std::chrono::steady_clock;

struct Tree {
    const char* name;
    int folders;
    int files_per_folder;
    size_t file_size;
};

const Tree kTrees[] = {{"big", 20, 100, 512 * 1024}, {"small", 100, 200, 4 * 1024}};

fs::path bench_root() {
    return fs::temp_directory_path() / "orx_find_changes_bench";
}

std::string relative_name(int folder, int file) {
    char name[32];
    std::snprintf(name, sizeof name, "d%03d/f%05d.bin", folder, file);
    return name;
}

// Builds the tree (random bytes) and its index once; later runs reuse them.
void build(const Tree& tree) {
    const fs::path dir = bench_root() / tree.name;
    if (fs::exists(bench_root() / (std::string(tree.name) + ".index.json")))
        return;
    fs::remove_all(dir);
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    std::string bytes(tree.file_size, '\0');
    Index index(tree.name, "/assets/bench/versions/1");
    for (int d = 0; d < tree.folders; ++d) {
        fs::create_directories((dir / relative_name(d, 0)).parent_path());
        for (int f = 0; f < tree.files_per_folder; ++f) {
            for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                std::memcpy(bytes.data() + i, &state, 8);
            }
            const std::string name = relative_name(d, f);
            std::ofstream(dir / name, std::ios::binary).write(bytes.data(), bytes.size());
            index.entries.emplace_back(name,
                                       orx::asset_manager::get_remote_path(name, index.version_url),
                                       static_cast<std::int64_t>(bytes.size()),
                                       orx::asset_manager::calculate_checksum(dir / name));
        }
    }
    index.dump_to_file_path(bench_root() / (std::string(tree.name) + ".index.json"));
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double cpu_seconds(const rusage& usage) {
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Wall time, and processor time over all threads: on a machine shared with other work the
// processor time shows what the wall time would be with the cores to itself.
struct Timing {
    double wall;
    double cpu;
};

// Times an in-process call.
template <class F>
Timing time_call(F&& f) {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = Clock::now();
    f();
    const double wall = seconds_since(start);
    getrusage(RUSAGE_SELF, &after);
    return {wall, cpu_seconds(after) - cpu_seconds(before)};
}

// Runs a program with its output thrown away.
Timing run(const std::vector<std::string>& argv, const fs::path& cwd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        throw std::runtime_error("cannot start " + argv[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double elapsed = seconds_since(start);
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(argv[0] + " failed");
    return {elapsed, cpu_seconds(usage)};
}

// rchar and syscr of /proc/self/io: bytes and calls of read() and its kin, all threads.
std::pair<long long, long long> reads_so_far() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0, rchar = 0, syscr = 0;
    while (io >> key >> value) {
        if (key == "rchar:")
            rchar = value;
        else if (key == "syscr:")
            syscr = value;
    }
    return {rchar, syscr};
}

// The median by wall time.
Timing median(std::vector<Timing> values) {
    std::sort(values.begin(), values.end(),
              [](const Timing& a, const Timing& b) { return a.wall < b.wall; });
    return values[values.size() / 2];
}

void print_pair(const char* what, const char* ours_name, const Timing& ours,
                const char* theirs_name, const Timing& theirs) {
    std::printf(
        "  %-13s %s %7.1f ms (cpu %7.1f)   %-18s %7.1f ms (cpu %7.1f)   ratio %.2fx "
        "(cpu %.2fx)\n",
        what, ours_name, 1e3 * ours.wall, 1e3 * ours.cpu, theirs_name, 1e3 * theirs.wall,
        1e3 * theirs.cpu, ours.wall / theirs.wall, ours.cpu / theirs.cpu);
}

// The peak resident memory of this process image (KiB). Not getrusage: its figure carries the
// peak of the process that spawned this one over the exec.
long status_kib(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(std::strlen(key)));
    }
    return -1;
}
long peak_rss_kib() {
    return status_kib("VmHWM:");
}

// The child of the memory figure: loads the index, compares once, and writes to `report` its
// peak resident memory while loading, and its peak while comparing (KiB): the peak is reset once
// the index is loaded and the memory the load freed has gone back to the system.
int child(const fs::path& dir, const fs::path& index_file, const fs::path& report) {
    const Index index = Index::load_from_file_path(index_file);
    const long loading = peak_rss_kib();
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    const long loaded = status_kib("VmRSS:");
    const Changes changes = index.find_changes(dir, IgnoreRules());
    std::ofstream(report) << loading << " " << loaded << " " << peak_rss_kib();
    return changes.added.empty() && changes.deleted.empty() ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--child")
        return child(argv[2], argv[3], argv[4]);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    for (const auto& tree : kTrees)
        build(tree);

    for (const auto& tree : kTrees) {
        const fs::path dir = bench_root() / tree.name;
        const fs::path index_file = bench_root() / (std::string(tree.name) + ".index.json");
        const Index unchanged = Index::load_from_file_path(index_file);
        Index resized = unchanged;
        for (auto& entry : resized.entries)
            entry.size += 1;
        std::vector<std::string> openssl{"openssl", "dgst", "-sha1"};
        std::vector<std::string> find{"find", dir.string(), "-type", "f", "-printf", "%s %p\n"};
        for (const auto& entry : unchanged.entries)
            openssl.push_back(entry.local_path);

        std::vector<Timing> ours, theirs, ours_sizes, find_times;
        long long size_read_bytes = 0, size_read_calls = 0;
        for (int round = -1; round < rounds; ++round) {  // round -1 warms the cache
            theirs.push_back(run(openssl, dir));
            Changes same;
            ours.push_back(time_call([&] { same = unchanged.find_changes(dir, IgnoreRules()); }));
            if (!same.added.empty() || !same.modified.empty() || !same.deleted.empty())
                throw std::runtime_error("the unchanged folder shows changes");

            find_times.push_back(run(find, dir));
            const auto before = reads_so_far();
            Changes sizes;
            ours_sizes.push_back(
                time_call([&] { sizes = resized.find_changes(dir, IgnoreRules()); }));
            const auto after = reads_so_far();
            size_read_bytes = after.first - before.first;
            size_read_calls = after.second - before.second;
            if (sizes.modified.size() != resized.entries.size())
                throw std::runtime_error("not every file shows as modified");
            if (round < 0) {
                ours.clear();
                theirs.clear();
                ours_sizes.clear();
                find_times.clear();
            }
        }
        const fs::path report = bench_root() / "child_report.txt";
        const Timing child_time = run({fs::read_symlink("/proc/self/exe").string(), "--child",
                                       dir.string(), index_file.string(), report.string()},
                                      dir);
        long rss_loading = 0, rss_loaded = 0, rss_comparing = 0;
        std::ifstream(report) >> rss_loading >> rss_loaded >> rss_comparing;

        const size_t files = unchanged.entries.size();
        std::printf("%s: %zu files of %zu KiB\n", tree.name, files, tree.file_size / 1024);
        print_pair("unchanged:", "find_changes", median(ours), "openssl dgst -sha1",
                   median(theirs));
        print_pair("sizes differ:", "find_changes", median(ours_sizes), "find -printf",
                   median(find_times));
        std::printf("  sizes differ: read during the call: %lld bytes in %lld calls\n",
                    size_read_bytes, size_read_calls);
        std::printf(
            "  one process loading the index and comparing: %.1f ms; RSS %.1f MiB with the index "
            "loaded, peak %.1f MiB while comparing (%.1f MiB while loading the index)\n",
            1e3 * child_time.wall, rss_loaded / 1024.0, rss_comparing / 1024.0,
            rss_loading / 1024.0);
    }
    return 0;
}
