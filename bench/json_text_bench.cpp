// The JSON text forms on the replies that matter: a listQuillet reply of 5,000 scripts of 2 KiB
// (about 11 MB), a screen reply (8 MB of base64), a small result map in base64url; and the
// reader on a large frame, next to nlohmann's parser. Run: ./dev bench (release build).
#include <benchmark/benchmark.h>

#include <string>

#include "agent_process.hpp"
#include "common/text/base64.hpp"
#include "common/text/json_reader.hpp"
#include "common/text/json_text.hpp"

namespace {

using Json = orx::json_text::Json;

using orx::bench::with_identity;

// The text of a script as listQuillet sends it: lines of about 20 characters ended by LF.
std::string script_text(int file) {
    std::string text;
    for (int n = 0; text.size() < 1950; ++n)
        text += "step " + std::to_string(n) + " of file " + std::to_string(file) + "\n";
    return text;
}

const Json& list_quillet_reply() {
    static const Json reply = [] {
        Json records = Json::array();
        for (int f = 0; f < 5000; ++f) {
            records.push_back({{"scriptFile", "folder_" + std::to_string(f / 100) + "/script_" +
                                                  std::to_string(f % 100) + ".script"},
                               {"contents", script_text(f % 100)},
                               {"hash", 1234567 + f}});
        }
        return with_identity({{"msg", std::move(records)}, {"vexDriveMsgIdent", 7}});
    }();
    return reply;
}

void BM_LinkFormListQuilletReply(benchmark::State& state) {
    const Json& reply = list_quillet_reply();
    size_t size = 0;
    for (auto _ : state) {
        const std::string text = orx::json_text::link_form(reply);
        size = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(BM_LinkFormListQuilletReply)->Unit(benchmark::kMillisecond);

void BM_LinkFormScreenReply(benchmark::State& state) {
    std::string png(6 << 20, '\0');
    for (size_t i = 0; i < png.size(); ++i)
        png[i] = static_cast<char>(i * 131 + 7);
    const Json reply =
        with_identity({{"sutscreen", orx::base64::encode(png)}, {"vexDriveMsgIdent", 7}});
    for (auto _ : state)
        benchmark::DoNotOptimize(orx::json_text::link_form(reply));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(png.size() / 3 * 4));
}
BENCHMARK(BM_LinkFormScreenReply)->Unit(benchmark::kMillisecond);

// An "execute" result map as compact JSON in base64url, as every command reply carries it.
void BM_EncodedResultMap(benchmark::State& state) {
    const Json map = {{"Output", "put 1: 1\nrun of Login.script ended"},
                      {"Result",
                       {{"Status", "Success"},
                        {"Errors", "0"},
                        {"Successes", "1"},
                        {"LogFile", "/home/tester/suites/Demo/Results/20240131_154501/LogFile.txt"},
                        {"RunDate", "20240131T15:45:01"}}},
                      {"ReturnValue", "1"}};
    for (auto _ : state)
        benchmark::DoNotOptimize(orx::base64::encode_url(orx::json_text::compact_form(map)));
}
BENCHMARK(BM_EncodedResultMap)->Unit(benchmark::kMicrosecond);

// A "saveFile" frame with 10 MB of content, read by the agent's reader and by nlohmann's.
const std::string& save_file_frame() {
    static const std::string frame = orx::json_text::link_form(
        {{"action", "saveFile"},
         {"arg",
          {{"path", "/home/tester/suites/Demo/big.script"},
           {"content",
            [] {
                std::string content;
                while (content.size() < 10'000'000)
                    content += script_text(static_cast<int>(content.size() % 97));
                return content;
            }()}}},
         {"vexDriveMsgIdent", 9}});
    return frame;
}

void BM_ReadSaveFileFrame(benchmark::State& state) {
    const std::string& frame = save_file_frame();
    for (auto _ : state)
        benchmark::DoNotOptimize(orx::json_reader::parse(frame));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
}
BENCHMARK(BM_ReadSaveFileFrame)->Unit(benchmark::kMillisecond);

void BM_ReadSaveFileFrameNlohmann(benchmark::State& state) {
    const std::string& frame = save_file_frame();
    for (auto _ : state)
        benchmark::DoNotOptimize(Json::parse(frame));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
}
BENCHMARK(BM_ReadSaveFileFrameNlohmann)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
