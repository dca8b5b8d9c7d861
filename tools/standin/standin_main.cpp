// orx-standin: the stand-in ORX server as a program. Serves the agent's link (and the HTTP routes
// of the stand-in) on 127.0.0.1, prints a transcript, and optionally plays a scenario.
#include <algorithm>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "standin/assets/asset_service.hpp"
#include "standin/assets/asset_store.hpp"
#include "standin/assets/file_area.hpp"
#include "standin/identity/identity_service.hpp"
#include "standin/scenario.hpp"
#include "standin/server/standin_server.hpp"

namespace {

using namespace orx::standin;

// The stream is a parameter because the text has two uses: a request for help sends it to standard
// output with exit code 0, and an unknown flag sends it to standard error with exit code 2.
void usage(std::ostream& out) {
    out << "usage: orx-standin [--port N] [--tls --cert FILE --key FILE] [--scenario FILE]\n"
           "                   [--flags JSON] [--no-register] [--refuse-upgrade STATUS]\n"
           "                   [--quiet]\n"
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
           "and prints every frame (--refuse-upgrade answers every upgrade with STATUS).\n"
           "With --scenario, plays the steps of a JSON file and exits\n"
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

// Everything the command line can set, filled by the setters in kFlags and then read by run(). A
// flag that is not given leaves the default here, and for the file and folder names an empty
// string means the feature was not asked for.
struct Options {
    ServerOptions server;
    std::string scenario_file;
    IdentityOptions identity;
    // Stays empty without --auth-status and is handed on as an optional, so "not forced" needs no
    // reserved status number.
    std::optional<int> auth_status;
    int auth_delay_ms = 0;
    bool quiet = false;
    std::string asset_storage;
    // NAME and FOLDER pairs in command-line order, duplicates included. The order matters: a
    // helper suite has to be imported before the suite that depends on it.
    std::vector<std::pair<std::string, std::string>> imports;
    AssetFaults faults;
    FileFaults file_faults;
};

// A command line that cannot be used; the text follows "orx-standin: ".
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "A:B" -> A, B; the text before the separator must not be empty where `named` is set.
std::pair<std::string, std::string> split_pair(const std::string& pair, char separator, bool named,
                                               const char* message) {
    // Only the first separator splits, so the second part may contain more of them: "svc:a:b" at
    // ':' gives "svc" and "a:b". The second part may also be empty, as in "svc:".
    const size_t at = pair.find(separator);
    if (at == std::string::npos || (named && at == 0))
        throw UsageError(message);
    return {pair.substr(0, at), pair.substr(at + 1)};
}

// One row of the command-line table. parse_arguments matches `name` exactly, uses `takes_value` to
// decide whether the next argument belongs to the flag, and calls `set` with that argument or with
// an empty string.
struct Flag {
    const char* name;
    bool takes_value;
    void (*set)(Options& options, const std::string& value);
};

using V = const std::string&;

// A new flag needs a row here and a line in usage(); the parsing loop stays as it is. The lambdas
// must capture nothing, since they are stored as plain function pointers. Setters that assign let
// the last occurrence of a repeated flag win, while --legacy-token and --import-asset append and
// so collect every occurrence.
const Flag kFlags[] = {
    {"--port", true, [](Options& o, V v) { o.server.port = static_cast<uint16_t>(std::stoi(v)); }},
    {"--tls", false, [](Options& o, V) { o.server.tls = true; }},
    {"--cert", true, [](Options& o, V v) { o.server.cert_file = v; }},
    {"--key", true, [](Options& o, V v) { o.server.key_file = v; }},
    {"--scenario", true, [](Options& o, V v) { o.scenario_file = v; }},
    {"--flags", true, [](Options& o, V v) { o.server.register_flags = Json::parse(v); }},
    {"--no-register", false, [](Options& o, V) { o.server.answer_registrations = false; }},
    {"--refuse-upgrade", true, [](Options& o, V v) { o.server.upgrade_refusal = std::stoi(v); }},
    {"--realm", true, [](Options& o, V v) { o.identity.realm = v; }},
    {"--client", true,
     [](Options& o, V v) {
         auto [id, secret] = split_pair(v, ':', false, "--client takes ID:SECRET");
         // Keyed by ID, so repeating --client with the same ID replaces the earlier secret, and
         // different IDs add up.
         o.identity.clients[id] = secret;
     }},
    {"--legacy-token", true, [](Options& o, V v) { o.identity.legacy_tokens.push_back(v); }},
    {"--auth-status", true, [](Options& o, V v) { o.auth_status = std::stoi(v); }},
    {"--auth-delay-ms", true, [](Options& o, V v) { o.auth_delay_ms = std::stoi(v); }},
    {"--asset-storage", true, [](Options& o, V v) { o.asset_storage = v; }},
    {"--import-asset", true,
     [](Options& o, V v) {
         o.imports.push_back(split_pair(v, '=', true, "--import-asset takes NAME=FOLDER"));
     }},
    {"--asset-unavailable", true,
     [](Options& o, V v) { o.faults.unavailable_requests = std::stoi(v); }},
    {"--asset-retry-after", true,
     [](Options& o, V v) { o.faults.retry_after_seconds = std::stoi(v); }},
    {"--asset-deep-member", true,
     [](Options& o, V v) { o.faults.deep_member = static_cast<std::size_t>(std::stoul(v)); }},
    {"--asset-html-error", true,
     [](Options& o, V v) {
         // The switch and the status are separate fields and have to be set together: the status
         // says what to answer, the switch that the error page is wanted at all.
         o.faults.html_error_page = true;
         o.faults.html_error_status = std::stoi(v);
     }},
    {"--file-not-found", true, [](Options& o, V v) { o.file_faults.not_found = v; }},
    {"--file-slow", true, [](Options& o, V v) { o.file_faults.slow = v; }},
    {"--file-dropped", true, [](Options& o, V v) { o.file_faults.dropped = v; }},
    {"--file-corrupt", true, [](Options& o, V v) { o.file_faults.corrupt = v; }},
    {"--asset-hang-ms", true,
     [](Options& o, V v) { o.faults.hang = std::chrono::milliseconds(std::stoi(v)); }},
    {"--quiet", false, [](Options& o, V) { o.quiet = true; }},
};

// The options of the command line, or the exit code when there is nothing to serve (help, or a
// command line that cannot be used, once said why).
std::variant<Options, int> parse_arguments(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Help is handled outside the table because it ends parsing at once with an exit code. It
        // is recognised only where a flag is expected: in "--realm --help" the second word is
        // taken as the realm.
        if (arg == "-h" || arg == "--help") {
            usage(std::cout);
            return 0;
        }
        // The whole argument must equal the name, so "--port=8080" is an unknown flag and the
        // value has to follow as its own argument.
        const auto flag = std::find_if(std::begin(kFlags), std::end(kFlags),
                                       [&](const Flag& f) { return arg == f.name; });
        if (flag == std::end(kFlags)) {
            usage(std::cerr);
            return 2;
        }
        try {
            // This check must come before argv[++i] below: with the flag in last place, that would
            // read the null pointer at argv[argc] and build a string from it.
            if (flag->takes_value && i + 1 >= argc)
                throw UsageError(arg + " needs a value");
            // The increment consumes the value, so the loop's own ++i lands on the next flag. For
            // "--port 8080 --quiet", i goes from 1 to 2 here and the loop moves on to 3.
            flag->set(options, flag->takes_value ? argv[++i] : "");
        } catch (const UsageError& e) {
            std::cerr << "orx-standin: " << e.what() << "\n";
            return 2;
        }
    }
    return options;
}

// The asset service and its file area, over the storage.
struct AssetSide {
    // Declared first because the service and the file area are both built on *store; members are
    // destroyed in reverse order, so the store goes last.
    std::optional<AssetStore> store;
    std::optional<AssetService> service;
    std::optional<FileArea> files;
};

// Fills `assets` in dependency order: the store, the imports into it, then the two parts that
// answer requests from it. Importing before either install means the routes are added only once
// the imported versions are stored. An exception from an import leaves through run() and ends the
// program with code 2.
void start_assets(const Options& options, StandinServer& server, const IdentityService& identity,
                  AssetSide& assets) {
    assets.store.emplace(options.asset_storage);
    for (const auto& [name, folder] : options.imports) {
        const auto version = assets.store->import_version({name, "version-1", folder});
        std::cout << "orx-standin imported " << name << " as " << version["url"].get<std::string>()
                  << std::endl;
    }
    assets.service.emplace(*assets.store, identity);
    // The faults are set before install, so the routes are not added without them and the very
    // first request can already count towards --asset-unavailable.
    assets.service->set_faults(options.faults);
    assets.service->install(server);
    assets.files.emplace(*assets.store);
    assets.files->set_faults(options.file_faults);
    assets.files->install(server);
}

// Prints every event; long frames (images, screens) are cut.
Registration print_transcript(StandinServer& server) {
    return server.on_event([](const std::string& line) {
        // The limit is in bytes, and the number printed is the full length, not the part left out:
        // a line of 701 bytes shows its first 700 followed by " ... (701 bytes)".
        if (line.size() > 700) {
            std::cout << line.substr(0, 700) << " ... (" << line.size() << " bytes)" << std::endl;
        } else {
            std::cout << line << std::endl;
        }
    });
}

// Serves until the process is ended, or plays the scenario; the exit code.
int serve(StandinServer& server, const std::string& scenario_file) {
    // This loop has no exit, so without a scenario the function never returns and the objects in
    // run() live until the process is ended from outside.
    if (scenario_file.empty()) {
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }
    std::ifstream in(scenario_file);
    // The file is opened only now, after the server is set up, so a wrong path is reported after
    // the "listening" lines.
    if (!in) {
        std::cerr << "orx-standin: cannot read " << scenario_file << "\n";
        return 2;
    }
    // Malformed JSON throws here and reaches the handler in main, giving exit code 2. Code 1 is
    // kept for a scenario that ran and reported failure.
    const auto steps = Json::parse(in);
    return run_scenario(server, steps, std::cout) ? 0 : 1;
}

// Builds the server first, since the identity and asset sides install themselves into it, and
// announces the addresses only when those are in place. The objects are locals, so they stay alive
// for as long as serve() runs.
int run(const Options& options) {
    StandinServer server(options.server);
    IdentityService identity(options.identity);
    identity.install(server);
    identity.force_auth_status(options.auth_status);
    identity.set_auth_delay(std::chrono::milliseconds(options.auth_delay_ms));
    AssetSide assets;
    // Without a storage folder the asset side is not started at all. Imports would then have
    // nowhere to go, so they are refused instead of being dropped silently.
    if (!options.asset_storage.empty()) {
        start_assets(options, server, identity, assets);
    } else if (!options.imports.empty()) {
        std::cerr << "orx-standin: --import-asset needs --asset-storage\n";
        return 2;
    }
    // Declared outside the `if` so that the registration lives until serve() has returned; inside
    // it, it would be destroyed before the first event could be printed.
    Registration transcript;
    if (!options.quiet)
        transcript = print_transcript(server);
    // The port is asked from the server, not taken from the options, because with port 0 the real
    // number is known only to the server. std::endl flushes, so a program reading this output
    // through a pipe can pick up the port at once.
    std::cout << "orx-standin listening on " << (options.server.tls ? "wss" : "ws")
              << "://127.0.0.1:" << server.port() << "/ttws" << std::endl;
    std::cout << "orx-standin token endpoint " << identity.token_url() << std::endl;
    // Holds a value only if start_assets ran, which makes it the test for whether there is an
    // asset service to announce.
    if (assets.service) {
        std::cout << "orx-standin asset service " << server.base_url() << kAssetApiPrefix
                  << " (storage " << options.asset_storage << ")" << std::endl;
    }
    return serve(server, options.scenario_file);
}

}  // namespace

int main(int argc, char** argv) {
    auto parsed = parse_arguments(argc, argv);
    // get_if gives null when the variant holds Options, so an exit code of 0 from --help still
    // ends the program here: the pointer is tested, not the number.
    if (const int* code = std::get_if<int>(&parsed))
        return *code;
    try {
        return run(std::get<Options>(parsed));
    } catch (const std::exception& e) {
        std::cerr << "orx-standin: " << e.what() << "\n";
        return 2;
    }
}
