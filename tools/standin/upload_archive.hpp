// Unpacking the gzip-compressed tar archives that asset uploads carry, the way the service must:
// only regular files and folders, every member name relative and staying inside the target
// folder. Stateless; safe from any thread.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orx::standin {

// The archive is not a readable tar (gzip-compressed or not), or one of its members is refused:
// an absolute name, a ".." component, a NUL, a link or a special file.
struct IllegalArchive : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Writes every file member into the new folder `folder` (which must not exist; its parent is
// created as needed) and returns the local paths ("/"-joined) of the files written, in archive
// order. The folder appears only when every member passed: until then they go to a staging
// folder beside it, removed on failure. Throws IllegalArchive, or
// std::filesystem::filesystem_error when the folder cannot be written.
std::vector<std::string> unpack_archive(std::string_view bytes,
                                        const std::filesystem::path& folder);

}  // namespace orx::standin
