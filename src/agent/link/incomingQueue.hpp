// What a link's I/O thread hands to the thread that runs the link, in order: the open, each
// received text, errors, the closure and interrupts. The received texts that wait are bounded:
// once they pass the bound the reader is told to stop reading (so TCP holds the server back), and
// it is resumed through its callback when the running thread has taken the queue back within it.
//
// Thread-safe: push from the I/O thread, pop from the running thread, interrupt pushes from any.
// The mutex guards the events and the counts; the resume callback runs outside it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "common/async/mutex.hpp"

namespace orx::agent {

struct LinkEvent {
    enum Kind {
        Open,
        Message,    // text: the received text
        Oversized,  // text: the first bytes of a text over the message limit; size: its size
        Error,      // text: what went wrong
        Note,       // text: a debug line from the I/O thread, which logs nothing itself
        Closed,
        Interrupt,  // callback: to run on the link's thread
    } kind;
    std::string text;
    std::function<void()> callback;
    size_t size = 0;
};

class IncomingQueue {
  public:
    struct Bound {
        size_t bytes;   // of the texts of the Message events that wait
        size_t frames;  // Message events that wait
    };

    explicit IncomingQueue(Bound bound) : bound_(bound) {}

    // Called (on the popping thread) when the reader waits and the queue is back within bound.
    void set_resume(std::function<void()> resume);

    // Adds the event. True when the waiting texts now pass the bound: the reader must not read
    // again until the resume callback says so.
    bool push(LinkEvent event);
    // Takes the next event, waiting for one.
    LinkEvent pop();
    // Drops events until one of the kind arrives; false when none came within the time.
    bool skip_until(LinkEvent::Kind kind, std::chrono::milliseconds timeout);

    size_t queued_bytes() const;
    size_t queued_frames() const;

  private:
    bool over_bound() const REQUIRES(mutex_) {
        return bytes_ > bound_.bytes || frames_ > bound_.frames;
    }
    // Takes the front event; true when the waiting reader may now go on.
    bool take_front(LinkEvent& out) REQUIRES(mutex_);

    const Bound bound_;
    std::function<void()> resume_;
    mutable Mutex mutex_;
    std::condition_variable cv_;
    std::deque<LinkEvent> events_ GUARDED_BY(mutex_);
    size_t bytes_ GUARDED_BY(mutex_) = 0;
    size_t frames_ GUARDED_BY(mutex_) = 0;
    bool reader_waits_ GUARDED_BY(mutex_) = false;
};

}  // namespace orx::agent
