// "listQuillet" over a suite of 5,000 script files of 2 KiB in 50 folders: search, read as
// text and hash. list_quillet_reference.py does the same in Python on the same tree.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "agent/file_actions/fileActions.hpp"

namespace {

namespace fs = std::filesystem;

// The same tree as list_quillet_reference.py builds: folder NN/script_MMM.script, each file
// 2048 bytes of lines "step N of file M" ended by CR LF.
const std::string& suite() {
    static const std::string root = [] {
        fs::path dir = fs::temp_directory_path() / "orx_list_quillet_bench";
        if (!fs::exists(dir / "done")) {
            fs::remove_all(dir);
            for (int f = 0; f < 50; ++f) {
                fs::path sub = dir / ("folder_" + std::to_string(f));
                fs::create_directories(sub);
                for (int m = 0; m < 100; ++m) {
                    std::string text;
                    for (int n = 0; text.size() < 2048; ++n) {
                        text +=
                            "step " + std::to_string(n) + " of file " + std::to_string(m) + "\r\n";
                    }
                    text.resize(2048);
                    std::ofstream(sub / ("script_" + std::to_string(m) + ".script"),
                                  std::ios::binary)
                        << text;
                }
            }
            std::ofstream(dir / "done") << "";
        }
        return dir.string();
    }();
    return root;
}

void BM_ListQuillet(benchmark::State& state) {
    const nlohmann::ordered_json request{{"action", "listQuillet"}, {"path", suite()}};
    size_t count = 0;
    for (auto _ : state) {
        auto result = orx::agent::run_file_action("listQuillet", request);
        count = result.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["files"] = static_cast<double>(count);
}

}  // namespace

BENCHMARK(BM_ListQuillet)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_MAIN();
