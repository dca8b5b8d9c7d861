// Ignore rules with "**" over a deep chain of folders (200 to 1,600 levels, a file "x" in each):
// the selection of the rules alone, and the noticed files (the selection and one walk that asks,
// for every file, whether a selected folder lies above it). Both should grow about with the
// number of walked entries; the fitted complexity is printed after each group. Linux only.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "asset_manager/common/ignore_rules.hpp"

namespace {

namespace fs = std::filesystem;
using orx::asset_manager::IgnoreRules;

fs::path bench_root() {
    return fs::temp_directory_path() / "orx_ignore_rules_bench";
}

// The chain d/d/.../d of `depth` folders with a file "x" in each (and one "keep" beside the
// chain's top), built once per depth.
fs::path chain(int depth) {
    static std::map<int, fs::path> built;
    if (auto it = built.find(depth); it != built.end())
        return it->second;
    fs::path top = bench_root() / ("chain" + std::to_string(depth));
    fs::remove_all(top);
    fs::path folder = top;
    for (int level = 0; level < depth; ++level) {
        folder /= "d";
        fs::create_directories(folder);
        std::ofstream(folder / "x") << "x";
    }
    std::ofstream(top / "keep") << "keep";
    built.emplace(depth, top);
    return top;
}

const IgnoreRules& rules() {
    static const IgnoreRules instance({"**/**/x", "**/d/**/**/x", "**/**/nothing/**"});
    return instance;
}

void BM_SelectStarStar(benchmark::State& state) {
    const fs::path top = chain(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto ignored = rules().ignored_entries(top);
        benchmark::DoNotOptimize(ignored);
    }
    state.SetComplexityN(state.range(0));
}

void BM_NoticedFilesStarStar(benchmark::State& state) {
    const fs::path top = chain(static_cast<int>(state.range(0)));
    size_t noticed = 0;
    for (auto _ : state) {
        noticed = rules().get_noticed_files(top).size();
        benchmark::DoNotOptimize(noticed);
    }
    if (noticed != 1)
        state.SkipWithError("the chain's files should all be ignored but \"keep\"");
    state.SetComplexityN(state.range(0));
}

}  // namespace

BENCHMARK(BM_SelectStarStar)
    ->RangeMultiplier(2)
    ->Range(200, 1600)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_NoticedFilesStarStar)
    ->RangeMultiplier(2)
    ->Range(200, 1600)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

BENCHMARK_MAIN();
