// Captures every log line of the process while it lives (tests read log lines this way). The
// text may be read while other threads still log. Not for use from several tests at once.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <spdlog/sinks/base_sink.h>

#include "common/logging.hpp"

namespace orx::test {

class LogCapture {
  public:
    explicit LogCapture(spdlog::level::level_enum level = spdlog::level::debug)
        : sink_(std::make_shared<Sink>()) {
        logging::redirect_to_sink(sink_, level);
    }
    ~LogCapture() { logging::reset(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const { return sink_->text(); }
    bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }

  private:
    // Lines formatted as the agent writes them, kept in memory under the sink's own lock.
    class Sink : public spdlog::sinks::base_sink<std::mutex> {
      public:
        std::string text() {
            std::lock_guard lock(mutex_);
            return text_;
        }

      protected:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            spdlog::memory_buf_t buf;
            formatter_->format(msg, buf);
            text_.append(buf.data(), buf.size());
        }
        void flush_() override {}

      private:
        std::string text_;
    };

    std::shared_ptr<Sink> sink_;
};

}  // namespace orx::test
