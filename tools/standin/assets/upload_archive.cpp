/*
 * Unpacks an uploaded tar archive in one pass through libarchive, fed from memory or from a range
 * of a file. Each header's name and type are checked before its data is written and hashed.
 * Everything goes to a staging folder that is renamed to the target at the end, so an exception on
 * the way leaves no target folder behind.
 */
#include "standin/assets/upload_archive.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "common/files/sha1.hpp"

namespace orx::standin {
namespace {

namespace fs = std::filesystem;

struct ArchiveDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<archive, ArchiveDeleter>;

// An archive's bytes in a file range, handed to libarchive in large pieces.
struct RangeInput {
    static constexpr size_t kPiece = size_t{1} << 20;

    explicit RangeInput(const FileRange& range_)
        : range(range_), in(range_.file, std::ios::binary), buffer(kPiece) {
        if (!in) {
            throw fs::filesystem_error("cannot read an uploaded archive", range.file,
                                       std::make_error_code(std::errc::io_error));
        }
        // The archive may start in the middle of the file; reading begins at its first byte.
        in.seekg(static_cast<std::streamoff>(range.offset));
    }

    // libarchive's read callback: it returns the number of bytes placed at `block`, 0 at the end
    // and a negative value on an error. The block lies in the input's own buffer and is
    // overwritten by the next call.
    static la_ssize_t read(archive* a, void* self, const void** block) {
        auto& input = *static_cast<RangeInput*>(self);
        // Capped by what is left of the range, so bytes behind the archive are never handed over.
        // A range of 2.5 MiB is read as 1, 1 and 0.5 MiB, and then 0 reports the end.
        const auto want = static_cast<std::streamsize>(
            std::min<std::uint64_t>(input.buffer.size(), input.range.length - input.consumed));
        if (want == 0)
            return 0;
        input.in.read(input.buffer.data(), want);
        const std::streamsize got = input.in.gcount();
        // Bytes were still due here, so reading none means the file is shorter than its range.
        // That is an error, not an end of the archive.
        if (input.in.bad() || got <= 0) {
            archive_set_error(a, EIO, "cannot read the uploaded archive");
            return -1;
        }
        input.consumed += static_cast<std::uint64_t>(got);
        *block = input.buffer.data();
        return got;
    }

    FileRange range;
    std::ifstream in;
    std::vector<char> buffer;
    // Bytes of the range handed over so far; never above range.length, so the unsigned subtraction
    // in read cannot wrap.
    std::uint64_t consumed = 0;
};

// What libarchive says went wrong; it may say nothing (a stream that ends before any header).
std::string error_text(archive* reader) {
    const char* text = archive_error_string(reader);
    return text ? text : "unknown error";
}

// `input` is where a file range is read from; it must outlive the reader.
Reader open_reader(const ArchiveBytes& bytes, std::optional<RangeInput>& input) {
    Reader reader(archive_read_new());
    if (!reader)
        throw IllegalArchive("cannot read archives");
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_filter_none(reader.get());
    archive_read_support_format_tar(reader.get());
    archive_read_support_format_gnutar(reader.get());
    int opened = ARCHIVE_OK;
    if (bytes.in_file) {
        input.emplace(*bytes.in_file);
        // No open or close callback is needed: RangeInput opens the file in its constructor and
        // closes it when destroyed. libarchive keeps the pointer to it, hence the lifetime rule
        // above.
        opened = archive_read_open(reader.get(), &*input, nullptr, &RangeInput::read, nullptr);
    } else {
        opened = archive_read_open_memory(reader.get(), bytes.memory.data(), bytes.memory.size());
    }
    if (opened != ARCHIVE_OK)
        throw IllegalArchive(fmt::format("Not a tar archive: {}", error_text(reader.get())));
    return reader;
}

// The member's name as a local path: relative, no "." or ".." steps, no empty names.
std::string checked_name(const char* raw) {
    if (!raw || !*raw)
        throw IllegalArchive("An archive member has no name");
    std::string name(raw);
    if (name.front() == '/' || name.find('\\') != std::string::npos)
        throw IllegalArchive(fmt::format("Archive member {} is not a relative path", name));
    while (name.starts_with("./"))
        name.erase(0, 2);
    while (!name.empty() && name.back() == '/')
        name.pop_back();
    std::string out;
    size_t start = 0;
    while (start <= name.size()) {
        const size_t end = std::min(name.find('/', start), name.size());
        const std::string part = name.substr(start, end - start);
        // Compared as a whole component, so a name such as "..a" is allowed.
        if (part == "..")
            throw IllegalArchive(fmt::format("Archive member {} leads outside the asset", raw));
        if (!part.empty() && part != ".") {
            if (!out.empty())
                out += '/';
            out += part;
        }
        start = end + 1;
    }
    return out;
}

// Writes the current member's data to `target`, a hole of a sparse member as zeros, taking its
// SHA-1 on the way.
UnpackedFile write_member(archive* reader, const std::string& name, const fs::path& target,
                          Sha1& sha1) {
    fs::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    // One hasher serves all members, so what the previous one left must go first.
    sha1.reset();
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    la_int64_t written_to = 0;
    int status = ARCHIVE_OK;
    while ((status = archive_read_data_block(reader, &block, &size, &offset)) == ARCHIVE_OK) {
        // The hash must match the file as it reads back, so the gap is hashed as well as skipped.
        // With written_to at 100 and a block at 70000, 69900 zeros are hashed in pieces of 65536
        // and 4364.
        if (offset > written_to) {
            // A hole of a sparse member reads back as zeros.
            out.seekp(offset);
            static const std::string zeros(size_t{1} << 16, '\0');
            for (la_int64_t left = offset - written_to; left > 0;) {
                const auto piece = std::min<la_int64_t>(left, zeros.size());
                sha1.update(std::string_view(zeros).substr(0, static_cast<size_t>(piece)));
                left -= piece;
            }
        }
        out.write(static_cast<const char*>(block), static_cast<std::streamsize>(size));
        sha1.update(std::string_view(static_cast<const char*>(block), size));
        written_to = offset + static_cast<la_int64_t>(size);
    }
    // Anything but a regular end refuses the archive, a libarchive warning included.
    if (status != ARCHIVE_EOF)
        throw IllegalArchive(fmt::format("Broken archive: {}", error_text(reader)));
    // Closed before the check so that a failed final flush is noticed. A failed open or write also
    // surfaces here, since the stream does not throw by itself.
    out.close();
    if (!out) {
        throw fs::filesystem_error("cannot write an unpacked file", target,
                                   std::make_error_code(std::errc::io_error));
    }
    return {name, static_cast<std::uint64_t>(written_to), sha1.hexdigest()};
}

}  // namespace

std::vector<UnpackedFile> unpack_archive(const ArchiveBytes& bytes, const fs::path& folder) {
    // One pass over the archive (a second would decompress it all again): members are checked
    // and written into a staging folder beside `folder`, which becomes `folder` only once every
    // member has passed.
    const fs::path staging = folder.parent_path() / (".unpacking-" + folder.filename().string());
    // Removes the staging folder on every exit by exception; clearing the path calls it off. The
    // error code keeps the destructor from throwing while another exception is under way.
    struct Cleanup {
        fs::path staging;
        ~Cleanup() {
            std::error_code ec;
            if (!staging.empty())
                fs::remove_all(staging, ec);
        }
    } cleanup{staging};
    // Clears what an interrupted earlier run may have left, which would otherwise end up in the
    // new folder.
    fs::remove_all(staging);
    fs::create_directories(staging);

    std::vector<UnpackedFile> written;
    // Declared before the reader so that it is destroyed after it.
    std::optional<RangeInput> input;
    Reader reader = open_reader(bytes, input);
    // The index needs every file's SHA-1: taken here, it spares reading the files back.
    Sha1 sha1;
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        const std::string name = checked_name(archive_entry_pathname(entry));
        const auto type = archive_entry_filetype(entry);
        if (type != AE_IFREG && type != AE_IFDIR)
            throw IllegalArchive(fmt::format("Archive member {} is not a file", name));
        // A separate check, because a hard link's entry can carry the type of a regular file.
        if (archive_entry_hardlink(entry) || archive_entry_symlink(entry))
            throw IllegalArchive(fmt::format("Archive member {} is a link", name));
        if (type == AE_IFREG && name.empty())
            throw IllegalArchive("An archive member has no name");
        const fs::path target = staging / fs::path(name);
        if (type == AE_IFDIR) {
            fs::create_directories(target);
            continue;
        }
        // The data has to be taken now: reading the next header moves the archive past it.
        written.push_back(write_member(reader.get(), name, target, sha1));
    }
    if (status != ARCHIVE_EOF)
        throw IllegalArchive(fmt::format("Broken archive: {}", error_text(reader.get())));
    fs::rename(staging, folder);
    // Only after the rename has succeeded; if that throws, the staging folder is still removed.
    cleanup.staging.clear();
    return written;
}

}  // namespace orx::standin
