#include "common/async/sleeper.hpp"

namespace orx {

bool InterruptibleSleeper::sleep_for(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    return !cv_.wait_for(lock, duration, [this] { return interrupted_; });
}

bool InterruptibleSleeper::sleep_or_stop(std::chrono::milliseconds duration, std::stop_token stop) {
    // Made before the lock is taken: a stop already requested runs the callback here at once.
    // The callback takes the lock, so its notification cannot fall between the waiting thread's
    // check of the token and its wait.
    std::stop_callback wake(stop, [this] {
        { std::lock_guard lock(mutex_); }
        cv_.notify_all();
    });
    std::unique_lock lock(mutex_);
    return !cv_.wait_for(lock, duration,
                         [this, &stop] { return interrupted_ || stop.stop_requested(); });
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
