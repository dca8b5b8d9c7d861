// Start of the agent process to its register frame on loopback (compatibility mode, engine not
// started), timed from this process: the stand-in server stamps the token check's request, the
// link's opening and the register frame, so the token check's share is known.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/process/process.hpp"
#include "standin/identity/identity_service.hpp"
#include "standin/server/standin_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The meeting point of the server's event callback, which fills in the times, and the main thread,
// which waits on `changed` for `done`. Both hold the mutex; the three times belong to the current
// run only once `done` is true.
struct Stamps {
    std::mutex mutex;
    std::condition_variable changed;
    Clock::time_point auth, opened, registered;
    bool done = false;
};

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::stoi(argv[1]) : 10;
    orx::standin::StandinServer server{orx::standin::ServerOptions{}};
    orx::standin::IdentityOptions identity_options;
    // Must equal the --token given to the agent below.
    identity_options.legacy_tokens = {"bench-token"};
    orx::standin::IdentityService identity(identity_options);
    identity.install(server);
    Stamps stamps;
    const auto listening = server.on_event([&](const std::string& line) {
        // Read before taking the lock, so that waiting for the mutex does not delay the stamp.
        const auto now = Clock::now();
        std::lock_guard lock(stamps.mutex);
        // Events are told apart by the text of their line. The closing quote in "register" keeps a
        // frame that only says "registered" from matching.
        if (line.rfind("HTTP GET /ai/auth", 0) == 0)
            stamps.auth = now;
        else if (line.find(" opened") != std::string::npos)
            stamps.opened = now;
        else if (line.rfind("<- agent: ", 0) == 0 &&
                 line.find("\"register\"") != std::string::npos) {
            stamps.registered = now;
            stamps.done = true;
            stamps.changed.notify_all();
        }
    });

    std::vector<double> totals, checks;
    std::printf(
        "run  total_ms  start_to_token_request  token_answer_and_connect  open_to_register\n");
    for (int run = 1; run <= runs; ++run) {
        {
            std::lock_guard lock(stamps.mutex);
            // Without this reset the wait below would return at once with the previous run's
            // stamps.
            stamps.done = false;
        }
        // Taken before the spawn, so creating the process counts as part of the start.
        const auto start = Clock::now();
        auto agent = orx::process::ChildProcess::spawn(
            {std::string(ORX_BINARY_DIR) + "/src/agent/orx-agent", "-s",
             "127.0.0.1:" + std::to_string(server.port()), "--no-ssl", "--token", "bench-token",
             "--design-mode", "-e", "/bin/sh", "--no-start-qrt", "-n", "bench"},
            {{"ORX_COMPATIBILITY_MODE", "1"}, {"AGENT_LOG_FILE", "/dev/null"}});
        // Keeps reading the agent's output until it ends, so that a full pipe cannot block the
        // agent in the middle of its start.
        std::thread drain([&] {
            while (agent->read_line()) {
            }
        });
        std::unique_lock lock(stamps.mutex);
        // The predicate is tested before sleeping, so a register frame that came before this point
        // is not missed.
        if (!stamps.changed.wait_for(lock, std::chrono::seconds(10), [&] { return stamps.done; })) {
            std::printf("run %d: no register frame within 10 s\n", run);
            return 1;
        }
        // The three spans meet end to end and add up to the total: a token request at 20 ms,
        // opening at 25 and register frame at 27 give 20 + 5 + 2 = 27.
        const double total = ms(stamps.registered - start);
        const double before = ms(stamps.auth - start);
        const double check_and_connect = ms(stamps.opened - stamps.auth);
        const double after = ms(stamps.registered - stamps.opened);
        // Released before the agent is stopped, since the callback needs the mutex for whatever
        // events still arrive.
        lock.unlock();
        std::printf("%3d  %8.1f  %22.1f  %24.1f  %16.1f\n", run, total, before, check_and_connect,
                    after);
        totals.push_back(total);
        checks.push_back(check_and_connect);
        // The kill comes before the join because the drain thread returns only when the agent's
        // output ends.
        agent->kill();
        agent->wait();
        drain.join();
    }
    // Each list is sorted on its own, so the two medians may come from different runs. With 10
    // runs, index 5 picks the sixth smallest.
    std::sort(totals.begin(), totals.end());
    std::sort(checks.begin(), checks.end());
    // The token check is inside the span from its request to the link's opening, together with
    // the link's own connect and upgrade.
    std::printf(
        "median start to register frame: %.1f ms, of which token check and connect %.1f ms\n",
        totals[totals.size() / 2], checks[checks.size() / 2]);
}
