// Many GET transfers run together in one libcurl multi loop: the file transfers of a download.
// Transfers belong to groups; each group keeps at most its own number of transfers (and so
// connections) running at once, and the time limit of a transfer starts when it starts, not
// while it waits for a free place. A group makes its transfers only when a place frees up, so
// tens of thousands of waiting files cost nothing but their count. Bodies are handed over piece by
// piece as they arrive, so no body is held whole. No "Authorization" header is sent unless the
// batch's headers hold one. A batch is used by one thread; only the stop token's owner and
// post_work may act from another.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/http/client.hpp"

namespace orx::http {

// A transfer's time limit ran out.
struct TransferTimeoutError : HttpTimeoutError {
    using HttpTimeoutError::HttpTimeoutError;
};

struct TransferBatchSettings {
    std::chrono::milliseconds timeout{0};  // per transfer; zero means none
    bool verify_tls = true;
    // The CA bundle to trust; empty means orx::platform::ca_bundle_path().
    std::string ca_bundle;
    Headers headers;  // sent with every transfer
};

struct Transfer {
    std::string url;
    // Each piece of the body of an answer below 400 (the body of any other answer is dropped).
    std::function<void(std::string_view)> on_body;
    // The whole answer came, with this status.
    std::function<void(long status)> on_done;
};

class TransferBatch {
  public:
    // Throws HttpError when a header of the settings holds a line break, a NUL or a bad name.
    explicit TransferBatch(TransferBatchSettings settings);
    ~TransferBatch();
    TransferBatch(const TransferBatch&) = delete;
    TransferBatch& operator=(const TransferBatch&) = delete;

    // A group of `count` transfers, made by `make_transfer(0)`, `make_transfer(1)`, ... in that
    // order, each when it can start; at most `max_connections` run at a time. `on_group_done`
    // runs after the on_done of its last transfer (at once in run() for a group without any).
    void add_group(int max_connections, std::size_t count,
                   std::function<Transfer(std::size_t)> make_transfer,
                   std::function<void()> on_group_done = {});

    // Work that a callback hands to another thread and that must come back to this one: each
    // announce_work (on the batch's thread) keeps run() going until one piece of work has come
    // through post_work. post_work may be called from any thread; the work runs on the batch's
    // thread at the loop's next turn, and what it throws ends the batch as a callback's
    // exception would. Work posted after run() ended is dropped.
    void announce_work();
    void post_work(std::function<void()> work);

    // Runs every transfer (and announced work) to its end. The first failure ends the batch: a
    // callback's exception as it was thrown, TransferTimeoutError, HttpConnectionError (TlsError
    // among them) for a connection that failed or broke, each as the blocking client names it
    // (curl_errors.hpp); a stop request ends it with TaskCancelled
    // at once (the wait is woken). The transfers still running then are dropped without their
    // on_done, and their connections closed.
    void run(std::stop_token stop);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orx::http
