#include "common/async/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace orx::parallel {

namespace {

// Below this many items per thread, starting a thread costs more than it saves.
constexpr size_t kItemsPerThread = 64;

}  // namespace

void for_each_index(size_t count, const std::function<void(size_t)>& work, size_t max_threads) {
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t threads = std::clamp<size_t>(count / kItemsPerThread, 1,
                                              std::min(cores, std::max<size_t>(max_threads, 1)));

    std::atomic<size_t> next{0};
    std::atomic<size_t> end{count};  // lowered to the lowest failing item
    std::mutex failure_mutex;
    std::exception_ptr failure;
    size_t failed_item = std::numeric_limits<size_t>::max();

    auto run = [&] {
        for (size_t i = next.fetch_add(1); i < end.load(); i = next.fetch_add(1)) {
            try {
                work(i);
            } catch (...) {
                std::lock_guard lock(failure_mutex);
                if (i < failed_item) {
                    failed_item = i;
                    failure = std::current_exception();
                    end.store(i);
                }
            }
        }
    };

    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    for (size_t t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(run);
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the ones running share the rest
        }
    }
    run();
    for (auto& helper : helpers)
        helper.join();
    if (failure)
        std::rethrow_exception(failure);
}

}  // namespace orx::parallel
