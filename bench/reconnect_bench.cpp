// Forced reconnections in one process: the agent core against the stand-in server, which drops
// every link as soon as the agent has registered. Prints open file descriptors and resident memory
// as the count grows; both should stay flat.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "agent/top.hpp"
#include "common/logging.hpp"
#include "standin/server/standin_server.hpp"

namespace {

// Every wait returns at once, so no back-off delay passes between reconnections; sleep_for() gives
// false only once interrupt() has been called, and nothing resets that.
class NoWait : public orx::Sleeper {
  public:
    bool sleep_for(std::chrono::milliseconds) override { return !stopped_; }
    void interrupt() override { stopped_ = true; }
    bool interrupted() const override { return stopped_; }

  private:
    std::atomic<bool> stopped_{false};
};

// The figure includes the descriptor the iterator itself holds on the folder, a constant one that
// leaves the trend intact.
size_t open_fds() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

long rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    const int total = argc > 1 ? std::stoi(argv[1]) : 1000;
    orx::standin::StandinServer server{orx::standin::ServerOptions{}};
    orx::agent::AgentSettings settings;
    settings.server = "127.0.0.1:" + std::to_string(server.port());
    settings.ssl = false;
    settings.env_name = "bench";
    settings.startqrt = false;
    orx::agent::TopSeams seams;
    seams.sleeper = std::make_shared<NoWait>();
    orx::agent::Top top(settings, nullptr, {}, seams);
    std::thread agent([&] { top.run(); });
    std::cout << "reconnects  fds  rss_kib" << std::endl;
    for (int n = 1; n <= total; ++n) {
        // Waiting for the registration on connection n itself keeps a frame of an earlier link
        // from counting, so each drop hits a registered link.
        server.wait_for_frame([n](const orx::standin::Frame& f) {
            return f.connection == n && orx::standin::frame_has(f, "register");
        });
        // With the default total of 1000 this prints rows for 1, 10, 100, 250, 500, 750 and 1000.
        if (n == 1 || n == 10 || n == 100 || n % 250 == 0) {
            std::cout << n << "  " << open_fds() << "  " << rss_kib() << std::endl;
        }
        // The last link stays up, as the closing error frame below needs it.
        if (n < total)
            server.drop_link();
    }
    server.send(std::string(R"({"error": "bench over"})"));
    agent.join();
    return 0;
}
