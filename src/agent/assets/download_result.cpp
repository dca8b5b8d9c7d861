/*
 * Keeps a download's status, failure and version behind one mutex, so that a poll sees all three
 * from the same update. begin_download claims the state, update_status replaces it, and to_dict
 * turns it into JSON, reading the failure's text out of the stored exception only then.
 */
#include "agent/assets/download_result.hpp"

#include "asset_manager/client/rest/exceptions.hpp"

namespace orx::agent {

namespace {

// The failure's own text, as the server shows it.
std::string message_of(const std::exception_ptr& exception) {
    // An exception_ptr gives no direct access to its exception, so it is rethrown and caught by
    // type; the asset manager's type is tried first so that its message() is used.
    try {
        std::rethrow_exception(exception);
    } catch (const asset_manager::AssetManagerException& e) {
        return e.message();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "";
    }
}

}  // namespace

DownloadStatus DownloadResult::get_status() const {
    MutexLock lock(mutex_);
    return status_;
}

bool DownloadResult::begin_download() {
    MutexLock lock(mutex_);
    // The test and the change share one lock, so of two simultaneous calls just one gets true.
    if (status_ == DownloadStatus::IN_PROGRESS)
        return false;
    status_ = DownloadStatus::IN_PROGRESS;
    exception_ = nullptr;
    version_.reset();
    return true;
}

void DownloadResult::update_status(DownloadStatus status, std::exception_ptr exception,
                                   std::optional<asset_manager::Version> version) {
    MutexLock lock(mutex_);
    status_ = status;
    exception_ = std::move(exception);
    version_ = std::move(version);
}

nlohmann::ordered_json DownloadResult::to_dict() const {
    MutexLock lock(mutex_);
    nlohmann::ordered_json dict;
    dict["status"] = static_cast<int>(status_);
    dict["error_message"] = exception_ ? nlohmann::ordered_json(message_of(exception_)) : nullptr;
    dict["version"] = version_ ? version_->dump() : nlohmann::ordered_json(nullptr);
    return dict;
}

}  // namespace orx::agent
