// A stored file sent as an answer's body straight from the disk: opened when the answer is made,
// so the bytes sent are the ones of the file that was found, and never held in memory whole.
//
// Not thread-safe in its reads' offsets: each answer has its own, and reads at explicit offsets.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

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
    int descriptor() const { return fd_; }
    // Reads up to `into.size()` bytes at `offset`; the count read, 0 at the end, -1 on an error.
    long read_at(std::uint64_t offset, std::span<char> into) const;

  private:
    ServedFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

    int fd_;
    std::uint64_t size_;
};

}  // namespace orx::standin
