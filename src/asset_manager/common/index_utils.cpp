#include "asset_manager/common/index_utils.hpp"

#include <algorithm>
#include <memory>
#include <system_error>
#include <type_traits>
#include <vector>

#include "asset_manager/common/file_chunks.hpp"
#include "common/files/path_style.hpp"
#include "common/files/sha1.hpp"

namespace orx::asset_manager {

namespace fs = std::filesystem;
namespace ps = path_style;

void refuse_nul(const fs::path& path) {
    const auto& text = path.native();
    if (text.find(fs::path::value_type{}) != fs::path::string_type::npos) {
        throw fs::filesystem_error("path holds a NUL character",
                                   std::make_error_code(std::errc::invalid_argument));
    }
}

namespace {

// Appends the path's last name as UTF-8, without a copy of the path where the system's paths
// are UTF-8 already: the walk does this for every entry.
void append_name(std::string& out, const fs::path& path) {
#if defined(_WIN32)
    out += ps::from_fs_path(path.filename());
#else
    const std::string& text = path.native();
    out.append(text, text.rfind('/') + 1);
#endif
}

}  // namespace

void scantree(const fs::path& folder, const ScanVisitor& visit, ScanErrors errors) {
    refuse_nul(folder);
    // One open listing per folder on the way down; `relative_size` is the length of that
    // folder's relative path, to which the names of its entries are appended.
    struct Level {
        fs::directory_iterator it;
        size_t relative_size;
    };
    std::vector<Level> stack;
    std::error_code ec;
    stack.push_back({fs::directory_iterator(folder, ec), 0});
    if (ec)
        throw fs::filesystem_error("cannot list folder", folder, ec);

    std::string relative;
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.it == fs::directory_iterator()) {
            stack.pop_back();
            continue;
        }
        const fs::directory_entry& entry = *level.it;
        relative.resize(level.relative_size);
        if (!relative.empty())
            relative.push_back('/');
        append_name(relative, entry.path());
        // The listing's own type, where the file system gives one: no system call per entry.
        const ScanKind kind = entry.is_symlink()        ? ScanKind::Link
                              : entry.is_directory()    ? ScanKind::Folder
                              : entry.is_regular_file() ? ScanKind::File
                                                        : ScanKind::Other;

        fs::directory_iterator child;
        bool enter = visit(ScanEntry{entry.path(), relative, kind}) && kind == ScanKind::Folder;
        if (enter) {
            child = fs::directory_iterator(entry.path(), ec);
            if (ec) {
                if (errors == ScanErrors::Fail)
                    throw fs::filesystem_error("cannot list folder", entry.path(), ec);
                enter = false;
            }
        }
        level.it.increment(ec);
        if (ec) {
            if (errors == ScanErrors::Fail)
                throw fs::filesystem_error("cannot list folder", folder, ec);
            level.it = fs::directory_iterator();
        }
        if (enter)
            stack.push_back({std::move(child), relative.size()});
    }
}

namespace {

// Large reads keep the system calls few on big files; one buffer and one digest per thread keep
// small files from paying for fresh allocations each.
constexpr size_t kChunkSize = 256 * 1024;

// SHA-1 in hexadecimal of what `read` feeds it, in pieces of the thread's buffer.
template <class Read>
std::string sha1_of(Read&& read) {
    thread_local Sha1 digest;
    thread_local std::unique_ptr<char[]> buffer(new char[kChunkSize]);
    digest.reset();
    read(buffer.get(), kChunkSize, [&](std::string_view piece) { digest.update(piece); });
    return digest.hexdigest();
}

}  // namespace

std::string calculate_checksum(const fs::path& file) {
    refuse_nul(file);
    return sha1_of([&](char* buffer, size_t size, const auto& chunk) {
        platform::read_file_chunks(file, buffer, size, chunk);
    });
}

std::optional<std::string> calculate_checksum_of_size(const fs::path& file,
                                                      std::uintmax_t file_size) {
    refuse_nul(file);
    std::uintmax_t read = 0;
    std::string sha1 = sha1_of([&](char* buffer, size_t size, const auto& chunk) {
        read = platform::read_file_chunks_of_size(file, file_size, buffer, size, chunk);
    });
    if (read != file_size)
        return std::nullopt;
    return sha1;
}

void read_chunks(std::istream& in, const std::function<void(std::string_view)>& chunk,
                 std::size_t chunk_size) {
    std::string buffer(chunk_size, '\0');
    while (chunk_size > 0) {
        in.read(buffer.data(), static_cast<std::streamsize>(chunk_size));
        const auto got = static_cast<size_t>(in.gcount());
        if (in.bad())
            throw std::ios_base::failure("cannot read the stream");
        if (got == 0)
            break;
        chunk(std::string_view(buffer.data(), got));
    }
}

std::string get_local_path(const fs::path& path, const fs::path& base) {
    std::string local =
        ps::relative(ps::from_fs_path(path), ps::from_fs_path(base), ps::host_path_style());
    std::replace(local.begin(), local.end(), '\\', '/');
    return local;
}

std::string get_remote_path(std::string_view local_path, std::string_view version_url) {
    std::string remote(version_url);
    remote += "/files/";
    remote += local_path;
    return remote;
}

std::string normal_local_path(std::string_view local_path) {
    // Windows rules on every system: an index must name the same files wherever it is used.
    constexpr auto kStyle = ps::PathStyle::Windows;
    std::string normal = ps::normalize(local_path, kStyle);
    const bool refused = local_path.empty() || local_path.find('\0') != std::string_view::npos ||
                         ps::is_absolute(local_path, kStyle) ||
                         !ps::drive_prefix(local_path, kStyle).empty() || normal == "." ||
                         normal == ".." || normal.starts_with("..\\");
    if (refused) {
        throw fs::filesystem_error(
            "index path names no file inside the folder",
            fs::path(std::string(local_path.substr(0, local_path.find('\0')))),
            std::make_error_code(std::errc::invalid_argument));
    }
    std::replace(normal.begin(), normal.end(), '\\', '/');
    return normal;
}

fs::path local_file_path(const fs::path& folder, std::string_view local_path) {
    return folder / ps::to_fs_path(normal_local_path(local_path), ps::PathStyle::Posix);
}

}  // namespace orx::asset_manager
