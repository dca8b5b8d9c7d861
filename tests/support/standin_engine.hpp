// Launches tools/standin/standin_engine.py on a free loopback port for one test and reads what it
// recorded. Not thread-safe; one per test.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/process/process.hpp"
#include "temp_dir.hpp"

namespace orx::test {

inline const std::string kStandinEngine = ORX_SOURCE_DIR "/tools/standin/standin_engine.py";

// Waits (bounded) until the file exists and is not empty; the engine writes it once it listens.
inline std::string wait_for_file(const std::filesystem::path& file) {
    for (int i = 0; i < 1000; ++i) {
        std::ifstream in(file);
        std::string text;
        if (in && std::getline(in, text) && !text.empty())
            return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

// The calls the engine recorded: its start-up entry first, then one entry per call.
inline std::vector<nlohmann::json> recorded_calls(const std::filesystem::path& file) {
    std::vector<nlohmann::json> calls;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        calls.push_back(nlohmann::json::parse(line));
    return calls;
}

inline std::vector<std::string> method_names(const std::filesystem::path& file) {
    std::vector<std::string> names;
    for (const auto& c : recorded_calls(file)) {
        if (c.contains("method"))
            names.push_back(c["method"]);
    }
    return names;
}

// The stand-in engine on a port of its own choosing, recording its calls in a folder of its own.
class StandinEngine {
  public:
    explicit StandinEngine(std::vector<std::pair<std::string, std::string>> env = {}) {
        env.emplace_back("STANDIN_ENGINE_CALLS", calls_file().string());
        env.emplace_back("STANDIN_ENGINE_PORT_FILE", (dir_.path() / "port").string());
        env.emplace_back("STANDIN_ENGINE_RESULTS", dir_.path().string());
        child_ = process::ChildProcess::spawn({kStandinEngine, "-driveport", "0"}, env);
        reader_ = std::thread([this] {
            while (child_->read_line()) {
            }
        });
        port_ = std::stoi(wait_for_file(dir_.path() / "port"));
    }
    ~StandinEngine() {
        child_->kill();
        child_->wait();
        reader_.join();
    }
    int port() const { return port_; }
    std::filesystem::path calls_file() const { return dir_.path() / "calls.jsonl"; }
    const std::filesystem::path& folder() const { return dir_.path(); }
    process::ChildProcess& process() { return *child_; }

  private:
    TempDir dir_{"orx-engine"};
    std::unique_ptr<process::ChildProcess> child_;
    std::thread reader_;
    int port_ = 0;
};

}  // namespace orx::test
