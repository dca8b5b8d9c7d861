// Our header comes first: <windows.h> defines two of its constants' names as macros.
#include "asset_manager/client/local_folder_helpers.hpp"

#include <windows.h>

#include <system_error>

namespace orx::asset_manager {

namespace fs = std::filesystem;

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

void empty_file_in_place(const fs::path& path) {
    // OPEN_ALWAYS keeps an existing file (and its hidden or system attributes); re-creating it
    // would fail for a hidden file.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        throw fs::filesystem_error(
            "cannot open file for writing", path,
            std::error_code(static_cast<int>(GetLastError()), std::system_category()));
    }
    DWORD error = 0;
    if (GetFileType(file) != FILE_TYPE_DISK)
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
