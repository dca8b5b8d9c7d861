/*
 * Writes a gzip-compressed tar in one pass, inside the UploadArchive constructor. open_writer
 * connects libarchive to a Sink, add_member streams each file through one shared buffer, and the
 * compressed bytes come back through write_to_sink and close_sink. libarchive reports errors by
 * return code, which fail turns into a filesystem_error. An exception on the way removes the
 * partial file before it leaves the constructor.
 */
#include "asset_manager/client/authoring/upload_archive.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "asset_manager/client/local_folder_helpers.hpp"
#include "asset_manager/common/file_chunks.hpp"
#include "asset_manager/common/index_utils.hpp"

namespace orx::asset_manager {

namespace fs = std::filesystem;

namespace {

// Large enough that reading and compressing are not dominated by calls, small enough to stay
// out of the way of memory.
constexpr std::size_t kChunkSize = 256 * 1024;
// The compressed stream reaches the file in writes of this size.
constexpr int kBlockSize = 64 * 1024;

// Ties the libarchive handle to a unique_ptr, so that an exception thrown halfway still frees it.
struct WriterDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};
using Writer = std::unique_ptr<archive, WriterDeleter>;

struct EntryDeleter {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};
using Entry = std::unique_ptr<archive_entry, EntryDeleter>;

// Reads the error out of the archive handle, so the handle must still be alive. An error number of
// 0 becomes EIO, because an error_code of 0 would mean success.
[[noreturn]] void fail(archive* a, const std::string& what, const fs::path& file) {
    const int error = archive_errno(a);
    const char* text = archive_error_string(a);
    throw fs::filesystem_error(fmt::format("{}: {}", what, text ? text : "unknown error"), file,
                               std::error_code(error ? error : EIO, std::generic_category()));
}

// Where the compressed bytes go: the archive file, through a stream, so that the path is opened
// as the platform opens paths.
struct Sink {
    std::ofstream out;
    fs::path path;
};

// libarchive, a C library, calls this, so a failure goes back as -1 with the error set on the
// archive instead of as an exception; fail later reads that text. On success the whole length is
// reported, since ofstream::write either takes everything or marks the stream as failed.
la_ssize_t write_to_sink(archive* a, void* data, const void* bytes, size_t length) {
    auto* sink = static_cast<Sink*>(data);
    sink->out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(length));
    if (!sink->out) {
        archive_set_error(a, EIO, "cannot write %s", sink->path.string().c_str());
        return -1;
    }
    return static_cast<la_ssize_t>(length);
}

int close_sink(archive* a, void* data) {
    auto* sink = static_cast<Sink*>(data);
    // Closing flushes what the stream still buffers, so a full disk may show only here; hence the
    // check after it.
    sink->out.close();
    if (!sink->out) {
        archive_set_error(a, EIO, "cannot write %s", sink->path.string().c_str());
        return ARCHIVE_FATAL;
    }
    return ARCHIVE_OK;
}

Writer open_writer(Sink& sink, int compression_level) {
    remove_link(sink.path);  // written in the link's place, never through it
    sink.out.open(sink.path, std::ios::binary | std::ios::trunc);
    if (!sink.out) {
        throw fs::filesystem_error("cannot create the upload archive", sink.path,
                                   std::make_error_code(std::errc::io_error));
    }
    Writer writer(archive_write_new());
    if (!writer)
        throw std::bad_alloc();
    // The GNU form stores names as the bytes they are (UTF-8 here) whatever the process's locale,
    // and long names and large sizes too; the gzip stream ends the file (the last block is not
    // padded after it).
    if (archive_write_set_format_gnutar(writer.get()) != ARCHIVE_OK ||
        archive_write_add_filter_gzip(writer.get()) != ARCHIVE_OK ||
        archive_write_set_filter_option(writer.get(), "gzip", "compression-level",
                                        std::to_string(compression_level).c_str()) != ARCHIVE_OK ||
        archive_write_set_bytes_per_block(writer.get(), kBlockSize) != ARCHIVE_OK ||
        archive_write_set_bytes_in_last_block(writer.get(), 1) != ARCHIVE_OK ||
        archive_write_open2(writer.get(), &sink, nullptr, write_to_sink, close_sink, nullptr) !=
            ARCHIVE_OK) {
        fail(writer.get(), "cannot create the upload archive", sink.path);
    }
    return writer;
}

// Keeps the order libarchive needs for an entry: the header, then the content, then the finish.
void add_member(archive* writer, const UploadArchive::Member& member, std::vector<char>& buffer) {
    refuse_nul(member.file);
    if (!fs::is_regular_file(member.file)) {
        throw fs::filesystem_error("cannot archive a file that is not a regular file", member.file,
                                   std::make_error_code(std::errc::invalid_argument));
    }
    // A tar header comes before the content and states its length, so the size is taken first and
    // the bytes read are held against it below.
    const std::uintmax_t size = fs::file_size(member.file);
    // The file clock's epoch depends on the platform; the tar header needs seconds since the Unix
    // epoch.
    const auto modified = std::chrono::file_clock::to_sys(fs::last_write_time(member.file));

    const Entry entry(archive_entry_new());
    if (!entry)
        throw std::bad_alloc();
    archive_entry_copy_pathname(entry.get(), member.name.c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    // Local permissions are not carried over: each member gets 0644, even if the file on disk is
    // executable.
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
    archive_entry_set_mtime(
        entry.get(),
        std::chrono::duration_cast<std::chrono::seconds>(modified.time_since_epoch()).count(), 0);
    // A mere libarchive warning ends the archive too, as anything but ARCHIVE_OK counts as a
    // failure.
    if (archive_write_header(writer, entry.get()) != ARCHIVE_OK)
        fail(writer, fmt::format("cannot add {} to the upload archive", member.name), member.file);

    const std::uintmax_t read = platform::read_file_chunks_of_size(
        member.file, size, buffer.data(), buffer.size(), [&](std::string_view chunk) {
            if (archive_write_data(writer, chunk.data(), chunk.size()) < 0)
                fail(writer, "cannot write the upload archive", member.file);
        });
    // If 1000 bytes were announced and 900 read, libarchive would fill the entry with zeros up to
    // 1000 and it would pass for whole, so the mismatch must throw before the entry is finished.
    if (read != size) {
        throw fs::filesystem_error("the file changed while it was archived", member.file,
                                   std::make_error_code(std::errc::io_error));
    }
    if (archive_write_finish_entry(writer) != ARCHIVE_OK)
        fail(writer, "cannot write the upload archive", member.file);
}

}  // namespace

UploadArchive::UploadArchive(fs::path path, const std::vector<Member>& members,
                             int compression_level)
    : path_(std::move(path)) {
    try {
        // Declared before the writer so that it outlives it: freeing the writer may still call the
        // callbacks, which use this object.
        Sink sink{{}, path_};
        const Writer writer = open_writer(sink, compression_level);
        std::vector<char> buffer(kChunkSize);
        for (const Member& member : members)
            add_member(writer.get(), member, buffer);
        // Closing writes the end of the tar and the last compressed bytes. It is done explicitly
        // because the deleter, which would also close, drops the result.
        if (archive_write_close(writer.get()) != ARCHIVE_OK)
            fail(writer.get(), "cannot finish the upload archive", path_);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the partial file
        // is removed here. The writer and the sink are already destroyed, so the file is no longer
        // open, which Windows requires for a deletion.
        remove();
        throw;
    }
}

UploadArchive::UploadArchive(UploadArchive&& other) noexcept : path_(std::move(other.path_)) {
    // A moved-from path has an unspecified value; without the clear, both objects could remove the
    // same file.
    other.path_.clear();
}

UploadArchive::~UploadArchive() {
    remove();
}

void UploadArchive::remove() noexcept {
    if (path_.empty())
        return;
    // The error_code overload reports a failed deletion here instead of throwing, as the
    // destructor needs. The path is cleared either way, so there is no second attempt.
    std::error_code ignored;
    fs::remove(path_, ignored);
    path_.clear();
}

}  // namespace orx::asset_manager
