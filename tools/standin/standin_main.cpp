// orx-standin: the stand-in ORX server as a program. Serves the agent's link (and the HTTP routes
// of the stand-in) on 127.0.0.1, prints a transcript, and optionally plays a scenario.
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "standin/scenario.hpp"
#include "standin/standin_server.hpp"

namespace {

void usage(std::ostream& out) {
    out << "usage: orx-standin [--port N] [--tls --cert FILE --key FILE] [--scenario FILE]\n"
           "                   [--flags JSON] [--no-register] [--quiet]\n"
           "\n"
           "Serves the agent's WebSocket link on /ttws at 127.0.0.1 (port 0: any free port)\n"
           "and prints every frame. With --scenario, plays the steps of a JSON file and exits\n"
           "with 0 when every step succeeded.\n";
}

}  // namespace

int main(int argc, char** argv) {
    orx::standin::ServerOptions options;
    std::string scenario_file;
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "orx-standin: " << arg << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--port") {
            options.port = static_cast<uint16_t>(std::stoi(value()));
        } else if (arg == "--tls") {
            options.tls = true;
        } else if (arg == "--cert") {
            options.cert_file = value();
        } else if (arg == "--key") {
            options.key_file = value();
        } else if (arg == "--scenario") {
            scenario_file = value();
        } else if (arg == "--flags") {
            options.register_flags = orx::standin::Json::parse(value());
        } else if (arg == "--no-register") {
            options.answer_registrations = false;
        } else if (arg == "--quiet") {
            quiet = true;
        } else if (arg == "-h" || arg == "--help") {
            usage(std::cout);
            return 0;
        } else {
            usage(std::cerr);
            return 2;
        }
    }
    try {
        orx::standin::StandinServer server(options);
        if (!quiet) {
            // Long frames (images, screens) are cut for the transcript.
            server.on_event([](const std::string& line) {
                if (line.size() > 700) {
                    std::cout << line.substr(0, 700) << " ... (" << line.size() << " bytes)"
                              << std::endl;
                } else {
                    std::cout << line << std::endl;
                }
            });
        }
        std::cout << "orx-standin listening on " << (options.tls ? "wss" : "ws")
                  << "://127.0.0.1:" << server.port() << "/ttws" << std::endl;
        if (scenario_file.empty()) {
            for (;;)
                std::this_thread::sleep_for(std::chrono::hours(1));
        }
        std::ifstream in(scenario_file);
        if (!in) {
            std::cerr << "orx-standin: cannot read " << scenario_file << "\n";
            return 2;
        }
        const auto steps = orx::standin::Json::parse(in);
        return orx::standin::run_scenario(server, steps, std::cout) ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "orx-standin: " << e.what() << "\n";
        return 2;
    }
}
