/*
 * Sleeps on a condition variable until the time runs out or a flag, which nothing here lowers
 * again, is raised.
 */
#include "common/sleeper.hpp"

namespace orx {

bool InterruptibleSleeper::sleep_for(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    // The predicate absorbs spurious wake-ups and skips the wait when the flag is already up.
    return !cv_.wait_for(lock, duration, [this] { return interrupted_; });
}

void InterruptibleSleeper::interrupt() {
    {
        std::lock_guard lock(mutex_);
        interrupted_ = true;
    }
    cv_.notify_all();
}

bool InterruptibleSleeper::interrupted() const {
    std::lock_guard lock(mutex_);
    return interrupted_;
}

}  // namespace orx
