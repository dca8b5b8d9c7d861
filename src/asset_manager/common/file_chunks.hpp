// Reading a regular file from start to end in pieces, for hashing without holding the file.
// The system calls live in posix/ and windows/. Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

namespace orx::asset_manager::platform {

// Reads the file (a regular file, or a link to one) into `buffer`, `size` bytes at the most per
// read, and calls `chunk` with each piece until the end. Anything but a regular file is refused
// before a byte is read: a pipe would block and a device may never end. Throws
// std::filesystem::filesystem_error.
void read_file_chunks(const std::filesystem::path& file, char* buffer, std::size_t size,
                      const std::function<void(std::string_view)>& chunk);

// The same for a file the caller has just found to be a regular file of `file_size` bytes: the
// check is not made again, and reading stops once more than `file_size` bytes have come, so
// that whatever took the file's place meanwhile cannot keep the reader. Gives the number of
// bytes read (file_size + 1 at the most).
std::uintmax_t read_file_chunks_of_size(const std::filesystem::path& file, std::uintmax_t file_size,
                                        char* buffer, std::size_t size,
                                        const std::function<void(std::string_view)>& chunk);

}  // namespace orx::asset_manager::platform
