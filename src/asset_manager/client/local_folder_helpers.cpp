/*
 * Implements the folder helpers on top of a few platform calls, with the care for links kept in
 * one place. Paths are checked for NUL first, then links are removed before anything is created or
 * opened.
 */
#include "asset_manager/client/local_folder_helpers.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "asset_manager/common/index_utils.hpp"

namespace orx::asset_manager {

namespace fs = std::filesystem;

void hide_file_or_dir_with(const fs::path& path, const FileAttributeCalls& calls) {
    refuse_nul(path);
    const std::uint32_t attributes = calls.get(path);
    if (attributes == kInvalidFileAttributes) {
        throw std::system_error(calls.last_error(), std::system_category(),
                                "cannot read the attributes of " + path.string());
    }
    // The hidden bit is added to the attributes just read, so the others survive: 0x20 becomes
    // 0x22.
    if (!calls.set(path, attributes | kFileAttributeHidden)) {
        throw std::system_error(calls.last_error(), std::system_category(),
                                "cannot hide " + path.string());
    }
}

std::fstream open_file_for_writing(const fs::path& path, bool is_binary) {
    refuse_nul(path);
    // Must come before the open below, which neither truncates nor creates a file.
    platform::empty_file_in_place(path);
    // In and out without truncation: opening for writing alone would re-create the file, which
    // Windows refuses for a hidden one.
    std::ios::openmode mode = std::ios::in | std::ios::out;
    if (is_binary)
        mode |= std::ios::binary;
    std::fstream stream;
    // Cleared so that an old error is not reported; if the open leaves it at 0, EIO stands in.
    errno = 0;
    stream.open(path, mode);
    if (!stream.is_open()) {
        throw fs::filesystem_error(
            "cannot open file for writing", path,
            std::error_code(errno != 0 ? errno : EIO, std::generic_category()));
    }
    return stream;
}

bool remove_link(const fs::path& path) {
    refuse_nul(path);
    if (!platform::is_link(path))
        return false;
    fs::remove(path);  // the link itself
    return true;
}

void create_folders_inside(const fs::path& folder, const fs::path& relative) {
    refuse_nul(relative);
    fs::path at = folder;
    for (const fs::path& name : relative) {
        // A trailing separator yields an empty name, which adds no folder.
        if (name.empty() || name == ".")
            continue;
        at /= name;
        // Removed first because create_directory accepts a link to an existing folder without
        // error, and later steps would then go through it.
        remove_link(at);
        std::error_code ec;
        fs::create_directory(at, ec);
        if (ec)
            throw fs::filesystem_error("cannot create folder", at, ec);
        // An existing file in the way: create_directory gives no error for it.
        if (!fs::is_directory(fs::symlink_status(at))) {
            throw fs::filesystem_error("cannot create folder", at,
                                       std::make_error_code(std::errc::not_a_directory));
        }
    }
}

bool is_legal_directory_name(std::string_view name) {
    if (name.find_first_of(ILLEGAL_FILENAME_CHARACTERS) != std::string_view::npos)
        return false;
    // The cast matters where char is signed: the UTF-8 byte 0xC3 would be -61 and count as a
    // control character instead of 195.
    if (std::any_of(name.begin(), name.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 32; })) {
        return false;
    }
    if (std::find(RESERVED_FILENAMES.begin(), RESERVED_FILENAMES.end(), name) !=
        RESERVED_FILENAMES.end()) {
        return false;
    }
    // The empty test comes first because back() needs at least one character.
    return name.empty() || (name.back() != ' ' && name.back() != '.');
}

}  // namespace orx::asset_manager
