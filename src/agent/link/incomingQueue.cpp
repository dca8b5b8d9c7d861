/*
 * Passes events between two threads under one mutex and keeps the byte and frame counts in step
 * with the waiting Message events. Going over the bound sets reader_waits_ in push(); the pop()
 * that brings the queue back within it clears the flag and calls the resume callback, so each
 * pause is resumed once.
 */
#include "agent/link/incomingQueue.hpp"

namespace orx::agent {

void IncomingQueue::set_resume(std::function<void()> resume) {
    MutexLock lock(mutex_);
    resume_ = std::move(resume);
}

bool IncomingQueue::push(LinkEvent event) {
    bool full = false;
    {
        MutexLock lock(mutex_);
        if (event.kind == LinkEvent::Message) {
            bytes_ += event.text.size();
            ++frames_;
            // The new text is already counted and is still queued: with a frame bound of 2, the
            // third waiting message returns true.
            full = over_bound();
            reader_waits_ = reader_waits_ || full;
        }
        events_.push_back(std::move(event));
    }
    cv_.notify_one();
    return full;
}

bool IncomingQueue::take_front(LinkEvent& out) {
    out = std::move(events_.front());
    events_.pop_front();
    if (out.kind == LinkEvent::Message) {
        bytes_ -= out.text.size();
        --frames_;
    }
    if (!reader_waits_ || over_bound())
        return false;
    reader_waits_ = false;
    return true;
}

LinkEvent IncomingQueue::pop() {
    LinkEvent event;
    std::function<void()> resume;
    {
        MutexLock lock(mutex_);
        cv_.wait(lock.native(), [this]() REQUIRES(mutex_) { return !events_.empty(); });
        if (take_front(event))
            resume = resume_;
    }
    if (resume)
        resume();
    return event;
}

bool IncomingQueue::skip_until(LinkEvent::Kind kind, std::chrono::milliseconds timeout) {
    // A fixed deadline, so dropped events do not restart the timeout.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    MutexLock lock(mutex_);
    for (;;) {
        if (!cv_.wait_until(lock.native(), deadline,
                            [this]() REQUIRES(mutex_) { return !events_.empty(); }))
            return false;
        LinkEvent event;
        take_front(event);  // the reader is being stopped: it is not resumed
        if (event.kind == kind)
            return true;
    }
}

size_t IncomingQueue::queued_bytes() const {
    MutexLock lock(mutex_);
    return bytes_;
}

size_t IncomingQueue::queued_frames() const {
    MutexLock lock(mutex_);
    return frames_;
}

}  // namespace orx::agent
