/*
 * Builds the checks' results and names their verdicts for the reports; the builders leave the id
 * empty, since the code that runs a check fills it in.
 */
#include "doctor/check_result.hpp"

namespace orx::doctor {

std::string_view verdict_name(Verdict verdict) {
    switch (verdict) {
        case Verdict::Pass:
            return "pass";
        case Verdict::Warn:
            return "warn";
        case Verdict::Fail:
            return "fail";
        case Verdict::Skip:
            return "skip";
    }
    // Reached only by a value outside the enumeration, which so reads as a failure.
    return "fail";
}

CheckResult passed(std::string detail) {
    return {"", Verdict::Pass, std::move(detail), "", {}};
}

CheckResult warned(std::string detail, std::string hint) {
    return {"", Verdict::Warn, std::move(detail), std::move(hint), {}};
}

CheckResult failed(std::string detail, std::string hint) {
    return {"", Verdict::Fail, std::move(detail), std::move(hint), {}};
}

CheckResult not_applicable(std::string detail) {
    return {"", Verdict::Skip, std::move(detail), "", {}};
}

}  // namespace orx::doctor
