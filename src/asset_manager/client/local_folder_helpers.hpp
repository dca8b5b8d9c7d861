// Small helpers the client uses on asset folders: hiding a file or folder (Windows), opening a
// file to rewrite it in place, and testing a folder name for every supported system.
// Stateless; safe from any thread. The system calls live in posix/ and windows/.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string_view>

namespace orx::asset_manager {

inline constexpr std::string_view ILLEGAL_FILENAME_CHARACTERS = "<>:\"/\\|?*";
inline constexpr std::array<std::string_view, 22> RESERVED_FILENAMES = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",
};
// The values of Windows' FILE_ATTRIBUTE_HIDDEN and INVALID_FILE_ATTRIBUTES (the Windows sources
// check that they agree), under names of our own so that no system header is needed here.
inline constexpr std::uint32_t kFileAttributeHidden = 2;
inline constexpr std::uint32_t kInvalidFileAttributes = 0xFFFFFFFF;

// Windows: adds the hidden attribute to the path's attributes. Elsewhere nothing happens (a
// leading "." hides a name there). Throws std::system_error with the system's error when the
// path does not exist or its attributes cannot be changed (std::filesystem::filesystem_error
// when it holds a NUL).
void hide_file_or_dir(const std::filesystem::path& path);

// The attribute calls that hide_file_or_dir makes on Windows, given as values so that what it
// does with them is the same, and tested, everywhere.
struct FileAttributeCalls {
    // The attributes, or kInvalidFileAttributes.
    std::function<std::uint32_t(const std::filesystem::path&)> get;
    // False on failure.
    std::function<bool(const std::filesystem::path&, std::uint32_t)> set;
    // The system's error code of the last failed call.
    std::function<int()> last_error;
};
void hide_file_or_dir_with(const std::filesystem::path& path, const FileAttributeCalls& calls);

// Opens the file for reading and writing, emptied and at position 0. An existing file is
// rewritten in place, not re-created, so it keeps its attributes (a hidden file stays hidden);
// a missing one is created. A link at the path (symbolic link, or on Windows any reparse point)
// is never written through: the link itself is removed and a file made in its place, so nothing
// outside the folder is touched. A text stream writes the platform's line ends; with is_binary
// the bytes go through unchanged. Only regular files are opened. Throws
// std::filesystem::filesystem_error (a missing parent folder, no permission, a folder, a NUL
// in the path).
std::fstream open_file_for_writing(const std::filesystem::path& path, bool is_binary = false);

// Makes `folder` joined with `relative` a real folder, creating each missing folder on the way
// below `folder`. A link met on the way below `folder` (to a folder, a file or nothing) is
// replaced by a real folder, never entered: what it leads to stays untouched. `folder` itself
// is taken as it is. Throws std::filesystem::filesystem_error (a file in the way, no
// permission).
void create_folders_inside(const std::filesystem::path& folder,
                           const std::filesystem::path& relative);

// Removes the link at `path` itself (never what it leads to) when there is one; true when it
// did. Throws std::filesystem::filesystem_error when the link cannot be removed.
bool remove_link(const std::filesystem::path& path);

// False when the name holds an illegal file name character or a control character, equals a
// reserved device name exactly (case and extension matter), or ends with a space or a point.
// The empty name passes.
bool is_legal_directory_name(std::string_view name);

namespace platform {

// Opens the file for reading and writing, creating it when missing, cuts it to zero length in
// place and closes it again. The last name is opened without following a link
// (O_NOFOLLOW, on Windows FILE_FLAG_OPEN_REPARSE_POINT): a link there is removed and a file
// created in its place. Throws std::filesystem::filesystem_error.
void empty_file_in_place(const std::filesystem::path& path);

// Whether the path's last name is a link (on Windows: any reparse point, junctions included),
// without following it. False when nothing is there.
bool is_link(const std::filesystem::path& path);

}  // namespace platform

}  // namespace orx::asset_manager
