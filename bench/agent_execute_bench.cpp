// "execute" replies per second through the whole agent: the stand-in server sends the request,
// the agent core relays it to the stand-in engine (a real process) and sends the reply back.

#include <chrono>
#include <iostream>
#include <thread>

#include "agent/top.hpp"
#include "common/logging.hpp"
#include "standin/server/standin_server.hpp"

namespace {}  // namespace

int main(int argc, char** argv) {
    const int total = argc > 1 ? std::stoi(argv[1]) : 500;
    using Json = orx::standin::Json;
    orx::standin::StandinServer server{orx::standin::ServerOptions{}};
    setenv("STANDIN_ENGINE_RESULTS", "/tmp", 1);
    orx::agent::AgentSettings settings;
    settings.server = "127.0.0.1:" + std::to_string(server.port());
    settings.port = orx::standin::free_loopback_port();
    settings.ssl = false;
    settings.env_name = "bench";
    settings.qrtgui = false;
    settings.driveExec = ORX_SOURCE_DIR "/tools/standin/standin_engine.py";
    orx::agent::Top top(settings);
    std::thread agent([&] { top.run(); });

    int ident = 0;
    auto round_trip = [&] {
        const int id = ++ident;
        server.send(Json{{"cmd", "execute"}, {"arg", "put 1"}, {"vexDriveMsgIdent", id}});
        auto reply = server.wait_for_frame(
            [id](const orx::standin::Frame& f) {
                const Json j = f.json();
                return j.is_object() && j.value("vexDriveMsgIdent", Json()) == id;
            },
            std::chrono::seconds(30));
        return reply ? reply->json() : Json();
    };
    // Wait for the engine to come up (the first calls are refused).
    for (int i = 0; i < 200; ++i) {
        const Json r = round_trip();
        if (r.contains("msg") && r["msg"].get<std::string>().size() > 200)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < total; ++i)
        round_trip();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << total << " execute requests through the agent: " << total / seconds
              << " replies/s (" << seconds * 1000 / total << " ms each)" << std::endl;
    server.send(std::string(R"({"error": "bench over"})"));
    agent.join();
    top.finish();
    return 0;
}
