// Whether an engine that keeps dying makes the agent spin: the agent's processor time over a wall
// period while its engine stays up, exits at once after its launch, or is a launcher whose engine
// crashes and is restarted 20 times a second; first idle (the server only confirms the
// registration again every second), then with a command every 100 ms as well. The figures are
// processor milliseconds per wall second (goal: the dying engines cost the agent no more than the
// one that stays up; idle, well under 1% of a core). Argument: the seconds of each period
// (default 10).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "agent_process.hpp"

namespace {

using namespace std::chrono_literals;

struct Engine {
    const char* name;
    const char* body;  // the script after "#!/bin/sh"; its arguments are ignored
};

std::string write_engine(const std::filesystem::path& folder, const Engine& engine) {
    const auto path = folder / "engine.sh";
    std::ofstream(path) << "#!/bin/sh\n" << engine.body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
}

// Processor milliseconds of the agent per wall second over the period.
double cpu_per_second(orx::bench::AgentProcess& agent, std::chrono::seconds period, bool commands) {
    const double cpu_before = agent.cpu_ms();
    const auto start = orx::bench::Clock::now();
    int ticks = 0;
    while (orx::bench::Clock::now() - start < period) {
        if (commands) {
            agent.server().send(orx::standin::Json{
                {"cmd", "execute"}, {"arg", "put 1"}, {"vexDriveMsgIdent", ticks}});
        }
        if (++ticks % 10 == 0)
            agent.server().send(orx::standin::Json{{"registered", true}});
        std::this_thread::sleep_for(100ms);
    }
    const double wall_s = std::chrono::duration<double>(orx::bench::Clock::now() - start).count();
    return (agent.cpu_ms() - cpu_before) / wall_s;
}

}  // namespace

int main(int argc, char** argv) {
    const std::chrono::seconds period(argc > 1 ? std::atoi(argv[1]) : 10);
    const Engine engines[] = {
        {"stays up", "exec sleep 3600"},
        {"exits at once", "echo crashed; exit 1"},
        {"crash-looping launcher", "while :; do sh -c 'echo crashed; exit 1'; sleep 0.05; done"},
    };
    const auto folder = std::filesystem::temp_directory_path() /
                        ("orx-supervision-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::printf("%-24s %14s %20s\n", "engine", "idle cpu ms/s", "with commands ms/s");
    for (const auto& engine : engines) {
        const std::string exec = write_engine(folder, engine);
        orx::bench::AgentProcess agent(orx::standin::free_loopback_port(), {}, exec);
        std::this_thread::sleep_for(1s);  // the launch, and a quick engine's end, are behind us
        const double idle = cpu_per_second(agent, period, false);
        const double busy = cpu_per_second(agent, period, true);
        std::printf("%-24s %14.2f %20.2f\n", engine.name, idle, busy);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
