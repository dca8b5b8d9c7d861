#include "common/platform/signals.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "common/logging.hpp"

namespace orx::signals {
namespace {

// Held by the watcher while an action runs: replacing an action waits for a run under way, so
// what the old action uses may go once the replacement returns.
std::mutex running_mutex;
std::mutex action_mutex;  // guards first_action, second_action and signal_received
std::function<void()> first_action;
std::function<void()> second_action;
bool signal_received = false;

std::function<void()> take(std::function<void()>& action, bool first) {
    std::lock_guard lock(action_mutex);
    if (first)
        signal_received = true;
    return action;
}

}  // namespace

void start_watching() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // Unnamed: the watcher takes a "Thread-N" number only if it ever logs (a signal came).
    std::thread([set] {
        int received = 0;
        for (int count = 0;; ++count) {
            if (sigwait(&set, &received) != 0)
                continue;
            std::unique_lock running(running_mutex);
            if (count > 0) {
                if (auto action = take(second_action, false))
                    action();
                _exit(128 + received);
            }
            LOG_INFO(logging::root(), "Signal {} received, closing the agent", received);
            if (auto action = take(first_action, true)) {
                action();
            } else {
                _exit(0);
            }
        }
    }).detach();
}

void on_first_signal(std::function<void()> action) {
    std::lock_guard running(running_mutex);
    std::lock_guard lock(action_mutex);
    first_action = std::move(action);
}

void on_second_signal(std::function<void()> action) {
    std::lock_guard running(running_mutex);
    std::lock_guard lock(action_mutex);
    second_action = std::move(action);
}

bool received() {
    std::lock_guard lock(action_mutex);
    return signal_received;
}

}  // namespace orx::signals
