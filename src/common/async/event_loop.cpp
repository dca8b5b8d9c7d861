/*
 * post() queues jobs under the mutex and next() hands them out oldest first; the two run methods
 * differ in whether next() waits on an empty queue. Nothing sets stopped_ back, so a stopped loop
 * takes no further job.
 */
#include "common/async/event_loop.hpp"

#include "common/logging.hpp"

namespace orx {

void EventLoop::post(Job job) {
    {
        MutexLock lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
}

void EventLoop::stop() {
    {
        MutexLock lock(mutex_);
        stopped_ = true;
    }
    cv_.notify_all();
}

bool EventLoop::next(Job& job, bool wait) {
    MutexLock lock(mutex_);
    if (wait)
        cv_.wait(lock.native(), [this]() REQUIRES(mutex_) { return stopped_ || !jobs_.empty(); });
    // A stop wins over jobs still queued.
    if (stopped_ || jobs_.empty())
        return false;
    job = std::move(jobs_.front());
    jobs_.pop_front();
    return true;
}

namespace {

void run_job(const EventLoop::Job& job) {
    try {
        // Runs with the mutex released, so a job may itself call post() or stop().
        job();
    } catch (const std::exception& e) {
        LOG_EXCEPTION_AT(logging::root(), spdlog::level::err, e, "A job of the event loop failed");
    } catch (...) {
        LOG_ERROR(logging::root(), "A job of the event loop failed");
    }
}

}  // namespace

void EventLoop::run_forever() {
    Job job;
    while (next(job, true))
        run_job(job);
    MutexLock lock(mutex_);
    jobs_.clear();
}

void EventLoop::run_until_idle() {
    Job job;
    while (next(job, false))
        run_job(job);
}

}  // namespace orx
