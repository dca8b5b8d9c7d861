// orx-doctor's diagnosis: every check in the order the agent meets what it checks, each one
// skipped (naming what it needs) when a check it depends on did not pass, so that one fault
// shows as one failure and not as a cascade. Runs on the calling thread.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "common/http/proxy.hpp"
#include "doctor/check_result.hpp"
#include "doctor/doctor_context.hpp"

namespace orx::doctor {

struct Diagnosis {
    std::vector<CheckResult> results;

    // 0 when no check failed, 1 otherwise.
    int exit_status() const;
};

// Reads the agent's settings from its command line (without the program name), the environment
// and the INI file, and runs the checks. `env` serves the settings, the log variables and the
// proxy variables; the CA bundle (CURL_CA_BUNDLE), the per-user folders and the message limit
// are read from the process's environment by the agent's own functions. `proxy` is the way the
// server's connections go, as the agent finds it. With the agent's --debug, the log lines of the
// code the checks run go to stderr from then on; otherwise they are dropped.
Diagnosis diagnose(const std::vector<std::string>& agent_args, const EnvLookup& env,
                   const http::ProxySettings& proxy);

// One line per check ("PASS  tls  ..."), a hint line under each one that is not a pass, and a
// closing count.
std::string text_report(const Diagnosis& diagnosis);
// One JSON document: {"status": 0|1, "checks": [{"check", "verdict", "detail", "hint",
// "blocked_by"}, ...]}, in check order.
std::string json_report(const Diagnosis& diagnosis);

// The program: "--json" and "-h"/"--help" (before any "--") are its own; every other argument is
// the agent's. Writes the report to `out`; returns the exit status.
int run_doctor(const std::vector<std::string>& args, std::ostream& out);

}  // namespace orx::doctor
