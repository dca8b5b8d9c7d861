// One file of a version's index: where it lies in the asset folder, where the service stores its
// content, its size and its SHA-1. Built without arguments it holds empty texts and size 0; a
// loaded entry always has all four. A value; not shared between threads while it changes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "utils/records/serializable_object.hpp"

namespace orx::asset_manager {

class IndexEntry : public utils::Record<IndexEntry> {
  public:
    IndexEntry() = default;
    IndexEntry(std::string local_path_, std::string remote_path_, std::int64_t size_,
               std::string checksum_)
        : local_path(std::move(local_path_)),
          remote_path(std::move(remote_path_)),
          size(size_),
          checksum(std::move(checksum_)) {}

    std::string local_path;   // relative to the asset folder, names joined by "/"
    std::string remote_path;  // "{version url}/files/{local path}" of the version that stored it
    std::int64_t size = 0;
    std::string checksum;  // SHA-1, 40 hexadecimal digits (lower case when we write it)

    // Whether a SHA-1 in hexadecimal is this entry's, whatever the case of either's digits.
    bool checksum_is(std::string_view sha1) const;

    // Whether the file (a regular file just found by the folder walk, with its size as the file
    // system reports it, links followed) differs from this entry: by size, else by SHA-1, which
    // is computed only when the sizes agree (a file that changed size meanwhile differs), and
    // compared by checksum_is.
    // Throws std::filesystem::filesystem_error when it must be read and cannot be.
    bool is_modified(const std::filesystem::path& file, std::uintmax_t file_size) const;

    // Sorts by local path, in code-point order.
    bool operator<(const IndexEntry& other) const { return local_path < other.local_path; }
    // "IndexEntry<local path>"
    std::string str() const { return "IndexEntry<" + local_path + ">"; }

    static const utils::CustomSchema<IndexEntry>& schema();
};

}  // namespace orx::asset_manager
