// The relay against curl, side by side in one run: N "execute" commands sent back to back by a
// WebSocket server through the whole agent process to an engine that answers one fixed XML-RPC
// response at once and closes every connection (nginx, started by relay_vs_curl.sh), against one
// `curl -K` process POSTing the same N requests with "Connection: close" to the same nginx.
// Every reply is checked to carry the engine's answer.
//
// Usage: relay_bench ENGINE_PORT ANSWER_FILE [N] [RUNS]; ANSWER_FILE holds the engine's answer.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "agent_process.hpp"
#include "common/text/base64.hpp"
#include "common/text/json_text.hpp"
#include "common/xmlrpc/codec.hpp"
#include "common/xmlrpc/json.hpp"

namespace {

namespace fs = std::filesystem;
using orx::bench::Clock;
using orx::standin::Json;

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: relay_bench ENGINE_PORT ANSWER_FILE [N] [RUNS]\n");
        return 2;
    }
    const int engine_port = std::stoi(argv[1]);
    const std::string answer = read_file(argv[2]);
    const int n = argc > 3 ? std::stoi(argv[3]) : 2000;
    const int runs = argc > 4 ? std::stoi(argv[4]) : 5;
    const fs::path work =
        fs::temp_directory_path() / ("orx-relay-bench-" + std::to_string(::getpid()));
    fs::create_directories(work);

    // curl sends the very request the agent sends for "execute" of "put 1".
    std::ofstream(work / "request.xml", std::ios::binary)
        << orx::xmlrpc::encode_request("execute", {orx::xmlrpc::Value("put 1")});
    {
        std::ofstream cfg(work / "curl.cfg");
        for (int i = 0; i < n; ++i) {
            if (i > 0)
                cfg << "next\n";
            cfg << "url = \"http://127.0.0.1:" << engine_port << "/\"\n"
                << "data-binary = \"@" << (work / "request.xml").string() << "\"\n"
                << "header = \"Content-Type: text/xml\"\n"
                << "header = \"Connection: close\"\n"
                << "output = \"/dev/null\"\n";
        }
    }
    // Each reply must carry the answer map in base64url.
    const std::string expected = "\"msg\":\"" +
                                 orx::base64::encode_url(orx::json_text::compact_form(
                                     orx::xmlrpc::to_json(orx::xmlrpc::decode_response(answer)))) +
                                 "\"";

    orx::bench::AgentProcess agent(engine_port);
    std::vector<std::string> commands;
    commands.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        commands.push_back(
            Json{{"cmd", "execute"}, {"arg", "put 1"}, {"vexDriveMsgIdent", i}}.dump());
    }
    double cpu_ms = 0;
    auto agent_run = [&](size_t count) {
        const double cpu_before = agent.cpu_ms();
        Clock::time_point sent, received;
        const auto replies = agent.exchange(
            {commands.begin(), commands.begin() + static_cast<std::ptrdiff_t>(count)}, sent,
            received);
        for (const auto& reply : replies) {
            if (reply.text.find(expected) == std::string::npos) {
                std::fprintf(stderr, "a reply without the engine's answer:\n%s\n",
                             reply.text.c_str());
                std::exit(1);
            }
        }
        cpu_ms = agent.cpu_ms() - cpu_before;
        return orx::bench::ms_between(sent, received) / 1000;
    };
    auto curl_run = [&] {
        const auto start = Clock::now();
        if (orx::bench::run_quiet({"curl", "-s", "-K", (work / "curl.cfg").string()}) != 0) {
            std::fprintf(stderr, "curl failed\n");
            std::exit(1);
        }
        return orx::bench::ms_between(start, Clock::now()) / 1000;
    };

    agent_run(200);  // warm-up: caches, the log file, the first connections
    std::vector<double> agent_times, curl_times;
    std::printf("run  curl_s  agent_s  agent/curl  agent_cpu_s   (%d commands each)\n", n);
    for (int run = 1; run <= runs; ++run) {
        const double c = curl_run();
        const double a = agent_run(static_cast<size_t>(n));
        curl_times.push_back(c);
        agent_times.push_back(a);
        std::printf("%3d  %6.3f  %7.3f  %10.2f  %11.2f\n", run, c, a, a / c, cpu_ms / 1000);
        std::fflush(stdout);
    }
    const double c = orx::bench::median(curl_times);
    const double a = orx::bench::median(agent_times);
    std::printf(
        "median of %d: curl %.3f s (%.0f us a call), agent %.3f s (%.0f us a command), "
        "agent/curl %.2f (target <= 1.3)\n",
        runs, c, c * 1e6 / n, a, a * 1e6 / n, a / c);
    fs::remove_all(work);
    return 0;
}
