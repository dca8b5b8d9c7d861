// The checks on this machine alone: the log folder, the engine executable, the suite root and
// the engine's drive port. Each reads the context and returns its result; safe from one thread.
#pragma once

#include <cstdint>

#include "doctor/check_result.hpp"
#include "doctor/doctor_context.hpp"

namespace orx::doctor {

// Bytes free below which the suite root fails, and below which it warns.
inline constexpr std::uintmax_t kSuiteRootFailBelow = std::uintmax_t{100} << 20;
inline constexpr std::uintmax_t kSuiteRootWarnBelow = std::uintmax_t{1} << 30;

CheckResult check_log_folder(DoctorContext& context);
CheckResult check_engine_executable(DoctorContext& context);
CheckResult check_suite_root(DoctorContext& context);
CheckResult check_engine_port(DoctorContext& context);

}  // namespace orx::doctor
