// The archive an asset upload carries: a gzip-compressed tar of files of an asset folder, each
// member named by its local path ("/"-joined) and holding the file's content, streamed from disk
// in pieces. The file exists only while its UploadArchive lives: the object removes it when it
// goes, so no path out of an upload, successful or failed, leaves it behind.
// Not shared between threads.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orx::asset_manager {

// zlib's level for the archive's gzip stream. Level 1 compresses text nearly as well as the
// default level 6 at a fraction of the time, so that an upload is not held up by its archive.
inline constexpr int UPLOAD_COMPRESSION_LEVEL = 1;

class UploadArchive {
  public:
    struct Member {
        std::string name;            // the local path, "/"-joined
        std::filesystem::path file;  // where its content is read from
    };

    // Writes the members to a new archive at `path` (an older file there is replaced). Throws
    // std::filesystem::filesystem_error when a member is not a regular file or cannot be read,
    // when a file changes size while it is read, or when the archive cannot be written;
    // nothing is left at `path` then.
    UploadArchive(std::filesystem::path path, const std::vector<Member>& members,
                  int compression_level = UPLOAD_COMPRESSION_LEVEL);
    ~UploadArchive();
    UploadArchive(UploadArchive&& other) noexcept;
    UploadArchive(const UploadArchive&) = delete;
    UploadArchive& operator=(const UploadArchive&) = delete;
    UploadArchive& operator=(UploadArchive&&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Removes the file now; the destructor does nothing more.
    void remove() noexcept;

  private:
    std::filesystem::path path_;  // empty once removed or moved from
};

}  // namespace orx::asset_manager
