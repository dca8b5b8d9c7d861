// Whether a file may be started as a program by this user. Stateless; safe from any thread.
#pragma once

#include <filesystem>

namespace orx::doctor {

// POSIX: the user may execute it (an execute permission that applies). Windows: any regular
// file (the engine's launcher is a batch file that cmd runs).
bool is_executable_file(const std::filesystem::path& path);

}  // namespace orx::doctor
