/*
 * Reads a file through a POSIX descriptor into the caller's buffer and hands each piece to a
 * callback. Both public functions share one read loop: one checks the file's type and reads to the
 * end, the other skips that check, uses the expected size as a limit and returns the number of
 * bytes it met.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

#include "asset_manager/common/file_chunks.hpp"

namespace orx::asset_manager::platform {

namespace fs = std::filesystem;

namespace {

// Closes the descriptor on every way out, also when the callback throws. A copy would close it
// twice.
struct FileDescriptor {
    int fd;
    ~FileDescriptor() { ::close(fd); }
};

[[noreturn]] void fail(const char* what, const fs::path& file, int error) {
    throw fs::filesystem_error(what, file, std::error_code(error, std::generic_category()));
}

int open_for_reading(const fs::path& file) {
    // Not blocking, so that opening a pipe with no writer returns at once.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        fail("cannot open file", file, errno);
    return fd;
}

// Reads until the end, or until more than `limit` bytes have come.
std::uintmax_t read_all(int fd, const fs::path& file, std::uintmax_t limit, char* buffer,
                        std::size_t size, const std::function<void(std::string_view)>& chunk) {
    std::uintmax_t total = 0;
    while (total <= limit) {
        // Asks for up to one byte beyond the limit, so that a file that has grown is noticed
        // without reading all of it: with limit 10 and a large buffer, a 15-byte file stops at
        // total 11, while a 10-byte file ends at 10.
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uintmax_t>(size, limit - total + 1));
        const ssize_t got = ::read(fd, buffer, want);
        if (got == 0)
            break;
        if (got < 0) {
            // A signal interrupted the call before any byte came, so the read is repeated.
            if (errno == EINTR)
                continue;
            fail("cannot read file", file, errno);
        }
        total += static_cast<std::uintmax_t>(got);
        // The view points into the buffer that the next read overwrites, so the callback must use
        // or copy the bytes before it returns.
        chunk(std::string_view(buffer, static_cast<size_t>(got)));
    }
    return total;
}

}  // namespace

void read_file_chunks(const fs::path& file, char* buffer, std::size_t size,
                      const std::function<void(std::string_view)>& chunk) {
    const FileDescriptor guard{open_for_reading(file)};
    struct stat info {};
    // The open descriptor is examined rather than the path, so the file checked is the one read.
    if (::fstat(guard.fd, &info) != 0)
        fail("cannot read file", file, errno);
    if (S_ISDIR(info.st_mode))
        fail("cannot read file", file, EISDIR);
    if (!S_ISREG(info.st_mode))
        fail("not a regular file", file, EINVAL);
    // One less than the maximum, because limit - total + 1 would otherwise wrap to 0 and the first
    // read would ask for nothing.
    read_all(guard.fd, file, std::numeric_limits<std::uintmax_t>::max() - 1, buffer, size, chunk);
}

std::uintmax_t read_file_chunks_of_size(const fs::path& file, std::uintmax_t file_size,
                                        char* buffer, std::size_t size,
                                        const std::function<void(std::string_view)>& chunk) {
    const FileDescriptor guard{open_for_reading(file)};
    return read_all(guard.fd, file, file_size, buffer, size, chunk);
}

}  // namespace orx::asset_manager::platform
