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

bool is_link(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

void empty_file_in_place(const fs::path& path) {
    // Not blocking: opening a pipe with no reader must not hang the caller. Not following a
    // link: a link at the path (dangling ones too) would lead the write out of its folder.
    constexpr int kFlags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
    int fd = ::open(path.c_str(), kFlags, 0666);
    // ELOOP: the last name is a link. The link itself goes, and a file takes its place.
    for (int attempt = 0; fd < 0 && errno == ELOOP && attempt < 3; ++attempt) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            fail("cannot replace the link", path, errno);
        fd = ::open(path.c_str(), kFlags, 0666);
    }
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
