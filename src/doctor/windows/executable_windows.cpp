/*
 * Accepts any regular file as executable; lookup errors count as no.
 */
#include "doctor/executable.hpp"

namespace orx::doctor {

bool is_executable_file(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

}  // namespace orx::doctor
