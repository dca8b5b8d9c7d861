// The bounds on what outside input may make the agent hold or do, in one place: the size of one
// server message, the incoming messages that wait for the dispatcher, and the expansion of INI
// values. Constants, but for the message limit, which ORX_AGENT_MAX_MESSAGE_BYTES may change.
// Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/logging.hpp"

namespace orx::agent {

namespace limits {

// A message can carry a whole suite file ("saveFile", "readFile" contents): as large as one may be.
inline constexpr size_t kMaxMessageBytes = size_t{256} << 20;
inline constexpr std::string_view kMaxMessageBytesVariable = "ORX_AGENT_MAX_MESSAGE_BYTES";
// What is kept of a message over the limit: enough for the members before its large one, which
// say what to answer ("vexDriveMsgIdent", "action", "deferred").
inline constexpr size_t kMessageHeadBytes = size_t{64} << 10;
// Received messages that wait while a long command runs: the link stops reading (and lets TCP
// hold the server back) once they pass either bound.
inline constexpr size_t kIncomingQueueBytes = size_t{64} << 20;
inline constexpr size_t kIncomingQueueFrames = 1000;

// Values that refer to each other several times per level grow exponentially with the depth; an
// expansion that passes either bound is an interpolation error, not minutes of work and
// gigabytes of memory.
inline constexpr size_t kIniMaxInterpolatedBytes = size_t{1} << 20;  // bytes of one value
inline constexpr size_t kIniMaxInterpolationReferences = 100'000;    // references resolved

}  // namespace limits

// The bounds of one server link.
struct LinkLimits {
    size_t max_message_bytes = limits::kMaxMessageBytes;
    size_t message_head_bytes = limits::kMessageHeadBytes;
    size_t queue_bytes = limits::kIncomingQueueBytes;
    size_t queue_frames = limits::kIncomingQueueFrames;
};

// The link bounds with the message limit of ORX_AGENT_MAX_MESSAGE_BYTES when it is set. Throws
// std::invalid_argument when its value is not a whole number of bytes from 1 on.
LinkLimits link_limits_from_environment();

// The bounds of the log: the size of the log file and the renamed files kept (AGENT_LOG_MAX_BYTES,
// AGENT_LOG_BACKUPS), and the days after which old log files in the per-user log folder are
// removed at start-up (AGENT_LOG_RETENTION_DAYS; 0 keeps them all).
struct LogLimits {
    logging::LogFileLimits file;
    int retention_days = 30;
};
inline constexpr size_t kMaxLogBackups = 1000;
inline constexpr int kMaxLogRetentionDays = 36'500;

// The log bounds from the environment, the defaults where a variable is not set. Throws
// std::invalid_argument naming the variable when a value is not a whole number in its range
// (bytes from 1 on; backups 0 to 1000; days 0 to 36500).
LogLimits log_limits_from_environment(
    const std::function<std::optional<std::string>(const std::string&)>& env);

}  // namespace orx::agent
