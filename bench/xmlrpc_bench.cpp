// XML-RPC codec and engine round trips. Run: ./dev bench (release build).
#include <benchmark/benchmark.h>

#include <fstream>
#include <thread>

#include "agent/engine/engineRelay.hpp"
#include "common/process/process.hpp"
#include "common/xmlrpc/codec.hpp"

namespace {

namespace xr = orx::xmlrpc;

// Each iteration encodes and decodes one response, an array holding a struct with 1 MiB of binary
// data and a small rectangle.
void BM_CodecBase64MiB(benchmark::State& state) {
    std::string bytes(1 << 20, '\0');
    // 131 is odd, so any 256 consecutive bytes take all 256 values: 7, 138, then 269 wrapped to
    // 13.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 131 + 7);
    const xr::Value value(xr::Array{xr::Value(xr::Struct{
        {"data", xr::Value(xr::Binary{bytes})},
        {"rectangle",
         xr::Value(xr::Array{xr::Value(0), xr::Value(0), xr::Value(512), xr::Value(682)})}})});
    for (auto _ : state) {
        const std::string doc = xr::encode_response(value);
        benchmark::DoNotOptimize(xr::decode_response(doc));
    }
    // Counts the raw payload once per iteration, though it passes through both encoding and
    // decoding.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_CodecBase64MiB)->Unit(benchmark::kMillisecond);

// "execute" through EngineRelay::send against the stand-in engine (new connection per call).
void BM_ExecuteRoundTrip(benchmark::State& state) {
    const std::string port_file = "/tmp/orx-bench-engine-port";
    // A file left by an earlier run would give the loop below a stale port.
    std::remove(port_file.c_str());
    auto engine = orx::process::ChildProcess::spawn(
        {ORX_SOURCE_DIR "/tools/standin/standin_engine.py", "-driveport", "0"},
        {{"STANDIN_ENGINE_PORT_FILE", port_file}, {"STANDIN_ENGINE_RESULTS", "/tmp"}});
    // Drains the child's output so that it cannot block on a full pipe.
    std::thread reader([&] {
        while (engine->read_line()) {
        }
    });
    int port = 0;
    // Polls for about 10 seconds at most; a missing or still empty file leaves port at 0.
    for (int i = 0; i < 1000 && port == 0; ++i) {
        std::ifstream in(port_file);
        if (!(in >> port))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    orx::agent::EngineRelay vd(port, std::chrono::seconds(30));
    for (auto _ : state) {
        benchmark::DoNotOptimize(vd.send("execute", xr::Value("put \"bench\"\nreturn 1")));
    }
    // Killing comes before the join, since the reader loops until the child's output ends.
    engine->kill();
    engine->wait();
    reader.join();
}
BENCHMARK(BM_ExecuteRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
