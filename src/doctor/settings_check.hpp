// The first check: the agent's settings read from its command line, environment and INI file
// exactly as the agent reads them, with every missing setting named at once.
#pragma once

#include <string>
#include <vector>

#include "doctor/check_result.hpp"
#include "doctor/doctor_context.hpp"

namespace orx::doctor {

// Fills the context's settings (as far as they can be read) and judges them. `args` is the
// agent's command line without the program name.
CheckResult check_settings(const std::vector<std::string>& args, DoctorContext& context);

}  // namespace orx::doctor
