// A stored file sent as an answer's body straight from the disk: opened when the answer is made,
// so the bytes sent are the ones of the file that was found, and never held in memory whole.
// Where the system can, the kernel hands the bytes from the file to the socket itself.
//
// Used by one connection at a time; reads name their offsets.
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
    // Reads up to `into.size()` bytes at `offset`; the count read, 0 at the end, -1 on an error.
    long read_at(std::uint64_t offset, std::span<char> into) const;

    enum class Sent { All, WouldBlock, Failed, NotSupported };
    // Sends the bytes from `offset` to the end to a non-blocking socket (its native handle) by
    // the kernel, moving `offset` past what went out: All once the end is reached, WouldBlock
    // when the socket takes no more for now, Failed when the peer went or the file shrank,
    // NotSupported where the system has no such send (the bytes then go by read_at).
    Sent send_to(std::intptr_t socket, std::uint64_t& offset) const;

  private:
    struct Handle;  // the open file, as the system holds it
    ServedFile(std::unique_ptr<Handle> handle, std::uint64_t size);

    std::unique_ptr<Handle> handle_;
    std::uint64_t size_;
};

// Sets up the calling thread to send files to peers that may go: a send to a closed connection
// then fails instead of ending the process (a kernel file send cannot be told to leave out the
// signal as a socket send can).
void prepare_thread_for_file_sends();

}  // namespace orx::standin
