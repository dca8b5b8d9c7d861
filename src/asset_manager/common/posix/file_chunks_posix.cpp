#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "asset_manager/common/file_chunks.hpp"

namespace orx::asset_manager::platform {

namespace fs = std::filesystem;

namespace {

struct FileDescriptor {
    int fd;
    ~FileDescriptor() { ::close(fd); }
};

[[noreturn]] void fail(const char* what, const fs::path& file, int error) {
    throw fs::filesystem_error(what, file, std::error_code(error, std::generic_category()));
}

}  // namespace

void read_file_chunks(const fs::path& file, char* buffer, std::size_t size,
                      const std::function<void(std::string_view)>& chunk) {
    // One open and one fstat: no separate look at the path first. Not blocking, so that opening
    // a pipe with no writer returns at once (and is then refused).
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        fail("cannot open file", file, errno);
    const FileDescriptor guard{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        fail("cannot read file", file, errno);
    if (S_ISDIR(info.st_mode))
        fail("cannot read file", file, EISDIR);
    if (!S_ISREG(info.st_mode))
        fail("not a regular file", file, EINVAL);
    while (true) {
        const ssize_t got = ::read(fd, buffer, size);
        if (got == 0)
            return;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            fail("cannot read file", file, errno);
        }
        chunk(std::string_view(buffer, static_cast<size_t>(got)));
    }
}

}  // namespace orx::asset_manager::platform
