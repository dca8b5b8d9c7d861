#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

#include "common/files/text_file.hpp"
#include "common/platform/posix/unique_fd.hpp"

namespace orx::text_file {

namespace {

std::string os_error(int error) {
    return std::generic_category().message(error);
}

}  // namespace

// One open, one fstat and reads until the end: listings read thousands of small files. Only
// regular files are read: a pipe would block the reader and a device may never end. Opening
// without blocking keeps a pipe with no writer from holding the open itself.
std::string read_bytes(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (errno == EISDIR)
            throw TextFileError(fmt::format("cannot read {}: it is a folder", path.string()));
        throw TextFileError(fmt::format("cannot open {}: {}", path.string(), os_error(errno)));
    }
    const platform::unique_fd file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        throw TextFileError(fmt::format("cannot read {}: {}", path.string(), os_error(errno)));
    if (S_ISDIR(info.st_mode))
        throw TextFileError(fmt::format("cannot read {}: it is a folder", path.string()));
    if (!S_ISREG(info.st_mode))
        throw TextFileError(fmt::format("cannot read {}: not a regular file", path.string()));
    // The size is a hint: a file that grows or shrinks meanwhile is read to its end all the same.
    std::string bytes;
    bytes.resize(info.st_size > 0 ? size_t(info.st_size) + 1 : 4096);
    size_t used = 0;
    while (true) {
        if (used == bytes.size())
            bytes.resize(bytes.size() * 2);
        const ssize_t got = ::read(fd, bytes.data() + used, bytes.size() - used);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw TextFileError(fmt::format("cannot read {}: {}", path.string(), os_error(errno)));
        }
        used += size_t(got);
    }
    bytes.resize(used);
    return bytes;
}

}  // namespace orx::text_file
