#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <random>
#include <system_error>

#include "common/files/text_file.hpp"
#include "common/platform/posix/unique_fd.hpp"

namespace orx::text_file {

namespace fs = std::filesystem;

namespace {

std::string os_error(int error) {
    return std::generic_category().message(error);
}

void write_all(int fd, std::string_view bytes, const fs::path& path) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw TextFileError(fmt::format("cannot write {}: {}", path.string(), os_error(errno)));
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

// A short name beside the target: a name near the 255-byte limit must still have room for
// its temporary companion. The leading dot keeps it out of listings while it exists.
fs::path temporary_sibling(const fs::path& target) {
    static thread_local std::mt19937 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = target.parent_path() / fmt::format(".orx{:08x}.tmp", random());
        struct stat st {};
        if (::lstat(candidate.c_str(), &st) != 0 && errno == ENOENT)
            return candidate;
    }
    throw TextFileError(fmt::format("no free temporary name beside {}", target.string()));
}

// Several names for one file: the new content goes into that file, or the names would split.
void rewrite_in_place(const fs::path& target, std::string_view bytes) {
    platform::unique_fd fd(::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0)
        throw TextFileError(fmt::format("cannot open {}: {}", target.string(), os_error(errno)));
    write_all(fd.get(), bytes, target);
    if (::fsync(fd.get()) != 0 || fd.close() != 0)
        throw TextFileError(fmt::format("cannot write {}: {}", target.string(), os_error(errno)));
}

void write_and_swap(const fs::path& target, const struct stat* old, std::string_view bytes) {
    const fs::path temp = temporary_sibling(target);
    platform::unique_fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() < 0)
        throw TextFileError(fmt::format("cannot create {}: {}", temp.string(), os_error(errno)));
    try {
        write_all(fd.get(), bytes, temp);
        if (old) {
            // The owner first: a change of owner may clear the set-id bits that the mode sets.
            // Only the superuser may give a file away; others keep their own ownership.
            if (::fchown(fd.get(), old->st_uid, old->st_gid) != 0)
                (void)::fchown(fd.get(), static_cast<uid_t>(-1), old->st_gid);
            if (::fchmod(fd.get(), old->st_mode & 07777) != 0) {
                throw TextFileError(fmt::format("cannot keep the mode of {}: {}", target.string(),
                                                os_error(errno)));
            }
        }
        if (::fsync(fd.get()) != 0 || fd.close() != 0)
            throw TextFileError(fmt::format("cannot write {}: {}", temp.string(), os_error(errno)));
        if (::rename(temp.c_str(), target.c_str()) != 0) {
            throw TextFileError(
                fmt::format("cannot replace {}: {}", target.string(), os_error(errno)));
        }
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
}

}  // namespace

void replace_file(const fs::path& path, std::string_view bytes) {
    if (path.native().find('\0') != std::string::npos)
        throw TextFileError("the path holds a NUL character");
    std::error_code ec;
    fs::path target = path;
    if (fs::is_symlink(fs::symlink_status(path, ec))) {
        target = fs::weakly_canonical(path, ec);
        if (ec)
            throw TextFileError(fmt::format("cannot resolve link {}", path.string()));
    }
    struct stat old {};
    if (::stat(target.c_str(), &old) != 0) {
        if (errno != ENOENT)
            throw TextFileError(
                fmt::format("cannot read {}: {}", target.string(), os_error(errno)));
        write_and_swap(target, nullptr, bytes);
        return;
    }
    if (S_ISDIR(old.st_mode))
        throw TextFileError(fmt::format("{} is a folder", target.string()));
    if (!S_ISREG(old.st_mode))
        throw TextFileError(fmt::format("{} is not a regular file", target.string()));
    // The file keeps its protection: what its owner could not write is not replaced either.
    {
        platform::unique_fd probe(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK));
        if (probe.get() < 0) {
            throw TextFileError(
                fmt::format("cannot write {}: {}", target.string(), os_error(errno)));
        }
    }
    if (old.st_nlink > 1) {
        rewrite_in_place(target, bytes);
    } else {
        write_and_swap(target, &old, bytes);
    }
}

}  // namespace orx::text_file
