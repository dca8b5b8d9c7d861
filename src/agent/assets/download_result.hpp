// The state of the current asset download: its status, the failure of a failed one and the
// version of a completed one. Thread-safe: its mutex makes each read and each update of the three
// members one step (the link's thread polls while the download's thread or a canceller updates).
#pragma once

#include <exception>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "agent/assets/download_status.hpp"
#include "asset_manager/common/version.hpp"
#include "common/async/mutex.hpp"

namespace orx::agent {

class DownloadResult {
  public:
    explicit DownloadResult(DownloadStatus status = DownloadStatus::NOT_STARTED)
        : status_(status) {}

    DownloadStatus get_status() const;
    // In one step: when the status is not IN_PROGRESS, makes it IN_PROGRESS (clearing the
    // failure and the version) and gives true; otherwise changes nothing and gives false.
    bool begin_download();
    // Replaces all three members at once; what is not given is cleared.
    void update_status(DownloadStatus status, std::exception_ptr exception = nullptr,
                       std::optional<asset_manager::Version> version = std::nullopt);
    // {"status": number, "error_message": the failure's text or null, "version": the version's
    // record or null}, in this order.
    nlohmann::ordered_json to_dict() const;

  private:
    mutable Mutex mutex_;
    DownloadStatus status_ GUARDED_BY(mutex_);
    std::exception_ptr exception_ GUARDED_BY(mutex_);
    std::optional<asset_manager::Version> version_ GUARDED_BY(mutex_);
};

}  // namespace orx::agent
