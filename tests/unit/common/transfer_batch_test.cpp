#include "common/http/transfer_batch.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "test_http_server.hpp"

namespace orx::http {
namespace {

using namespace std::chrono_literals;

// Work that a transfer's callback hands to another thread keeps the batch running until it has
// come back and run on the batch's thread; what it throws ends the batch.
TEST(TransferBatch, AnnouncedWorkRunsOnTheBatchThreadBeforeRunReturns) {
    test::TestHttpServer server([](const test::RecordedRequest&) {
        return test::Reply{200, "x", "text/plain", {}};
    });
    for (const bool throws : {false, true}) {
        TransferBatch batch(TransferBatchSettings{});
        std::vector<std::string> events;
        std::thread::id ran_on;
        std::thread helper;
        batch.add_group(
            1, 3,  // one connection: the test server answers one at a time
            [&](std::size_t i) {
                Transfer transfer;
                transfer.url = server.base_url() + "/f" + std::to_string(i);
                transfer.on_done = [&, i](long) {
                    events.push_back("done " + std::to_string(i));
                    if (i != 1)
                        return;
                    batch.announce_work();
                    helper = std::thread([&batch, &events, &ran_on, throws] {
                        std::this_thread::sleep_for(200ms);  // long after the transfers ended
                        batch.post_work([&events, &ran_on, throws] {
                            ran_on = std::this_thread::get_id();
                            events.push_back("work");
                            if (throws)
                                throw std::runtime_error("posted work failed");
                        });
                    });
                };
                return transfer;
            },
            [&] { events.push_back("group done"); });
        if (throws) {
            EXPECT_THROW(
                {
                    try {
                        batch.run({});
                    } catch (const std::runtime_error& e) {
                        EXPECT_STREQ(e.what(), "posted work failed");
                        throw;
                    }
                },
                std::runtime_error);
        } else {
            batch.run({});
        }
        helper.join();
        EXPECT_EQ(ran_on, std::this_thread::get_id());
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), "work");
        EXPECT_EQ(std::count(events.begin(), events.end(), "work"), 1);
    }
}

}  // namespace
}  // namespace orx::http
