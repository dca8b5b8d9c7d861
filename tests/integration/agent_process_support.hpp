// Helpers for whole-process tests: the real orx-agent binary run with its output collected.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/process/process.hpp"
#include "standin/identity/identity_service.hpp"
#include "standin/server/standin_server.hpp"

namespace orx::test {

std::string agent_binary();

// orx-agent (or another of our programs) running with the given arguments and extra environment;
// its merged output is read on a thread and kept. `launcher` words go before the binary (setpriv to
// run it as another user).
class AgentProcess {
  public:
    AgentProcess(const std::vector<std::string>& args,
                 const std::vector<std::pair<std::string, std::string>>& env,
                 const std::vector<std::string>& launcher = {},
                 const std::string& binary = agent_binary());
    ~AgentProcess();
    // The exit status once the process has ended; its output is then read to the end.
    std::optional<int> wait_for(std::chrono::milliseconds timeout);
    std::string output() const;
    process::Pid pid() const { return child_->pid(); }

  private:
    std::unique_ptr<process::ChildProcess> child_;
    mutable std::mutex mutex_;  // guards output_ and output_complete_
    std::condition_variable output_changed_;
    std::string output_;
    bool output_complete_ = false;  // the reader has reached the end of the output
    std::thread reader_;
};

// A legacy token as the server's own services mint them (HS256, "integration-test-secret").
std::string legacy_token(bool is_admin);

// The stand-in server on a plain link whose "/ai/auth" accepts an administrator's legacy token.
struct PlainStandin {
    standin::StandinServer server;
    std::string token = legacy_token(true);
    standin::IdentityService identity;

    explicit PlainStandin(standin::ServerOptions options = {});
    // The agent's arguments to reach it in compatibility mode, under the given name.
    std::vector<std::string> agent_args(const std::string& name) const;
    // Waits for the agent's registration.
    bool registered(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
};

std::string agent_binary();
std::string standin_binary();
std::string doctor_binary();
std::string standin_engine_script();

}  // namespace orx::test
