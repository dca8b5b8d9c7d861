// Captures every log line of the process while it lives (tests read log lines this way).
// Not for use from several tests at once.
#pragma once

#include <memory>
#include <sstream>
#include <string>

#include <spdlog/sinks/ostream_sink.h>

#include "common/logging.hpp"

namespace orx::test {

class LogCapture {
  public:
    explicit LogCapture(spdlog::level::level_enum level = spdlog::level::debug)
        : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_)) {
        logging::redirect_to_sink(sink_, level);
    }
    ~LogCapture() { logging::reset(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const {
        sink_->flush();
        return stream_.str();
    }
    bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }

  private:
    std::ostringstream stream_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

}  // namespace orx::test
