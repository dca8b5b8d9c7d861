/*
 * Replaces a file's contents by writing them to a temporary file in the same folder and then
 * moving that into place, so a failed write leaves the old contents alone. The target's
 * attributes, read at the start, decide both whether writing is refused and which Windows call
 * does the swap.
 */
#include <windows.h>

#include <fmt/format.h>

#include <fstream>
#include <random>
#include <system_error>

#include "common/files/text_file.hpp"

namespace orx::text_file {

namespace fs = std::filesystem;

namespace {

// Staying in the target's folder normally keeps both names on one volume, which the final swap
// requires. The name is only tested here, not reserved.
fs::path temporary_sibling(const fs::path& target) {
    static thread_local std::mt19937 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = target.parent_path() / fmt::format(".orx{:08x}.tmp", random());
        std::error_code ec;
        // symlink_status does not follow links, so a dangling link also counts as a taken name.
        if (!fs::exists(fs::symlink_status(candidate, ec)))
            return candidate;
    }
    throw TextFileError(fmt::format("no free temporary name beside {}", target.string()));
}

}  // namespace

void replace_file(const fs::path& path, std::string_view bytes) {
    // The Windows calls stop at the first NUL and would act on a shorter path than the one given.
    if (path.native().find(L'\0') != std::wstring::npos)
        throw TextFileError("the path holds a NUL character");
    const fs::path target = path;
    const DWORD attributes = GetFileAttributesW(target.c_str());
    // An existing target goes to ReplaceFileW, which needs one. Otherwise MoveFileExW is used
    // without the replace flag, so it fails if a file has appeared there meanwhile.
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        throw TextFileError(fmt::format("{} is a folder", target.string()));
    // A read-only file stays as it is, as its owner asked.
    if (exists && (attributes & FILE_ATTRIBUTE_READONLY))
        throw TextFileError(fmt::format("cannot write {}: the file is read-only", target.string()));
    const fs::path temp = temporary_sibling(target);
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the buffer, so a full disk may show only now; hence the stream is tested
        // afterwards.
        out.close();
        if (!out) {
            std::error_code ec;
            fs::remove(temp, ec);
            throw TextFileError(fmt::format("cannot write {}", temp.string()));
        }
    }
    // ReplaceFileW keeps the old file's attributes, security and other names.
    const BOOL ok = exists ? ReplaceFileW(target.c_str(), temp.c_str(), nullptr,
                                          REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
                           : MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
    if (!ok) {
        // Taken before the removal, which may overwrite the thread's last error.
        const DWORD error = GetLastError();
        std::error_code ec;
        fs::remove(temp, ec);
        throw TextFileError(fmt::format("cannot replace {}: {}", target.string(),
                                        std::system_category().message(static_cast<int>(error))));
    }
}

}  // namespace orx::text_file
