// Peak memory of the agent flooded while it is busy: the server sends a command whose engine
// keeps it waiting, then 40 messages of 15 MB within two seconds. The agent's peak resident size
// (VmHWM) says how much of the flood it held. With a second agent binary as argument (a baseline
// build), both run the same flood, side by side (`./dev bench` passes $ORX_BASELINE_AGENT).

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include <boost/asio/ip/tcp.hpp>

#include "agent_process.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// An engine port that takes the agent's call and answers nothing until released: the command
// runs that long. Closing the connection then fails the call, which ends the command.
class StalledEngine {
  public:
    StalledEngine() : acceptor_(ioc_, {asio::ip::make_address("127.0.0.1"), 0}) {
        thread_ = std::thread([this] {
            tcp::socket socket = acceptor_.accept();
            while (!released_)
                std::this_thread::sleep_for(10ms);
        });
    }
    ~StalledEngine() {
        release();
        thread_.join();
    }
    int port() const { return acceptor_.local_endpoint().port(); }
    void release() { released_ = true; }

  private:
    asio::io_context ioc_;
    tcp::acceptor acceptor_;
    std::atomic<bool> released_{false};
    std::thread thread_;
};

long status_kib(orx::process::Pid pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with(field + ":"))
            return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

// Runs the flood against one agent binary; its peak resident size in MiB.
double flood(const std::string& agent_binary, int frames, size_t frame_bytes) {
    using orx::standin::Json;
    StalledEngine engine;
    orx::bench::AgentProcess agent(engine.port(), agent_binary);
    auto& server = agent.server();
    const double idle = static_cast<double>(status_kib(agent.pid(), "VmRSS")) / 1024;
    server.send(Json{{"vexDriveMsgIdent", 1}, {"cmd", "execute"}, {"arg", "put 1"}});
    std::this_thread::sleep_for(200ms);  // the command is under way
    const std::string filler(frame_bytes, 'x');
    for (int i = 0; i < frames; ++i) {
        // An action no one knows: handled without a reply, once the command is over.
        server.send(R"({"vexDriveMsgIdent": )" + std::to_string(100 + i) +
                    R"(, "action": "floodFiller", "arg": ")" + filler + "\"}");
        std::this_thread::sleep_for(std::chrono::milliseconds(2000 / frames));
    }
    // The command runs on for a while (long commands run for minutes): what the agent takes in
    // meanwhile.
    std::this_thread::sleep_for(8s);
    engine.release();
    server.send(Json{{"vexDriveMsgIdent", 2}, {"action", "readFile"}, {"arg", {{"path", "/"}}}});
    if (!server.wait_for_frame(
            [](const orx::standin::Frame& f) {
                return f.json().is_object() && f.json().value("vexDriveMsgIdent", 0) == 2;
            },
            120s)) {
        std::fprintf(stderr, "the agent did not get through the flood\n");
        std::exit(1);
    }
    const double peak = static_cast<double>(status_kib(agent.pid(), "VmHWM")) / 1024;
    std::printf("  %s: idle %.0f MiB, peak %.0f MiB\n",
                agent_binary.empty() ? "this agent" : agent_binary.c_str(), idle, peak);
    return peak;
}

}  // namespace

int main(int argc, char** argv) {
    constexpr int kFrames = 40;
    constexpr size_t kFrameBytes = 15'000'000;
    std::printf("%d messages of %zu bytes in 2 s while a command runs (%.0f MiB in all)\n", kFrames,
                kFrameBytes, kFrames * kFrameBytes / 1048576.0);
    const double ours = flood({}, kFrames, kFrameBytes);
    if (argc > 1) {
        const double baseline = flood(argv[1], kFrames, kFrameBytes);
        std::printf("peak of this agent / peak of the baseline: %.2f\n", ours / baseline);
    }
    return 0;
}
