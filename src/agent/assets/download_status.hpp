// The state of the agent's asset download, as its number goes to the server. Constants.
#pragma once

namespace orx::agent {

enum class DownloadStatus {
    NOT_STARTED = 0,
    IN_PROGRESS = 1,
    COMPLETED = 2,
    FAILED = 3,
    CANCELLED = 4,
};

}  // namespace orx::agent
