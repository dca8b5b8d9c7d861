// Helpers of folder indexes: the folder walk, SHA-1 checksums of files, and the local and remote
// paths of index entries. Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

namespace orx::asset_manager {

// What an entry is, not following links.
enum class ScanKind {
    Folder,  // a real folder, walked unless the visitor declines
    File,    // a regular file
    Link,    // a symbolic link: to a file, to a folder or to nothing; never entered
    Other,   // a pipe, socket or device
};

// One entry met by scantree.
struct ScanEntry {
    const std::filesystem::path& path;  // the walked folder joined with `relative`
    const std::string& relative;        // the entry's names below the walked folder, joined by "/"
    ScanKind kind;
};

// What the visitor answers: for a folder, whether the walk goes into it; ignored for the rest.
using ScanVisitor = std::function<bool(const ScanEntry&)>;

enum class ScanErrors {
    Fail,  // a folder that cannot be listed fails the walk with the file system's error
    Skip,  // a folder below the walked one that cannot be listed is passed over
};

// The folder walk: the entries of each folder in the order the file system lists them, depth
// first (a real folder is walked at once, before the next entry of its parent). Links to folders
// are never entered; they, links to files, broken links and special files are met as files.
// Throws std::filesystem::filesystem_error when `folder` cannot be listed (and, with
// ScanErrors::Fail, when a folder below it cannot be), or when visit throws that.
void scantree(const std::filesystem::path& folder, const ScanVisitor& visit,
              ScanErrors errors = ScanErrors::Fail);

// SHA-1 of the file's bytes as 40 lowercase hexadecimal digits, read in large pieces. Only a
// regular file (or a link to one) is read. Throws std::filesystem::filesystem_error.
std::string calculate_checksum(const std::filesystem::path& file);

// The same for a file the folder walk has just found to be a regular file of `file_size` bytes
// (its size as the file system reports it): that is not checked again, one system call fewer
// per file. Nothing when the file no longer has that many bytes.
std::optional<std::string> calculate_checksum_of_size(const std::filesystem::path& file,
                                                      std::uintmax_t file_size);

// Calls `chunk` with successive reads of at most chunk_size bytes until a read gives nothing.
// Throws std::ios_base::failure when the stream reports an error.
void read_chunks(std::istream& in, const std::function<void(std::string_view)>& chunk,
                 std::size_t chunk_size = 4096);

// `path` relative to `base` (lexically), with every backslash made "/" on every system.
std::string get_local_path(const std::filesystem::path& path, const std::filesystem::path& base);

// "{version_url}/files/{local_path}": where the service stores a file's content.
std::string get_remote_path(std::string_view local_path, std::string_view version_url);

// Throws std::filesystem::filesystem_error (invalid argument) when the path holds a NUL
// character: the system calls would read it as a shorter path. Every function here that touches
// the file system checks its paths so.
void refuse_nul(const std::filesystem::path& path);

// The one form in which an index's local path names its file, on every system: a backslash
// separates names as "/" does (as on Windows), repeated separators and "." names are dropped,
// ".." cancels the name before it, and the names are joined by "/" ("a\b", "./a//b" and "a/b"
// all give "a/b"). A local path that holds a NUL, is empty, is absolute or has a drive (by
// Windows rules, on every system), or that once normalised names the folder itself or lies
// outside it, names no file: std::filesystem::filesystem_error (invalid argument) is thrown.
std::string normal_local_path(std::string_view local_path);

// The file of an index's local path inside `folder`: the folder joined with
// normal_local_path(local_path), with its errors.
std::filesystem::path local_file_path(const std::filesystem::path& folder,
                                      std::string_view local_path);

}  // namespace orx::asset_manager
