/*
 * Runs asset downloads one at a time as tasks on an event loop with its own thread, and keeps
 * their state for callers that poll. A download first claims the shared result, then starts its
 * task; the task's end is turned into a status and passed to the completion callback. The loop
 * must be started for tasks to run, and stopping it cancels the current task and joins the thread.
 */
#include "agent/assets/asset_controller.hpp"

#include <future>

#include "common/logging.hpp"

namespace orx::agent {

AssetController::AssetController(std::shared_ptr<asset_manager::AssetManager> asset_manager)
    : asset_manager_(std::move(asset_manager)) {}

AssetController::~AssetController() {
    stop();
}

void AssetController::start() {
    if (thread_.joinable())
        return;
    std::promise<void> running;
    auto started = running.get_future();
    // Posted before the thread exists and run by the loop itself, so the wait below ends only once
    // the loop is handling work.
    loop_.post([&running] { running.set_value(); });
    // The thread takes its "Thread-N" name when it first logs, as the agent's threads do.
    thread_ = std::thread([this] { loop_.run_forever(); });
    started.wait();
}

void AssetController::stop() {
    if (!thread_.joinable())
        return;
    {
        MutexLock lock(task_mutex_);
        if (task_)
            task_->cancel();
    }
    // Runs after the task is asked to cancel and before the join, which would otherwise wait on a
    // loop that keeps running.
    loop_.stop();
    thread_.join();
}

void AssetController::download_asset(const std::string& assets_dir, const std::string& version_id) {
    if (!result_.begin_download())
        return;  // one download at a time
    asset_manager::DownloadRequest request;
    request.assets_dir = assets_dir;
    request.version_id = version_id;
    auto task = asset_manager_->download_asset_async(loop_, std::move(request));
    {
        MutexLock lock(task_mutex_);
        task_ = task;
    }
    task->add_done_callback([this](const Task& done) { on_download_complete(done); });
}

void AssetController::fail_download(std::exception_ptr failure) {
    // Claims the result as a real download does, so a bad request cannot overwrite the state of
    // one in progress.
    if (!result_.begin_download())
        return;
    result_.update_status(DownloadStatus::FAILED, std::move(failure));
    notify_completion();
}

void AssetController::cancel_download() {
    // With nothing in progress there is no task to end, so the status is set here, even over a
    // completed or failed one.
    if (result_.get_status() != DownloadStatus::IN_PROGRESS) {
        result_.update_status(DownloadStatus::CANCELLED);
        return;
    }
    std::shared_ptr<Task> task;
    {
        MutexLock lock(task_mutex_);
        task = task_;
    }
    // Called on a copy of the pointer, outside the lock. The status is left to
    // on_download_complete, which sets it when the task ends.
    if (task)
        task->cancel();
}

nlohmann::ordered_json AssetController::get_result() const {
    return result_.to_dict();
}

void AssetController::on_download_complete(const Task& task) {
    switch (task.state()) {
        case Task::State::Done: {
            const auto version = task.value();
            LOG_INFO(logging::root(), "Downloaded asset {} version {}", version->asset.name,
                     version->name);
            result_.update_status(DownloadStatus::COMPLETED, nullptr, version);
            break;
        }
        case Task::State::Cancelled:
            LOG_INFO(logging::root(), "Asset download cancelled");
            result_.update_status(DownloadStatus::CANCELLED);
            break;
        default:
            // Set before logging, because the warning takes its message from the result.
            result_.update_status(DownloadStatus::FAILED, task.exception());
            LOG_WARNING(logging::root(), "Asset download failed: {}",
                        result_.to_dict()["error_message"].dump());
            break;
    }
    notify_completion();
}

void AssetController::notify_completion() {
    if (download_complete_callback) {
        try {
            download_complete_callback(result_);
        } catch (const std::exception& e) {
            LOG_EXCEPTION_AT(logging::root(), spdlog::level::err, e,
                             "The download completion callback failed");
        }
    }
}

}  // namespace orx::agent
