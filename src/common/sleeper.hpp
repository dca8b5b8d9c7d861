// Waits that a close or a signal can end early. The agent's back-off waits and the token retry
// wait go through a Sleeper so that tests can replace the clock.
// InterruptibleSleeper is thread-safe: any thread may interrupt a wait on another.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orx {

class Sleeper {
  public:
    virtual ~Sleeper() = default;
    // Waits for the duration; returns false when the wait was interrupted.
    virtual bool sleep_for(std::chrono::milliseconds duration) = 0;
    // Ends the current wait and every later one at once.
    virtual void interrupt() = 0;
    // True once a wait has been (or would be) cut short.
    virtual bool interrupted() const = 0;
};

class InterruptibleSleeper : public Sleeper {
  public:
    bool sleep_for(std::chrono::milliseconds duration) override;
    void interrupt() override;
    bool interrupted() const override;

  private:
    mutable std::mutex mutex_;  // guards interrupted_
    std::condition_variable cv_;
    bool interrupted_ = false;
};

}  // namespace orx
