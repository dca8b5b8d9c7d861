#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "asset_manager/client/local_folder_helpers.hpp"

namespace orx::asset_manager {

namespace fs = std::filesystem;

void hide_file_or_dir(const fs::path&) {
    // Names that begin with "." are hidden here by convention; there is no attribute to set.
}

namespace platform {

namespace {

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

}  // namespace

void empty_file_in_place(const fs::path& path) {
    // Not blocking: opening a pipe with no reader must not hang the caller.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0)
        fail("cannot open file for writing", path, errno);
    struct stat info {};
    int error = 0;
    if (::fstat(fd, &info) != 0)
        error = errno;
    else if (!S_ISREG(info.st_mode))
        error = EINVAL;
    else if (::ftruncate(fd, 0) != 0)
        error = errno;
    ::close(fd);
    if (error == EINVAL)
        fail("not a regular file", path, error);
    if (error != 0)
        fail("cannot empty file for writing", path, error);
}

}  // namespace platform

}  // namespace orx::asset_manager
