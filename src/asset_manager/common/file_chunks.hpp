// Reading a regular file from start to end in pieces, for hashing without holding the file.
// The system calls live in posix/ and windows/. Stateless; safe from any thread.
#pragma once

#include <cstddef>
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

}  // namespace orx::asset_manager::platform
