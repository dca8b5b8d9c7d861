// Runs the agent's asset downloads on a thread of their own (an event loop), one download at a
// time, and keeps the state that the server polls. The link's thread asks for downloads, polls
// and cancels; a cancel is seen at once in the state, while the download itself stops at its next
// wait. No exception leaves the loop's thread: a failure becomes the state.
// Thread-safe for those calls; start and stop are called once each, by the agent core.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "agent/assets/download_result.hpp"
#include "asset_manager/client/asset_manager.hpp"
#include "common/async/async_task.hpp"
#include "common/async/event_loop.hpp"
#include "common/async/mutex.hpp"

namespace orx::agent {

class AssetController {
  public:
    explicit AssetController(std::shared_ptr<asset_manager::AssetManager> asset_manager);
    ~AssetController();  // stops the loop when it still runs
    AssetController(const AssetController&) = delete;
    AssetController& operator=(const AssetController&) = delete;

    // Starts the loop's thread; returns once the loop runs.
    void start();
    // Stops the loop, cancelling a download that still runs, and joins its thread.
    void stop();

    // Begins downloading the version into the folder and returns at once; ignored while a
    // download is in progress (two calls at the same time start one download).
    void download_asset(const std::string& assets_dir, const std::string& version_id);
    // A download request that cannot be carried out (its folder or version is not a text): like
    // a download that fails at once, the state becomes FAILED with the failure's message and the
    // completion callback runs; ignored while a download is in progress.
    void fail_download(std::exception_ptr failure);
    // Cancels the current download; with none in progress the state becomes CANCELLED anyway.
    void cancel_download();
    // The current state, as DownloadResult::to_dict.
    nlohmann::ordered_json get_result() const;

    // Called with the state after every completion (on the thread that completed it).
    std::function<void(const DownloadResult&)> download_complete_callback;

  private:
    using Task = AsyncTask<asset_manager::Version>;
    void on_download_complete(const Task& task);
    void notify_completion();

    std::shared_ptr<asset_manager::AssetManager> asset_manager_;
    EventLoop loop_;
    std::thread thread_;
    Mutex task_mutex_;
    std::shared_ptr<Task> task_ GUARDED_BY(task_mutex_);
    DownloadResult result_;
};

}  // namespace orx::agent
