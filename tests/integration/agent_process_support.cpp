/*
 * Runs a program as a child process and collects its output, and sets up a server for it to
 * connect to. A reader thread drains the child's output into a string that tests can poll while
 * the child runs. The mutex guards that string and the end-of-output flag, which waiting for exit
 * also uses. The server side shares one token between the identity service and the agent's
 * arguments.
 */
#include "agent_process_support.hpp"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "utils/auth/auth_token_utils.hpp"

namespace orx::test {

AgentProcess::AgentProcess(const std::vector<std::string>& args,
                           const std::vector<std::pair<std::string, std::string>>& env,
                           const std::vector<std::string>& launcher, const std::string& binary) {
    // The launcher comes first so that it can exec the rest: launcher {a}, binary b and args {c}
    // give a b c.
    std::vector<std::string> argv = launcher;
    argv.push_back(binary);
    argv.insert(argv.end(), args.begin(), args.end());
    child_ = process::ChildProcess::spawn(argv, env);
    reader_ = std::thread([this] {
        while (auto line = child_->read_line()) {
            std::lock_guard lock(mutex_);
            output_ += *line + "\n";
        }
        // Setting the flag under the lock keeps a waiter from missing the notification between its
        // check and its sleep.
        std::lock_guard lock(mutex_);
        output_complete_ = true;
        output_changed_.notify_all();
    });
}

AgentProcess::~AgentProcess() {
    // A zero timeout only polls, so a child that has already ended is not killed.
    if (!child_->wait_for(std::chrono::milliseconds(0)))
        child_->kill();
    child_->wait();
    // The thread uses the members, so it must finish before they are destroyed.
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

std::string legacy_token(bool is_admin) {
    utils::TokenOptions options;
    options.username = is_admin ? "ada" : "bob";
    options.is_admin = is_admin;
    options.jwt_secret = "integration-test-secret";
    return utils::create_hs256_token(options);
}

PlainStandin::PlainStandin(standin::ServerOptions server_options)
    : server(std::move(server_options)), identity([this] {
          // The token is declared before the identity, so it is already built here.
          standin::IdentityOptions options;
          options.legacy_tokens = {token};
          return options;
      }()) {
    identity.install(server);
}

std::vector<std::string> PlainStandin::agent_args(const std::string& name) const {
    return {"-s", "127.0.0.1:" + std::to_string(server.port()), "--no-ssl", "--token", token, "-n",
            name};
}

// False means that no "register" frame was found within the timeout.
bool PlainStandin::registered(std::chrono::milliseconds timeout) const {
    return server
        .wait_for_frame([](const standin::Frame& f) { return standin::frame_has(f, "register"); },
                        timeout)
        .has_value();
}

std::string agent_binary() {
    return ORX_BINARY_DIR "/src/agent/orx-agent";
}
std::string standin_binary() {
    return ORX_BINARY_DIR "/tools/standin/orx-standin";
}
std::string doctor_binary() {
    return ORX_BINARY_DIR "/src/doctor/orx-doctor";
}
std::string standin_engine_script() {
    return ORX_SOURCE_DIR "/tools/standin/standin_engine.py";
}

}  // namespace orx::test
