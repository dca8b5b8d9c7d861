// One whole download from a running orx-standin, as a C++ caller of the asset client makes it:
// download_bench ADDRESS TOKEN ASSET FOLDER. Prints the wall time in seconds; run it under
// /usr/bin/time -v for its peak memory (bench/download_reference.sh does, next to curl).
#include <chrono>
#include <cstdio>
#include <iostream>

#include "asset_manager/client/asset_manager.hpp"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: download_bench ADDRESS TOKEN ASSET FOLDER\n";
        return 2;
    }
    namespace am = orx::asset_manager;
    am::AssetManagerSettings settings;
    settings.address = argv[1];
    settings.auth_token = argv[2];
    am::AssetManager manager(std::make_shared<am::AssetManagerConfig>(settings));
    am::DownloadRequest request;
    request.assets_dir = argv[4];
    request.asset_name = argv[3];
    const auto start = std::chrono::steady_clock::now();
    try {
        manager.download_asset(request);
    } catch (const std::exception& e) {
        std::cerr << "download failed: " << e.what() << "\n";
        return 1;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.3f\n", took.count());
    return 0;
}
