// "listQuillet" of 5,000 scripts of 2 KiB (a reply of about 12 MB) through a real link, as the
// server sees it (request sent to reply received), side by side in one run with the plain Python
// loop of list_quillet_reference.py that only reads and hashes the same files; and, in this
// process, the agent's JSON writer on the same reply.
//
// Usage: agent_list_quillet_bench [RUNS]
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/file_actions/fileActions.hpp"
#include "agent_process.hpp"
#include "common/text/json_text.hpp"

namespace {

using orx::bench::Clock;
using orx::standin::Json;

const std::string kRoot = (std::filesystem::temp_directory_path() / "orx_list_quillet_bench");
const std::string kReference = ORX_SOURCE_DIR "/bench/list_quillet_reference.py";

// One run of the Python loop, as it times itself (its start-up is not counted).
double python_run() {
    auto python = orx::process::ChildProcess::spawn({"/usr/bin/python3", kReference, "--once"}, {});
    const auto line = python->read_line();
    if (python->wait() != 0 || !line) {
        std::fprintf(stderr, "the Python loop failed\n");
        std::exit(1);
    }
    return std::stod(*line);
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::stoi(argv[1]) : 5;
    python_run();  // builds the tree when it is missing, and warms the page cache

    orx::bench::AgentProcess agent(orx::standin::free_loopback_port());
    int ident = 0;
    size_t reply_size = 0;
    double cpu_ms = 0;
    auto agent_run = [&] {
        const double cpu_before = agent.cpu_ms();
        Clock::time_point sent, received;
        const auto replies = agent.exchange(
            {Json{{"action", "listQuillet"}, {"path", kRoot}, {"vexDriveMsgIdent", ++ident}}
                 .dump()},
            sent, received);
        if (count(replies.front().text, "\"scriptFile\":") != 5000) {
            std::fprintf(stderr, "the reply does not list the 5,000 scripts\n");
            std::exit(1);
        }
        reply_size = replies.front().text.size();
        cpu_ms = agent.cpu_ms() - cpu_before;
        return orx::bench::ms_between(sent, received);
    };

    agent_run();  // warm-up
    std::vector<double> agent_times, python_times;
    std::printf("run  python_ms  agent_ms  python/agent  agent_cpu_ms\n");
    for (int run = 1; run <= runs; ++run) {
        const double p = python_run();
        const double a = agent_run();
        python_times.push_back(p);
        agent_times.push_back(a);
        std::printf("%3d  %9.1f  %8.1f  %12.2f  %12.0f\n", run, p, a, p / a, cpu_ms);
        std::fflush(stdout);
    }

    // The JSON writer alone on the same reply, identity fields included.
    const Json request{{"action", "listQuillet"}, {"path", kRoot}};
    const Json reply = orx::bench::with_identity(
        {{"msg", orx::agent::run_file_action("listQuillet", request)}, {"vexDriveMsgIdent", 1}});
    std::vector<double> writer_times;
    size_t text_size = 0;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        const std::string text = orx::json_text::link_form(reply);
        writer_times.push_back(orx::bench::ms_between(start, Clock::now()));
        text_size = text.size();
    }

    const double p = orx::bench::median(python_times);
    const double a = orx::bench::median(agent_times);
    std::printf(
        "median of %d: python %.1f ms, agent through the link %.1f ms (reply %.1f MB), "
        "python/agent %.2f (target >= 5)\n",
        runs, p, a, reply_size / 1e6, p / a);
    std::printf("JSON text of the reply (%.1f MB): median %.2f ms (target < 15 ms)\n",
                text_size / 1e6, orx::bench::median(writer_times));
    return 0;
}
