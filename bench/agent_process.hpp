// The whole agent as a server sees it, for the benchmarks: the release orx-agent process
// (compatibility mode, engine not launched, console output to the null device, its log file in a
// temporary folder) linked to an in-process stand-in server that times the replies.
// Used from the benchmark's main thread only.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/process/process.hpp"
#include "standin/identity/identity_service.hpp"
#include "standin/server/standin_server.hpp"

namespace orx::bench {

using Clock = std::chrono::steady_clock;

inline double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// Runs a program with its output to the null device; its exit status.
inline int run_quiet(std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/null 2>&1"});
    return process::ChildProcess::spawn(argv, {})->wait();
}

// A reply as the agent of AgentProcess sends it: the message, then its identity fields.
inline standin::Json with_identity(standin::Json message) {
    static const standin::Json identity = {{"host", "127.0.0.1:8443"},  {"port", 5400},
                                           {"executionMode", "DESIGN"}, {"suiteRootFolder", ""},
                                           {"protocol", "ws://"},       {"agentName", "bench"}};
    for (const auto& [key, value] : identity.items())
        message[key] = value;
    return message;
}

class AgentProcess {
  public:
    // engine_port: where the agent relays engine commands; agent_binary: another build of the
    // agent to run instead of this one's (a baseline to compare with); engine: an engine
    // executable that the agent launches (none when empty).
    explicit AgentProcess(int engine_port, const std::string& agent_binary = {},
                          const std::string& engine = {})
        : work_(std::filesystem::temp_directory_path() /
                ("orx-agent-bench-" + std::to_string(::getpid()))),
          server_(standin::ServerOptions{}),
          identity_(identity_options()) {
        std::filesystem::create_directories(work_);
        identity_.install(server_);
        std::vector<std::string> argv = {"/bin/sh",
                                         "-c",
                                         "exec \"$0\" \"$@\" >/dev/null 2>&1",
                                         agent_binary.empty()
                                             ? std::string(ORX_BINARY_DIR) + "/src/agent/orx-agent"
                                             : agent_binary,
                                         "-s",
                                         "127.0.0.1:" + std::to_string(server_.port()),
                                         "--no-ssl",
                                         "--token",
                                         "bench-token",
                                         "--design-mode",
                                         "-n",
                                         "bench",
                                         "-p",
                                         std::to_string(engine_port)};
        if (engine.empty()) {
            argv.insert(argv.end(), {"-e", "/bin/sh", "--no-start-qrt"});
        } else {
            argv.insert(argv.end(), {"-e", engine, "--no-qrtgui"});
        }
        agent_ = process::ChildProcess::spawn(
            argv,
            {{"ORX_COMPATIBILITY_MODE", "1"}, {"AGENT_LOG_FILE", (work_ / "agent.log").string()}});
        if (!server_.wait_for_frame([](const auto& f) { return standin::frame_has(f, "register"); },
                                    std::chrono::seconds(20))) {
            std::fprintf(stderr, "the agent did not register\n");
            std::exit(1);
        }
    }
    ~AgentProcess() {
        server_.send(std::string(R"({"error": "bench over"})"));
        if (!agent_->wait_for(std::chrono::seconds(30)))
            agent_->kill();
        std::filesystem::remove_all(work_);
    }
    AgentProcess(const AgentProcess&) = delete;
    AgentProcess& operator=(const AgentProcess&) = delete;

    standin::StandinServer& server() { return server_; }
    process::Pid pid() const { return agent_->pid(); }

    // The processor time the agent has used so far, all its threads (10 ms steps): on a busy
    // machine it says what the wall time cannot.
    double cpu_ms() const {
        std::ifstream in("/proc/" + std::to_string(agent_->pid()) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), {});
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        double ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i >= 14)  // utime, stime
                ticks += std::stod(field);
        }
        return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }

    // Sends the frames back to back and waits for as many replies; returns the replies, and in
    // `sent` and `received` the time of the first send and of the last reply's arrival.
    std::vector<standin::Frame> exchange(const std::vector<std::string>& frames,
                                         Clock::time_point& sent, Clock::time_point& received) {
        const size_t before = server_.frames().size();
        sent = Clock::now();
        for (const auto& text : frames)
            server_.send(text);
        if (!server_.wait_for_frame_count(before + frames.size(), std::chrono::seconds(300))) {
            std::fprintf(stderr, "replies missing\n");
            std::exit(1);
        }
        received = Clock::now();
        auto all = server_.frames();
        return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
    }

  private:
    static standin::IdentityOptions identity_options() {
        standin::IdentityOptions options;
        options.legacy_tokens = {"bench-token"};
        return options;
    }

    std::filesystem::path work_;
    standin::StandinServer server_;
    standin::IdentityService identity_;
    std::unique_ptr<process::ChildProcess> agent_;
};

}  // namespace orx::bench
