// Helpers for whole-process tests: the real orx-agent binary run with its output collected.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/process/process.hpp"

namespace orx::test {

// orx-agent running with the given arguments and extra environment; its merged output is read
// on a thread and kept.
class AgentProcess {
  public:
    AgentProcess(const std::vector<std::string>& args,
                 const std::vector<std::pair<std::string, std::string>>& env);
    ~AgentProcess();
    std::optional<int> wait_for(std::chrono::milliseconds timeout);
    std::string output() const;
    process::Pid pid() const { return child_->pid(); }

  private:
    std::unique_ptr<process::ChildProcess> child_;
    mutable std::mutex mutex_;  // guards output_
    std::string output_;
    std::thread reader_;
};

std::string agent_binary();
std::string standin_binary();
std::string standin_engine_script();

}  // namespace orx::test
