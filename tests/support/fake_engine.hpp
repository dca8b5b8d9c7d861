// A stand-in for the engine bridge inside the agent core, for tests of the dispatcher and of Top:
// answers each command with what the test says and records the calls. Thread-safe (the core
// quits the engine on a thread of its own).
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "agent/engine/engineBridge.hpp"

namespace orx::test {

class FakeEngine : public agent::EngineBridge {
  public:
    using Answer =
        std::function<agent::EngineResult(const std::string& cmd, const xmlrpc::Value& arg)>;

    // Without an answer every command gives the empty pair.
    explicit FakeEngine(Answer answer = {}) : answer_(std::move(answer)) {}

    agent::EngineResult send(const std::string& cmd, const xmlrpc::Value& arg) override {
        {
            std::lock_guard lock(mutex_);
            calls_.emplace_back(cmd, arg);
        }
        if (answer_)
            return answer_(cmd, arg);
        return {xmlrpc::Value(""), xmlrpc::Value(xmlrpc::Struct{})};
    }
    void init_vd() override {
        std::lock_guard lock(mutex_);
        ++launches_;
    }
    void close() override {
        std::lock_guard lock(mutex_);
        ++closes_;
    }
    void kill_vexdrive() override {}
    void join_output_reader() override {}

    std::vector<std::pair<std::string, xmlrpc::Value>> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    int launches() const {
        std::lock_guard lock(mutex_);
        return launches_;
    }
    int closes() const {
        std::lock_guard lock(mutex_);
        return closes_;
    }

  private:
    Answer answer_;
    mutable std::mutex mutex_;  // guards calls_, launches_ and closes_
    std::vector<std::pair<std::string, xmlrpc::Value>> calls_;
    int launches_ = 0;
    int closes_ = 0;
};

}  // namespace orx::test
