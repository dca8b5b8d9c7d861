// What one check of orx-doctor found: a verdict, what it saw and what to do about it. Plain
// values; the texts never hold a token or a secret.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orx::doctor {

// Warn: works, but needs attention soon. Skip: not run, either because it does not apply to
// these settings (blocked_by empty) or because checks it needs did not pass (blocked_by).
enum class Verdict { Pass, Warn, Fail, Skip };

// "pass", "warn", "fail", "skip".
std::string_view verdict_name(Verdict verdict);

struct CheckResult {
    std::string id;  // "settings", "tls", ...
    Verdict verdict = Verdict::Pass;
    std::string detail;                   // what the check saw
    std::string hint;                     // what to do; empty for a pass
    std::vector<std::string> blocked_by;  // a skip's failed prerequisites

    // Checks that need this one may run.
    bool satisfied() const {
        return verdict == Verdict::Pass || verdict == Verdict::Warn ||
               (verdict == Verdict::Skip && blocked_by.empty());
    }
};

CheckResult passed(std::string detail);
CheckResult warned(std::string detail, std::string hint);
CheckResult failed(std::string detail, std::string hint);
// Not applicable to these settings.
CheckResult not_applicable(std::string detail);

}  // namespace orx::doctor
