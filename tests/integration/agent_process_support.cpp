#include "agent_process_support.hpp"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace orx::test {

AgentProcess::AgentProcess(const std::vector<std::string>& args,
                           const std::vector<std::pair<std::string, std::string>>& env,
                           const std::vector<std::string>& launcher) {
    std::vector<std::string> argv = launcher;
    argv.push_back(agent_binary());
    argv.insert(argv.end(), args.begin(), args.end());
    child_ = process::ChildProcess::spawn(argv, env);
    reader_ = std::thread([this] {
        while (auto line = child_->read_line()) {
            std::lock_guard lock(mutex_);
            output_ += *line + "\n";
        }
        std::lock_guard lock(mutex_);
        output_complete_ = true;
        output_changed_.notify_all();
    });
}

AgentProcess::~AgentProcess() {
    if (!child_->wait_for(std::chrono::milliseconds(0)))
        child_->kill();
    child_->wait();
    reader_.join();
}

std::optional<int> AgentProcess::wait_for(std::chrono::milliseconds timeout) {
    auto status = child_->wait_for(timeout);
    // The process has ended but its last lines may still be in the pipe: give the reader a moment
    // to reach the end, bounded, as a descendant could hold the pipe open.
    if (status) {
        std::unique_lock lock(mutex_);
        output_changed_.wait_for(lock, std::chrono::seconds(5),
                                 [this] { return output_complete_; });
    }
    return status;
}

std::string AgentProcess::output() const {
    std::lock_guard lock(mutex_);
    return output_;
}

std::string agent_binary() {
    return ORX_BINARY_DIR "/src/agent/orx-agent";
}
std::string standin_binary() {
    return ORX_BINARY_DIR "/tools/standin/orx-standin";
}
std::string standin_engine_script() {
    return ORX_SOURCE_DIR "/tools/standin/standin_engine.py";
}

}  // namespace orx::test
