#include "common/async/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

#include "common/async/mutex.hpp"

namespace orx::parallel {

namespace {

// Below this many items per thread, starting a thread costs more than it saves.
constexpr size_t kItemsPerThread = 64;

// The items the threads take one by one, and the failure of the lowest failing item: no item
// above it is started once it is known.
class SharedRun {
  public:
    explicit SharedRun(size_t count) : end_(count) {}

    void run(const std::function<void(size_t)>& work) {
        for (size_t i = next_.fetch_add(1); i < end_.load(); i = next_.fetch_add(1)) {
            try {
                work(i);
            } catch (...) {
                fail(i, std::current_exception());
            }
        }
    }

    std::exception_ptr failure() {
        MutexLock lock(mutex_);
        return failure_;
    }

  private:
    void fail(size_t item, std::exception_ptr failure) {
        MutexLock lock(mutex_);
        if (item < failed_item_) {
            failed_item_ = item;
            failure_ = std::move(failure);
            end_.store(item);
        }
    }

    std::atomic<size_t> next_{0};
    std::atomic<size_t> end_;
    Mutex mutex_;
    std::exception_ptr failure_ GUARDED_BY(mutex_);
    size_t failed_item_ GUARDED_BY(mutex_) = std::numeric_limits<size_t>::max();
};

}  // namespace

void for_each_index(size_t count, const std::function<void(size_t)>& work, size_t max_threads) {
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t threads = std::clamp<size_t>(count / kItemsPerThread, 1,
                                              std::min(cores, std::max<size_t>(max_threads, 1)));
    SharedRun shared(count);
    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    for (size_t t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back([&shared, &work] { shared.run(work); });
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the ones running share the rest
        }
    }
    shared.run(work);
    for (auto& helper : helpers)
        helper.join();
    if (const std::exception_ptr failure = shared.failure())
        std::rethrow_exception(failure);
}

}  // namespace orx::parallel
