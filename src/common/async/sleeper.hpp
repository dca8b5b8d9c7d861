// Waits that a close or a signal can end early. The agent's back-off waits and the token retry
// wait go through a Sleeper so that tests can replace the clock.
// InterruptibleSleeper is thread-safe: any thread may interrupt a wait on another.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <stop_token>
#include "common/async/mutex.hpp"

namespace orx {

class Sleeper {
  public:
    virtual ~Sleeper() = default;
    // Waits for the duration; returns false when the wait was interrupted.
    virtual bool sleep_for(std::chrono::milliseconds duration) = 0;
    // The same wait, which a stop request on the token also ends at once (false). This default
    // serves sleepers that do not really wait: a stop already requested ends it before it begins.
    virtual bool sleep_or_stop(std::chrono::milliseconds duration, std::stop_token stop) {
        return !stop.stop_requested() && sleep_for(duration);
    }
    // Ends the current wait and every later one at once.
    virtual void interrupt() = 0;
    // True once a wait has been (or would be) cut short.
    virtual bool interrupted() const = 0;
};

class InterruptibleSleeper : public Sleeper {
  public:
    bool sleep_for(std::chrono::milliseconds duration) override;
    bool sleep_or_stop(std::chrono::milliseconds duration, std::stop_token stop) override;
    void interrupt() override;
    bool interrupted() const override;

  private:
    mutable Mutex mutex_;
    std::condition_variable cv_;
    bool interrupted_ GUARDED_BY(mutex_) = false;
};

}  // namespace orx
