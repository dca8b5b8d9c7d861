// A queue of jobs run one after another on the thread that runs the loop: the event loop of the
// asset downloads. A job that waits (a download's transfers) watches its own stop token, so the
// loop moves on as soon as it gives up. post() and stop() are safe from any thread; one thread
// runs the loop at a time. A job that throws is logged and the loop goes on.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "common/async/mutex.hpp"

namespace orx {

class EventLoop {
  public:
    using Job = std::function<void()>;

    void post(Job job);
    // Runs jobs until stop(); jobs still queued then are dropped.
    void run_forever();
    // Runs jobs until none is left (a private loop that runs one piece of work to its end).
    void run_until_idle();
    void stop();

  private:
    bool next(Job& job, bool wait);

    Mutex mutex_;
    std::condition_variable cv_;
    std::deque<Job> jobs_ GUARDED_BY(mutex_);
    bool stopped_ GUARDED_BY(mutex_) = false;
};

}  // namespace orx
