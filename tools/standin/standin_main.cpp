// orx-standin: the stand-in ORX server as a program. Serves the agent's link (and the HTTP routes
// of the stand-in) on 127.0.0.1, prints a transcript, and optionally plays a scenario.
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "standin/assets/asset_service.hpp"
#include "standin/assets/asset_store.hpp"
#include "standin/assets/file_area.hpp"
#include "standin/identity/identity_service.hpp"
#include "standin/scenario.hpp"
#include "standin/server/standin_server.hpp"

namespace {

void usage(std::ostream& out) {
    out << "usage: orx-standin [--port N] [--tls --cert FILE --key FILE] [--scenario FILE]\n"
           "                   [--flags JSON] [--no-register] [--quiet]\n"
           "                   [--realm NAME] [--client ID:SECRET]... [--legacy-token TOKEN]...\n"
           "                   [--auth-status CODE] [--auth-delay-ms N]\n"
           "                   [--asset-storage DIR [--import-asset NAME=FOLDER]...]\n"
           "                   [--asset-unavailable N [--asset-retry-after S]]\n"
           "                   [--asset-html-error STATUS] [--asset-hang-ms N]\n"
           "                   [--asset-deep-member DEPTH]\n"
           "                   [--file-not-found PATH] [--file-slow PATH] [--file-dropped PATH]\n"
           "                   [--file-corrupt PATH]\n"
           "\n"
           "Serves the agent's WebSocket link on /ttws at 127.0.0.1 (port 0: any free port)\n"
           "and prints every frame. With --scenario, plays the steps of a JSON file and exits\n"
           "with 0 when every step succeeded.\n"
           "\n"
           "The identity side issues RS256 tokens to the --client pairs (client-credentials "
           "grant)\n"
           "at /auth/realms/REALM/protocol/openid-connect/token (key set at .../certs), and\n"
           "/ai/auth accepts those tokens and every --legacy-token; --auth-status forces its\n"
           "answer (401, 404, 500), --auth-delay-ms delays it.\n"
           "\n"
           "With --asset-storage, the asset service answers below /asset_manager/api/v1 from\n"
           "that folder (created when missing; it keeps what earlier runs stored). Each\n"
           "--import-asset stores FOLDER as version \"version-1\" of asset NAME, in the order\n"
           "given; a suite's helper suites that are stored already become its dependencies.\n"
           "Fault switches: the first N requests answer 503 (with Retry-After S), every request\n"
           "answers an HTML error page of that status, or waits N ms before its answer.\n"
           "The stored files are served below /assets without a token; the file of a version\n"
           "whose local path is PATH answers 404, is sent 1 KiB per 20 ms, has its connection\n"
           "closed after half its body, or is sent with its first byte changed.\n";
}

}  // namespace

int main(int argc, char** argv) {
    orx::standin::ServerOptions options;
    std::string scenario_file;
    orx::standin::IdentityOptions identity;
    std::optional<int> auth_status;
    int auth_delay_ms = 0;
    bool quiet = false;
    std::string asset_storage;
    std::vector<std::pair<std::string, std::string>> imports;
    orx::standin::AssetFaults faults;
    orx::standin::FileFaults file_faults;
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
        } else if (arg == "--realm") {
            identity.realm = value();
        } else if (arg == "--client") {
            const std::string pair = value();
            const size_t colon = pair.find(':');
            if (colon == std::string::npos) {
                std::cerr << "orx-standin: --client takes ID:SECRET\n";
                return 2;
            }
            identity.clients[pair.substr(0, colon)] = pair.substr(colon + 1);
        } else if (arg == "--legacy-token") {
            identity.legacy_tokens.push_back(value());
        } else if (arg == "--auth-status") {
            auth_status = std::stoi(value());
        } else if (arg == "--auth-delay-ms") {
            auth_delay_ms = std::stoi(value());
        } else if (arg == "--asset-storage") {
            asset_storage = value();
        } else if (arg == "--import-asset") {
            const std::string pair = value();
            const size_t eq = pair.find('=');
            if (eq == std::string::npos || eq == 0) {
                std::cerr << "orx-standin: --import-asset takes NAME=FOLDER\n";
                return 2;
            }
            imports.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
        } else if (arg == "--asset-unavailable") {
            faults.unavailable_requests = std::stoi(value());
        } else if (arg == "--asset-retry-after") {
            faults.retry_after_seconds = std::stoi(value());
        } else if (arg == "--asset-deep-member") {
            faults.deep_member = static_cast<std::size_t>(std::stoul(value()));
        } else if (arg == "--asset-html-error") {
            faults.html_error_page = true;
            faults.html_error_status = std::stoi(value());
        } else if (arg == "--file-not-found") {
            file_faults.not_found = value();
        } else if (arg == "--file-slow") {
            file_faults.slow = value();
        } else if (arg == "--file-dropped") {
            file_faults.dropped = value();
        } else if (arg == "--file-corrupt") {
            file_faults.corrupt = value();
        } else if (arg == "--asset-hang-ms") {
            faults.hang = std::chrono::milliseconds(std::stoi(value()));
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
        orx::standin::IdentityService identity_service(identity);
        identity_service.install(server);
        identity_service.force_auth_status(auth_status);
        identity_service.set_auth_delay(std::chrono::milliseconds(auth_delay_ms));
        std::optional<orx::standin::AssetStore> asset_store;
        std::optional<orx::standin::AssetService> asset_service;
        std::optional<orx::standin::FileArea> file_area;
        if (!asset_storage.empty()) {
            asset_store.emplace(asset_storage);
            for (const auto& [name, folder] : imports) {
                const auto version = asset_store->import_version({name, "version-1", folder});
                std::cout << "orx-standin imported " << name << " as "
                          << version["url"].get<std::string>() << std::endl;
            }
            asset_service.emplace(*asset_store, identity_service);
            asset_service->set_faults(faults);
            asset_service->install(server);
            file_area.emplace(*asset_store);
            file_area->set_faults(file_faults);
            file_area->install(server);
        } else if (!imports.empty()) {
            std::cerr << "orx-standin: --import-asset needs --asset-storage\n";
            return 2;
        }
        orx::standin::Registration transcript;
        if (!quiet) {
            // Long frames (images, screens) are cut for the transcript.
            transcript = server.on_event([](const std::string& line) {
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
        std::cout << "orx-standin token endpoint " << identity_service.token_url() << std::endl;
        if (asset_service) {
            std::cout << "orx-standin asset service " << server.base_url()
                      << orx::standin::kAssetApiPrefix << " (storage " << asset_storage << ")"
                      << std::endl;
        }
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
