#include "common/platform/signals.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "common/async/mutex.hpp"
#include "common/logging.hpp"

namespace orx::signals {
namespace {

// Held by the watcher while an action runs: replacing an action waits for a run under way, so
// what the old action uses may go once the replacement returns.
Mutex running_mutex;
Mutex action_mutex;
std::function<void()> first_action GUARDED_BY(action_mutex);
std::function<void()> second_action GUARDED_BY(action_mutex);
bool signal_received GUARDED_BY(action_mutex) = false;

// The action of the first signal (noting that one came) or of a later one.
std::function<void()> take(bool first) {
    MutexLock lock(action_mutex);
    if (!first)
        return second_action;
    signal_received = true;
    return first_action;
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
            MutexLock running(running_mutex);
            if (count > 0) {
                if (auto action = take(false))
                    action();
                _exit(128 + received);
            }
            LOG_INFO(logging::root(), "Signal {} received, closing the agent", received);
            if (auto action = take(true)) {
                action();
            } else {
                _exit(0);
            }
        }
    }).detach();
}

void on_first_signal(std::function<void()> action) {
    MutexLock running(running_mutex);
    MutexLock lock(action_mutex);
    first_action = std::move(action);
}

void on_second_signal(std::function<void()> action) {
    MutexLock running(running_mutex);
    MutexLock lock(action_mutex);
    second_action = std::move(action);
}

bool received() {
    MutexLock lock(action_mutex);
    return signal_received;
}

}  // namespace orx::signals
