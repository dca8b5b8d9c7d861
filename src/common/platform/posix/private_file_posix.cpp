/*
 * Reads a whole file into memory after checking its type, its permissions and its size, in that
 * order. The checks and the reads share one descriptor, so swapping the path in between changes
 * nothing. Each refusal is thrown as PrivateFileError.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

#include "common/platform/posix/unique_fd.hpp"
#include "common/platform/private_file.hpp"

namespace orx::platform {

// Opened without blocking (a pipe there would hold start-up), then checked on the descriptor:
// what is read is what was checked.
std::string read_private_file(const std::filesystem::path& path, std::size_t max_bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        throw PrivateFileError(fmt::format("cannot open {}: {}", path.string(),
                                           std::generic_category().message(errno)));
    }
    // Owns the descriptor from here on, so the throws below close it.
    const unique_fd file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        throw PrivateFileError(fmt::format("{} is not a regular file", path.string()));
    // Mode 0640 leaves 0040 after the mask and is refused; 0600 leaves 0 and passes.
    if ((info.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        throw PrivateFileError(
            fmt::format("{} can be read by others (mode {:04o}): allow its owner only "
                        "(chmod 600)",
                        path.string(), info.st_mode & 07777));
    }
    if (static_cast<std::size_t>(info.st_size) > max_bytes)
        throw PrivateFileError(fmt::format("{} is larger than {} bytes", path.string(), max_bytes));
    // One byte beyond the limit shows growth after fstat: with a limit of 100, a 101st byte read
    // makes `used` exceed it.
    std::string bytes(max_bytes + 1, '\0');
    std::size_t used = 0;
    while (used < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + used, bytes.size() - used);
        if (got == 0)
            break;
        // A signal interrupted the read before any byte came; it is simply tried again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            throw PrivateFileError(fmt::format("cannot read {}: {}", path.string(),
                                               std::generic_category().message(errno)));
        }
        used += static_cast<std::size_t>(got);
    }
    if (used > max_bytes)
        throw PrivateFileError(fmt::format("{} is larger than {} bytes", path.string(), max_bytes));
    bytes.resize(used);
    return bytes;
}

}  // namespace orx::platform
