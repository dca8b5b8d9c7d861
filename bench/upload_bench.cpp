// The authoring uploads of the asset client, as a C++ caller makes them, against a running
// orx-standin (bench/upload_reference.sh runs them next to tar -czf):
//   upload_bench archive LEVEL FOLDER        the full archive of FOLDER at a gzip level, alone
//   upload_bench create ADDRESS TOKEN FOLDER create_asset of FOLDER (a Generic asset)
//   upload_bench save ADDRESS TOKEN ASSETS NAME   lock, save_asset (timed), unlock
// Prints the wall time in seconds of the timed step (and the archive's size for "archive").
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "asset_manager/client/asset_manager.hpp"

namespace am = orx::asset_manager;
namespace fs = std::filesystem;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

am::AssetManager manager(const char* address, const char* token) {
    am::AssetManagerSettings settings;
    settings.address = address;
    settings.auth_token = token;
    return am::AssetManager(std::make_shared<am::AssetManagerConfig>(settings));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "archive" && argc == 4) {
            const fs::path folder = argv[3];
            std::vector<am::UploadArchive::Member> members;
            for (const auto& file : am::qrt_suite_ignore_rules().get_noticed_files(folder))
                members.push_back({fs::relative(file, folder).generic_string(), file});
            const auto start = std::chrono::steady_clock::now();
            const am::UploadArchive archive(folder.parent_path() / "upload-bench.tar.gz", members,
                                            std::stoi(argv[2]));
            const double took = seconds_since(start);
            std::printf("%.3f %ju\n", took, fs::file_size(archive.path()));
            return 0;
        }
        if (mode == "create" && argc == 5) {
            const auto m = manager(argv[2], argv[3]);
            const auto start = std::chrono::steady_clock::now();
            m.create_asset(argv[4], am::qrt_suite_ignore_rules(), "version-1",
                           am::AssetType::GENERIC);
            std::printf("%.3f\n", seconds_since(start));
            return 0;
        }
        if (mode == "save" && argc == 6) {
            const auto m = manager(argv[2], argv[3]);
            m.lock_asset(argv[5], argv[4]);
            const auto start = std::chrono::steady_clock::now();
            m.save_asset(argv[5], argv[4]);
            const double took = seconds_since(start);
            m.unlock_asset(argv[5], argv[4]);
            std::printf("%.3f\n", took);
            return 0;
        }
    } catch (const std::exception& e) {
        std::cerr << mode << " failed: " << e.what() << "\n";
        return 1;
    }
    std::cerr << "usage: upload_bench archive LEVEL FOLDER | create ADDRESS TOKEN FOLDER | "
                 "save ADDRESS TOKEN ASSETS NAME\n";
    return 2;
}
