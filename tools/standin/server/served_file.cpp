/*
 * Opens one regular file and reads ranges of it: through a stream when `_WIN32` is defined,
 * otherwise through a POSIX descriptor. In both builds open refuses a symbolic link as the last
 * path component and takes the size once, and read_at returns a short count at the end.
 */
#include "standin/server/served_file.hpp"

#if defined(_WIN32)

namespace orx::standin {

std::shared_ptr<const ServedFile> ServedFile::open(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec)))
        return nullptr;
    std::ifstream in(path, std::ios::binary);
    const auto size = std::filesystem::file_size(path, ec);
    if (!in || ec)
        return nullptr;
    return std::shared_ptr<const ServedFile>(new ServedFile(std::move(in), size));
}

ServedFile::~ServedFile() = default;

long ServedFile::read_at(std::uint64_t offset, std::span<char> into) const {
    // A read cut short by the end leaves failbit set, which would make seekg fail on the next
    // call.
    in_.clear();
    if (!in_.seekg(static_cast<std::streamoff>(offset)))
        return -1;
    in_.read(into.data(), static_cast<std::streamsize>(into.size()));
    if (in_.bad())
        return -1;
    return static_cast<long>(in_.gcount());
}

}  // namespace orx::standin

#else

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/platform/posix/unique_fd.hpp"

namespace orx::standin {

std::shared_ptr<const ServedFile> ServedFile::open(const std::filesystem::path& path) {
    platform::unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd)
        return nullptr;
    // Type and size come from the descriptor, so they describe the file opened even if the path is
    // replaced meanwhile.
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return nullptr;
    return std::shared_ptr<const ServedFile>(
        new ServedFile(std::move(fd), static_cast<std::uint64_t>(info.st_size)));
}

ServedFile::~ServedFile() = default;

long ServedFile::read_at(std::uint64_t offset, std::span<char> into) const {
    for (;;) {
        const ssize_t n = ::pread(fd_.get(), into.data(), into.size(), static_cast<off_t>(offset));
        // A signal may interrupt the read before any byte arrives; only that error is retried.
        if (n >= 0 || errno != EINTR)
            return static_cast<long>(n);
    }
}

}  // namespace orx::standin

#endif
