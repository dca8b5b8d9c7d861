// The handle of work that runs on an EventLoop and ends with a value, a failure or a
// cancellation. The canceller sees the task end at once (its done callbacks run on the
// cancelling thread); the work is asked to stop through the task's stop token and finds out at
// its next wait. Thread-safe: any thread may cancel, add callbacks or read the outcome while the
// loop's thread sets it.
#pragma once

#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <utility>
#include <vector>

#include "common/async/mutex.hpp"

namespace orx {

// Work gave up because its task was cancelled.
struct TaskCancelled : std::runtime_error {
    TaskCancelled() : std::runtime_error("The task was cancelled") {}
};

template <class T>
class AsyncTask {
  public:
    enum class State { Pending, Done, Failed, Cancelled };
    using Callback = std::function<void(const AsyncTask&)>;

    // Ends the task as cancelled and asks its work to stop. False when it had already ended.
    bool cancel() {
        stop_.request_stop();
        return finish(State::Cancelled, std::nullopt, nullptr);
    }

    // Runs `callback` once the task has ended: at once, on this thread, when it already has.
    void add_done_callback(Callback callback) {
        {
            MutexLock lock(mutex_);
            if (state_ == State::Pending) {
                callbacks_.push_back(std::move(callback));
                return;
            }
        }
        callback(*this);
    }

    std::stop_token stop_token() const { return stop_.get_token(); }

    // The work's side; each is ignored once the task has ended (a cancelled task stays so).
    void set_value(T value) { finish(State::Done, std::move(value), nullptr); }
    void set_exception(std::exception_ptr error) { finish(State::Failed, std::nullopt, error); }

    State state() const {
        MutexLock lock(mutex_);
        return state_;
    }
    bool done() const { return state() != State::Pending; }
    bool cancelled() const { return state() == State::Cancelled; }
    std::optional<T> value() const {
        MutexLock lock(mutex_);
        return value_;
    }
    std::exception_ptr exception() const {
        MutexLock lock(mutex_);
        return error_;
    }
    // The value of a finished task; rethrows its failure, throws TaskCancelled when cancelled
    // and std::logic_error while it runs.
    T result() const {
        MutexLock lock(mutex_);
        switch (state_) {
            case State::Done:
                return *value_;
            case State::Failed:
                std::rethrow_exception(error_);
            case State::Cancelled:
                throw TaskCancelled();
            case State::Pending:
                break;
        }
        throw std::logic_error("The task has not ended");
    }

  private:
    bool finish(State state, std::optional<T> value, std::exception_ptr error) {
        std::vector<Callback> callbacks;
        {
            MutexLock lock(mutex_);
            if (state_ != State::Pending)
                return false;
            state_ = state;
            value_ = std::move(value);
            error_ = std::move(error);
            callbacks.swap(callbacks_);
        }
        for (auto& callback : callbacks)
            callback(*this);
        return true;
    }

    std::stop_source stop_;
    mutable Mutex mutex_;
    State state_ GUARDED_BY(mutex_) = State::Pending;
    std::optional<T> value_ GUARDED_BY(mutex_);
    std::exception_ptr error_ GUARDED_BY(mutex_);
    std::vector<Callback> callbacks_ GUARDED_BY(mutex_);
};

}  // namespace orx
