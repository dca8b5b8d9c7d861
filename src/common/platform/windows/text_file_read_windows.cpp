/*
 * Reads a whole file as raw bytes, checking what kind of thing the path names before opening it,
 * and reports failures as TextFileError.
 */
#include <fmt/format.h>

#include <cerrno>
#include <fstream>
#include <system_error>

#include "common/files/text_file.hpp"

namespace orx::text_file {

std::string read_bytes(const std::filesystem::path& path) {
    // Only regular files are read, as on POSIX: a device name such as "CON" may never end.
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (std::filesystem::is_directory(status))
        throw TextFileError(fmt::format("cannot read {}: it is a folder", path.string()));
    // A missing file is not regular either, so existence is tested too; it then fails at the open,
    // whose message carries the system's reason.
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        throw TextFileError(fmt::format("cannot read {}: not a regular file", path.string()));
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw TextFileError(fmt::format("cannot open {}: {}", path.string(),
                                        std::generic_category().message(errno)));
    }
    std::string bytes;
    // The size only serves to reserve memory. The read goes on to the end of the file, so a failed
    // or outdated size does not change the result.
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec)
        bytes.reserve(static_cast<size_t>(size));
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad())
        throw TextFileError(fmt::format("cannot read {}", path.string()));
    return bytes;
}

}  // namespace orx::text_file
