#include "asset_manager/client/local_folder_helpers.hpp"

#include <windows.h>

#include <system_error>

namespace orx::asset_manager {

namespace fs = std::filesystem;

static_assert(kFileAttributeHidden == FILE_ATTRIBUTE_HIDDEN);
static_assert(kInvalidFileAttributes == INVALID_FILE_ATTRIBUTES);

void hide_file_or_dir(const fs::path& path) {
    FileAttributeCalls calls;
    calls.get = [](const fs::path& p) {
        return static_cast<std::uint32_t>(GetFileAttributesW(p.c_str()));
    };
    calls.set = [](const fs::path& p, std::uint32_t attributes) {
        return SetFileAttributesW(p.c_str(), static_cast<DWORD>(attributes)) != 0;
    };
    calls.last_error = [] { return static_cast<int>(GetLastError()); };
    hide_file_or_dir_with(path, calls);
}

namespace platform {

bool is_link(const fs::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

namespace {

// Opens the path itself, a reparse point (link or junction) included, never what it leads to.
HANDLE open_no_follow(const fs::path& path) {
    // OPEN_ALWAYS keeps an existing file (and its hidden or system attributes); re-creating it
    // would fail for a hidden file.
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool is_reparse_point(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileInformationByHandle(file, &info) != 0 &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

void empty_file_in_place(const fs::path& path) {
    // A junction or folder link cannot be opened as a file: it goes first.
    if (is_link(path)) {
        std::error_code ec;
        fs::remove(path, ec);
        if (ec)
            throw fs::filesystem_error("cannot replace the link", path, ec);
    }
    HANDLE file = open_no_follow(path);
    // A link at the path: the link itself goes, and a file takes its place.
    for (int attempt = 0; file != INVALID_HANDLE_VALUE && is_reparse_point(file) && attempt < 3;
         ++attempt) {
        CloseHandle(file);
        std::error_code ec;
        fs::remove(path, ec);
        if (ec)
            throw fs::filesystem_error("cannot replace the link", path, ec);
        file = open_no_follow(path);
    }
    if (file == INVALID_HANDLE_VALUE) {
        throw fs::filesystem_error(
            "cannot open file for writing", path,
            std::error_code(static_cast<int>(GetLastError()), std::system_category()));
    }
    DWORD error = 0;
    if (is_reparse_point(file))
        error = ERROR_CANT_ACCESS_FILE;
    else if (GetFileType(file) != FILE_TYPE_DISK)
        error = ERROR_INVALID_PARAMETER;
    else if (!SetEndOfFile(file))  // a new handle stands at position 0
        error = GetLastError();
    CloseHandle(file);
    if (error != 0) {
        throw fs::filesystem_error(
            "cannot empty file for writing", path,
            std::error_code(static_cast<int>(error), std::system_category()));
    }
}

}  // namespace platform

}  // namespace orx::asset_manager
