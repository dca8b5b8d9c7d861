// The link's incoming queue: the reader is stopped once the waiting texts pass either bound and
// resumed once the running thread has taken them back within it.
#include "agent/link/incomingQueue.hpp"

#include <thread>

#include <gtest/gtest.h>

namespace {

using orx::agent::IncomingQueue;
using orx::agent::LinkEvent;

LinkEvent message(size_t bytes) {
    return {LinkEvent::Message, std::string(bytes, 'x'), {}};
}

// A reader that obeys the queue: it pushes until told to stop, then waits to be resumed.
struct Reader {
    IncomingQueue& queue;
    int resumes = 0;
    bool stopped = false;
    size_t most_frames = 0;
    size_t most_bytes = 0;

    void push(LinkEvent event) {
        ASSERT_FALSE(stopped) << "a stopped reader read on";
        stopped = queue.push(std::move(event));
        most_frames = std::max(most_frames, queue.queued_frames());
        most_bytes = std::max(most_bytes, queue.queued_bytes());
    }
};

TEST(IncomingQueue, StopsTheReaderPastEitherBoundAndResumesItWithinThem) {
    struct Case {
        IncomingQueue::Bound bound;
        size_t frame_bytes;
        size_t pushes_until_stop;
    };
    for (const Case& c : {Case{{1000, 3}, 10, 4}, Case{{100, 1000}, 30, 4},
                          Case{{100, 1000}, 100, 2}, Case{{100, 1000}, 500, 1}}) {
        IncomingQueue queue(c.bound);
        Reader reader{queue};
        queue.set_resume([&] {
            ++reader.resumes;
            reader.stopped = false;
        });
        size_t pushed = 0;
        while (!reader.stopped) {
            reader.push(message(c.frame_bytes));
            ++pushed;
        }
        EXPECT_EQ(pushed, c.pushes_until_stop);
        // At the stop, the queue is past its bound by one frame at most.
        EXPECT_LE(reader.most_frames, c.bound.frames + 1);
        EXPECT_LE(reader.most_bytes, c.bound.bytes + c.frame_bytes);
        // Events that are not received texts count for nothing.
        const size_t frames = queue.queued_frames();
        EXPECT_FALSE(queue.push({LinkEvent::Note, "note", {}}));
        EXPECT_EQ(queue.queued_frames(), frames);
        // The first pop takes the queue back within bound (one frame over at most): resumed.
        EXPECT_EQ(queue.pop().kind, LinkEvent::Message);
        EXPECT_EQ(reader.resumes, 1);
        EXPECT_FALSE(reader.stopped);
        // The resumed reader may fill it again; draining it all resumes it once more at most.
        while (!reader.stopped)
            reader.push(message(c.frame_bytes));
        EXPECT_LE(reader.most_frames, c.bound.frames + 1);
        EXPECT_LE(reader.most_bytes, c.bound.bytes + c.frame_bytes);
        while (queue.queued_frames() > 0)
            queue.pop();
        EXPECT_EQ(reader.resumes, 2);
        EXPECT_EQ(queue.queued_bytes(), 0u);
    }
}

TEST(IncomingQueue, AReaderWithinBoundIsNeverStoppedAndOrderIsKept) {
    IncomingQueue queue({1 << 20, 1000});
    int resumes = 0;
    queue.set_resume([&] { ++resumes; });
    std::thread producer([&] {
        for (int i = 0; i < 500; ++i)
            EXPECT_FALSE(queue.push({LinkEvent::Message, std::to_string(i), {}}));
        queue.push({LinkEvent::Closed, {}, {}});
    });
    for (int i = 0; i < 500; ++i)
        EXPECT_EQ(queue.pop().text, std::to_string(i));
    EXPECT_EQ(queue.pop().kind, LinkEvent::Closed);
    producer.join();
    EXPECT_EQ(resumes, 0);
}

}  // namespace
