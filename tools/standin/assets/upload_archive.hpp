// Unpacking the gzip-compressed tar archives that asset uploads carry, the way the service must:
// only regular files and folders, every member name relative and staying inside the target
// folder. Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "standin/server/file_range.hpp"

namespace orx::standin {

// The archive is not a readable tar (gzip-compressed or not), or one of its members is refused:
// an absolute name, a ".." component, a NUL, a link or a special file.
struct IllegalArchive : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The bytes of an uploaded archive: in memory, or a range of a file (as a large upload's body
// leaves it). Refers to them; they must outlive it.
struct ArchiveBytes {
    ArchiveBytes(std::string_view bytes) : memory(bytes) {}    // NOLINT: converts
    ArchiveBytes(const std::string& bytes) : memory(bytes) {}  // NOLINT: converts
    ArchiveBytes(const char* bytes) : memory(bytes) {}         // NOLINT: converts
    explicit ArchiveBytes(FileRange range) : in_file(std::move(range)) {}

    std::string_view memory;
    std::optional<FileRange> in_file;  // when set, the bytes lie there
};

// A file member as written: its local path ("/"-joined), size and SHA-1 (40 lowercase
// hexadecimal digits), taken while it was written.
struct UnpackedFile {
    std::string local_path;
    std::uint64_t size = 0;
    std::string sha1;
};

// Writes every file member into the new folder `folder` (which must not exist; its parent is
// created as needed) and returns the files written, in archive order. The folder appears only
// when every member passed: until then they go to a staging folder beside it, removed on
// failure. Throws IllegalArchive, or std::filesystem::filesystem_error when the folder cannot be
// written or the archive's file cannot be read.
std::vector<UnpackedFile> unpack_archive(const ArchiveBytes& bytes,
                                         const std::filesystem::path& folder);

}  // namespace orx::standin
