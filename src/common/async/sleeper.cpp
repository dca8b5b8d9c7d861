#include "common/async/sleeper.hpp"

namespace orx {

bool InterruptibleSleeper::sleep_for(std::chrono::milliseconds duration) {
    MutexLock lock(mutex_);
    return !cv_.wait_for(lock.native(), duration,
                         [this]() REQUIRES(mutex_) { return interrupted_; });
}

bool InterruptibleSleeper::sleep_or_stop(std::chrono::milliseconds duration, std::stop_token stop) {
    // Made before the lock is taken: a stop already requested runs the callback here at once.
    // The callback takes the lock, so its notification cannot fall between the waiting thread's
    // check of the token and its wait.
    std::stop_callback wake(stop, [this] {
        { MutexLock lock(mutex_); }
        cv_.notify_all();
    });
    MutexLock lock(mutex_);
    return !cv_.wait_for(lock.native(), duration, [this, &stop]() REQUIRES(mutex_) {
        return interrupted_ || stop.stop_requested();
    });
}

void InterruptibleSleeper::interrupt() {
    {
        MutexLock lock(mutex_);
        interrupted_ = true;
    }
    cv_.notify_all();
}

bool InterruptibleSleeper::interrupted() const {
    MutexLock lock(mutex_);
    return interrupted_;
}

}  // namespace orx
