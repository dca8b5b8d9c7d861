/*
 * Reads a whole file into memory under a size cap, reporting each failure it detects as
 * PrivateFileError.
 */
#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <system_error>

#include "common/platform/private_file.hpp"

namespace orx::platform {

std::string read_private_file(const std::filesystem::path& path, std::size_t max_bytes) {
    std::error_code ec;
    // With ec passed, a missing file yields false instead of a filesystem exception.
    if (!std::filesystem::is_regular_file(path, ec))
        throw PrivateFileError(fmt::format("{} is not a regular file", path.string()));
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > max_bytes)
        throw PrivateFileError(fmt::format("{} is larger than {} bytes", path.string(), max_bytes));
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw PrivateFileError(fmt::format("cannot open {}", path.string()));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Checked again because the file may have grown since file_size was asked; exactly max_bytes
    // is still accepted.
    if (in.bad() || bytes.size() > max_bytes)
        throw PrivateFileError(fmt::format("cannot read {}", path.string()));
    return bytes;
}

}  // namespace orx::platform
