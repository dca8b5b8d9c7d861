// A stored file sent as an answer's body straight from the disk: opened when the answer is made,
// so the bytes sent are the ones of the file that was found, and never held in memory whole.
//
// Used by one connection at a time; reads name their offsets.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#if defined(_WIN32)
#include <fstream>
#else
#include "common/platform/posix/unique_fd.hpp"
#endif

namespace orx::standin {

class ServedFile {
  public:
    // The regular file at `path`, open for reading; null when it cannot be opened or is not a
    // regular file.
    static std::shared_ptr<const ServedFile> open(const std::filesystem::path& path);
    ~ServedFile();
    ServedFile(const ServedFile&) = delete;
    ServedFile& operator=(const ServedFile&) = delete;

    std::uint64_t size() const { return size_; }  // as it was when opened
    // Reads up to `into.size()` bytes at `offset`; the count read, 0 at the end, -1 on an error.
    long read_at(std::uint64_t offset, std::span<char> into) const;

#if !defined(_WIN32)
    int descriptor() const {
        return fd_.get();
    }  // for the kernel to send from
#endif

  private:
#if defined(_WIN32)
    ServedFile(std::ifstream in, std::uint64_t size) : in_(std::move(in)), size_(size) {}
    mutable std::ifstream in_;
#else
    ServedFile(platform::unique_fd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}
    platform::unique_fd fd_;
#endif
    std::uint64_t size_;
};

}  // namespace orx::standin
