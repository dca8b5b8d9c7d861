/*
 * Counts the calls for each index and checks which exception comes out when several calls throw.
 * The counters are atomic because calls may run at the same time.
 */
#include "common/async/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace parallel = orx::parallel;

TEST(ForEachIndex, CallsEveryItemExactlyOnce) {
    for (size_t count : {0u, 1u, 63u, 5000u}) {
        std::vector<std::atomic<int>> calls(count);
        parallel::for_each_index(count, [&](size_t i) { ++calls[i]; });
        for (size_t i = 0; i < count; ++i)
            ASSERT_EQ(calls[i].load(), 1) << "item " << i << " of " << count;
    }
}

TEST(ForEachIndex, RethrowsTheLowestFailureAfterRunningEverythingBelowIt) {
    const size_t count = 5000;
    std::vector<std::atomic<int>> calls(count);
    try {
        parallel::for_each_index(count, [&](size_t i) {
            ++calls[i];
            // The lowest index must win even if another fails first. Indices above 1234 may or may
            // not have run, so the loop below stops there.
            if (i == 4000 || i == 1234 || i == 2500)
                throw std::runtime_error(std::to_string(i));
        });
        FAIL() << "no failure reported";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "1234");
    }
    for (size_t i = 0; i <= 1234; ++i)
        ASSERT_EQ(calls[i].load(), 1) << "item " << i;
}

}  // namespace
