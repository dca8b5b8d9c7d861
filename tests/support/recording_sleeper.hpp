// A Sleeper for tests: records every requested wait and returns at once. After `allowed` waits
// it reports an interruption. Thread-safe.
#pragma once

#include <chrono>
#include <climits>
#include <mutex>
#include <vector>

#include "common/async/sleeper.hpp"

namespace orx::test {

class RecordingSleeper : public Sleeper {
  public:
    explicit RecordingSleeper(int allowed = INT_MAX) : allowed_(allowed) {}

    bool sleep_for(std::chrono::milliseconds duration) override {
        std::lock_guard lock(mutex_);
        waits_.push_back(duration);
        return static_cast<int>(waits_.size()) <= allowed_;
    }
    void interrupt() override {
        std::lock_guard lock(mutex_);
        allowed_ = 0;
    }
    bool interrupted() const override {
        std::lock_guard lock(mutex_);
        return static_cast<int>(waits_.size()) > allowed_ || allowed_ == 0;
    }
    std::vector<std::chrono::milliseconds> waits() const {
        std::lock_guard lock(mutex_);
        return waits_;
    }

  private:
    mutable std::mutex mutex_;  // guards waits_ and allowed_
    std::vector<std::chrono::milliseconds> waits_;
    int allowed_;
};

}  // namespace orx::test
