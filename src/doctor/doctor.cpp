/*
 * Runs the checks one after another and prints the outcome as text or JSON. run_doctor splits the
 * command line and silences logging; diagnose then runs the settings check, which fills the shared
 * DoctorContext, and walks a table of the other checks. Each row names its prerequisites from that
 * context, and their recorded results decide whether it runs or is recorded as skipped. The
 * finished Diagnosis gives both the report and the exit status.
 */
#include "doctor/doctor.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "common/logging.hpp"
#include "common/text/json_text.hpp"
#include "common/text/strings.hpp"
#include "doctor/local_checks.hpp"
#include "doctor/server_checks.hpp"
#include "doctor/settings_check.hpp"

namespace orx::doctor {
namespace {

using Needs = std::vector<std::string>;

// One row of the check table. needs is called when the row's turn comes, so it sees what earlier
// checks left in the context; it only names prerequisites, and diagnose decides from their results
// whether they block.
struct CheckSpec {
    const char* id;
    Needs (*needs)(const DoctorContext&);
    CheckResult (*run)(DoctorContext&);
};

Needs nothing(const DoctorContext&) {
    return {};
}

Needs command_line(const DoctorContext& context) {
    return context.parsed ? Needs{} : Needs{"settings"};
}

Needs server_known(const DoctorContext& context) {
    return context.server ? Needs{} : Needs{"settings"};
}

// Through a proxy the name is the proxy's to resolve, and the connection is its tunnel.
Needs after_dns(const DoctorContext& context) {
    if (context.server_route().proxied())
        return {"dns", "proxy"};
    return {"dns"};
}

Needs after_tcp(const DoctorContext&) {
    return {"tcp"};
}

Needs link_way(const DoctorContext&) {
    return {"tcp", "tls"};
}

Needs token_inputs(const DoctorContext& context) {
    if (!context.parsed)
        return {"settings"};
    Needs needs;
    // The assignment replaces instead of appending, so two missing keys still give one entry:
    // without token_url and agent_client_id the list is just {"settings"}. The proxy is appended
    // after the loop, where it can no longer be overwritten.
    for (const char* key : {"token", "token_url", "agent_client_id", "agent_client_secret"}) {
        if (context.lacks(key))
            needs = {"settings"};
    }
    if (context.settings.keycloakEnabled)
        needs.push_back("proxy");
    return needs;
}

// The server's HTTP requests: the token, and the way there (through the proxy, or direct).
Needs server_requests(const DoctorContext& context) {
    if (!context.server)
        return {"settings"};
    if (context.server_route().proxied())
        return {"token", "proxy"};
    return {"token", "proxy", "tcp", "tls"};
}

// Order matters: a prerequisite must stand above the checks that name it, because a check with no
// result yet does not block. The proxy therefore stands above tcp and token, and token above auth
// and assets.
constexpr CheckSpec kChecks[] = {
    {"log-folder", nothing, check_log_folder},
    {"engine-executable", command_line, check_engine_executable},
    {"suite-root", command_line, check_suite_root},
    {"proxy", command_line, check_proxy},
    {"dns", server_known, check_dns},
    {"tcp", after_dns, check_tcp},
    {"tls", after_tcp, check_tls},
    {"token", token_inputs, check_token},
    {"auth", server_requests, check_auth},
    {"websocket", link_way, check_websocket},
    {"assets", server_requests, check_assets},
    {"engine-port", command_line, check_engine_port},
};

// Null when the check has no result yet. The pointer goes into the results vector, so it must not
// be used after the next push_back.
const CheckResult* find_result(const Diagnosis& diagnosis, const std::string& id) {
    for (const CheckResult& result : diagnosis.results) {
        if (result.id == id)
            return &result;
    }
    return nullptr;
}

// Turns an exception derived from std::exception into a failed result, so that one broken check
// does not end the diagnosis. The id is set last because both outcomes replace the whole result.
CheckResult run_guarded(const std::string& id, const std::function<CheckResult()>& run) {
    CheckResult result;
    try {
        result = run();
    } catch (const std::exception& e) {
        result = failed(logging::describe_exception(e), "unexpected: --debug shows what led to it");
    }
    result.id = id;
    return result;
}

// Blockers {"dns", "proxy"} give "needs dns, proxy, which did not pass". Filling blocked_by makes
// satisfied() false for this skip, so it spreads: when dns fails, tcp is blocked by dns and tls in
// turn by tcp.
CheckResult skipped(const Needs& blockers) {
    std::string names;
    for (const std::string& id : blockers)
        names += (names.empty() ? "" : ", ") + id;
    return {"", Verdict::Skip, "needs " + names + ", which did not pass", "", blockers};
}

constexpr const char* kHelp =
    "usage: orx-doctor [--json] [AGENT OPTIONS ...]\n"
    "\n"
    "Checks what orx-agent needs, reading the agent's own command line, environment and INI\n"
    "file: the settings, the log folder, the engine executable, the suite root, the proxy, the\n"
    "server's name, TCP and TLS, the token, /ai/auth, the WebSocket upgrade on /ttws (closed\n"
    "again without registering), the asset service and, with --no-start-qrt, the engine's\n"
    "drive port. One line per check, with a hint under each one that did not pass; a check\n"
    "that needs a failed one is skipped. Nothing is registered, downloaded or started.\n"
    "\n"
    "  --json      print one JSON document instead of text\n"
    "  -h, --help  show this help\n"
    "\n"
    "Exit status: 0 when no check failed, 1 otherwise. orx-agent --help lists the agent's\n"
    "options.\n";

}  // namespace

int Diagnosis::exit_status() const {
    const bool any_failed = std::any_of(results.begin(), results.end(),
                                        [](const auto& r) { return r.verdict == Verdict::Fail; });
    return any_failed ? 1 : 0;
}

Diagnosis diagnose(const std::vector<std::string>& agent_args, const EnvLookup& env,
                   const http::ProxySettings& proxy) {
    DoctorContext context;
    context.env = env;
    context.proxy = proxy;
    Diagnosis diagnosis;
    // Runs ahead of the table because the rows' needs functions read the context this check fills.
    diagnosis.results.push_back(
        run_guarded("settings", [&] { return check_settings(agent_args, context); }));
    // The agent's --debug is known only now; this sink takes the place of the silent one that
    // run_doctor installed.
    if (context.parsed && context.settings.debug) {
        logging::redirect_to_sink(std::make_shared<spdlog::sinks::stderr_sink_mt>(),
                                  spdlog::level::debug);
    }
    for (const CheckSpec& spec : kChecks) {
        Needs blockers;
        for (const std::string& need : spec.needs(context)) {
            const CheckResult* before = find_result(diagnosis, need);
            if (before && !before->satisfied())
                blockers.push_back(need);
        }
        if (blockers.empty()) {
            diagnosis.results.push_back(run_guarded(spec.id, [&] { return spec.run(context); }));
        } else {
            diagnosis.results.push_back(skipped(blockers));
            diagnosis.results.back().id = spec.id;
        }
    }
    return diagnosis;
}

std::string text_report(const Diagnosis& diagnosis) {
    std::string text;
    int counts[4] = {0, 0, 0, 0};
    for (const CheckResult& result : diagnosis.results) {
        // The verdict is the index, so the array and the closing line follow the enumeration's
        // order: Pass 0, Warn 1, Fail 2, Skip 3.
        ++counts[static_cast<int>(result.verdict)];
        text += fmt::format("{:<5} {:<18} {}\n", orx::text::to_upper(verdict_name(result.verdict)),
                            result.id, logging::escape_controls(result.detail));
        // The columns before the detail take 5 + 1 + 18 + 1 = 25 places; 24 blanks and one more
        // put the hint right under it.
        if (!result.hint.empty())
            text += fmt::format("{:24} hint: {}\n", "", logging::escape_controls(result.hint));
    }
    text += fmt::format("orx-doctor: {} passed, {} warned, {} failed, {} skipped\n", counts[0],
                        counts[1], counts[2], counts[3]);
    return text;
}

std::string json_report(const Diagnosis& diagnosis) {
    json_text::Json checks = json_text::Json::array();
    for (const CheckResult& result : diagnosis.results) {
        checks.push_back({{"check", result.id},
                          {"verdict", verdict_name(result.verdict)},
                          {"detail", result.detail},
                          {"hint", result.hint},
                          {"blocked_by", result.blocked_by}});
    }
    const json_text::Json document = {{"status", diagnosis.exit_status()}, {"checks", checks}};
    return json_text::debug_form(document) + "\n";
}

int run_doctor(const std::vector<std::string>& args, std::ostream& out) {
    bool json = false;
    bool engine_arguments = false;
    std::vector<std::string> agent_args;
    for (const std::string& arg : args) {
        // From the first "--" on, arguments go to the agent untouched, the "--" included: "--json
        // -- --json" asks for JSON once and passes on {"--", "--json"}.
        engine_arguments = engine_arguments || arg == "--";
        if (!engine_arguments && arg == "--json") {
            json = true;
            continue;
        }
        if (!engine_arguments && (arg == "-h" || arg == "--help")) {
            out << kHelp;
            return 0;
        }
        agent_args.push_back(arg);
    }
    // The code the checks run logs as it does in the agent; the report says what matters.
    logging::redirect_to_sink(std::make_shared<spdlog::sinks::null_sink_mt>(), spdlog::level::off);
    const Diagnosis diagnosis =
        diagnose(agent_args, agent::process_environment(), http::ProxySettings::of_process());
    out << (json ? json_report(diagnosis) : text_report(diagnosis)) << std::flush;
    return diagnosis.exit_status();
}

}  // namespace orx::doctor
