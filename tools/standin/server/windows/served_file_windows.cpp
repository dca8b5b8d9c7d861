/*
 * Serves reads of an open file through a std::ifstream and reports that a kernel send is not
 * supported, which leaves callers to read_at. The reads share one stream position and error state,
 * so they must not overlap.
 */
#include "standin/server/served_file.hpp"

#include <fstream>

namespace orx::standin {

struct ServedFile::Handle {
    mutable std::ifstream in;
};

ServedFile::ServedFile(std::unique_ptr<Handle> handle, std::uint64_t size)
    : handle_(std::move(handle)), size_(size) {}

// Defined here because destroying the unique_ptr needs the complete Handle, which the header only
// declares.
ServedFile::~ServedFile() = default;

std::shared_ptr<const ServedFile> ServedFile::open(const std::filesystem::path& path) {
    std::error_code ec;
    // symlink_status does not follow a link, so a link to a regular file is refused too.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec)))
        return nullptr;
    std::ifstream in(path, std::ios::binary);
    const auto size = std::filesystem::file_size(path, ec);
    if (!in || ec)
        return nullptr;
    return std::shared_ptr<const ServedFile>(
        new ServedFile(std::make_unique<Handle>(Handle{std::move(in)}), size));
}

long ServedFile::read_at(std::uint64_t offset, std::span<char> into) const {
    std::ifstream& in = handle_->in;
    in.clear();
    if (!in.seekg(static_cast<std::streamoff>(offset)))
        return -1;
    in.read(into.data(), static_cast<std::streamsize>(into.size()));
    // Reaching the end sets failbit but not badbit, so a short read still returns its count.
    if (in.bad())
        return -1;
    return static_cast<long>(in.gcount());
}

// The bytes go by read_at.
ServedFile::Sent ServedFile::send_to(std::intptr_t, std::uint64_t&) const {
    return Sent::NotSupported;
}

// No signal ends a process for a send to a closed connection here.
void prepare_thread_for_file_sends() {}

}  // namespace orx::standin
