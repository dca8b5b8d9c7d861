/*
 * Opens a regular file for serving and delivers its bytes either by positioned reads or, on Linux,
 * straight from the kernel to a socket. Both ways take the offset from the caller and leave the
 * descriptor's own position alone, so one ServedFile can serve several transfers at once. The size
 * is fixed at opening and decides when a send is complete. Threads that send should first call
 * prepare_thread_for_file_sends().
 */
#include "standin/server/served_file.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/sendfile.h>
#endif

#include "common/platform/posix/unique_fd.hpp"

namespace orx::standin {

struct ServedFile::Handle {
    platform::unique_fd fd;
};

ServedFile::ServedFile(std::unique_ptr<Handle> handle, std::uint64_t size)
    : handle_(std::move(handle)), size_(size) {}

ServedFile::~ServedFile() = default;

// Returns null when the path cannot be opened, is a symbolic link in its last component, or is not
// a regular file. The checks run on the open descriptor, so type and size belong to the very file
// that is served.
std::shared_ptr<const ServedFile> ServedFile::open(const std::filesystem::path& path) {
    platform::unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd)
        return nullptr;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return nullptr;
    return std::shared_ptr<const ServedFile>(new ServedFile(
        std::make_unique<Handle>(Handle{std::move(fd)}), static_cast<std::uint64_t>(info.st_size)));
}

// May return fewer bytes than asked, 0 at the end of the file and -1 on an error; interrupted
// calls are repeated.
long ServedFile::read_at(std::uint64_t offset, std::span<char> into) const {
    for (;;) {
        const ssize_t n =
            ::pread(handle_->fd.get(), into.data(), into.size(), static_cast<off_t>(offset));
        if (n >= 0 || errno != EINTR)
            return static_cast<long>(n);
    }
}

#if defined(__linux__)

// `offset` advances with every accepted piece, so after WouldBlock the caller waits for the socket
// and calls again with the same variable. A 10 MiB file needs at least three calls, of 4, 4 and 2
// MiB.
ServedFile::Sent ServedFile::send_to(std::intptr_t socket, std::uint64_t& offset) const {
    // Large pieces: each call is one trip into the kernel.
    constexpr std::uint64_t kSendPiece = std::uint64_t{4} << 20;
    while (offset < size_) {
        auto position = static_cast<off_t>(offset);
        const auto wanted = std::min<std::uint64_t>(size_ - offset, kSendPiece);
        const ssize_t sent =
            ::sendfile(static_cast<int>(socket), handle_->fd.get(), &position, wanted);
        if (sent > 0) {
            offset += static_cast<std::uint64_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return Sent::WouldBlock;
        return Sent::Failed;  // the peer went, or the file shrank
    }
    return Sent::All;
}

#else

// Leaves `offset` untouched, so the caller can send the same range through read_at.
ServedFile::Sent ServedFile::send_to(std::intptr_t, std::uint64_t&) const {
    return Sent::NotSupported;
}

#endif

// Writing to a socket whose peer has closed raises SIGPIPE, which by default ends the process.
// Blocked, the call fails with EPIPE and send_to returns Failed. The mask covers only the calling
// thread and threads it starts later.
void prepare_thread_for_file_sends() {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
}

}  // namespace orx::standin
