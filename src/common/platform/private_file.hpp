// Reading a small file that holds a secret (a token): only a regular file that no one but its
// owner may read is taken, so that the secret need not stand on a command line. Stateless; safe
// from any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace orx::platform {

// The file is missing, not a regular file, larger than asked, unreadable, or (POSIX) readable
// by its group or by others. The message names the path and the mode, never the content.
struct PrivateFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The file's bytes. On POSIX the mode is checked on the opened file itself; on Windows the file's
// access list is not checked (the user's profile folders are private by default there).
std::string read_private_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace orx::platform
