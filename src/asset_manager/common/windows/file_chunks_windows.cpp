/*
 * Hands a file's bytes to a callback piece by piece through a buffer the caller owns. Both public
 * functions open the file with open_for_reading and share the loop in read_all: one reads to the
 * end of a regular file, the other stops just past an expected size and returns the count.
 */
#include <algorithm>
#include <cerrno>
#include <fstream>
#include <limits>
#include <system_error>

#include "asset_manager/common/file_chunks.hpp"

namespace orx::asset_manager::platform {

namespace fs = std::filesystem;

namespace {

void open_for_reading(std::ifstream& in, const fs::path& file) {
    in.rdbuf()->pubsetbuf(nullptr, 0);  // unbuffered: each read goes straight into ours
    // Cleared first, so that a value left by an earlier call is not reported as the reason.
    errno = 0;
    in.open(file, std::ios::binary);
    if (!in) {
        throw fs::filesystem_error(
            "cannot open file", file,
            std::error_code(errno != 0 ? errno : EIO, std::generic_category()));
    }
}

// Reads until the end, or until more than `limit` bytes have come.
std::uintmax_t read_all(std::ifstream& in, const fs::path& file, std::uintmax_t limit, char* buffer,
                        std::size_t size, const std::function<void(std::string_view)>& chunk) {
    std::uintmax_t total = 0;
    while (total <= limit) {
        // Asks for one byte past the limit to notice a longer file: with limit 10 and size 4 the
        // reads ask for 4, 4 and 3 bytes, and a total of 11 means more than 10 were there.
        const auto want =
            static_cast<std::streamsize>(std::min<std::uintmax_t>(size, limit - total + 1));
        in.read(buffer, want);
        const auto got = static_cast<size_t>(in.gcount());
        // A short last read sets failbit as well, so badbit alone counts as an error.
        if (in.bad())
            throw fs::filesystem_error("cannot read file", file,
                                       std::make_error_code(std::errc::io_error));
        if (got > 0) {
            total += got;
            // The view points into the shared buffer, which the next read overwrites.
            chunk(std::string_view(buffer, got));
        }
        if (got == 0 || in.eof())
            break;
    }
    return total;
}

}  // namespace

void read_file_chunks(const fs::path& file, char* buffer, std::size_t size,
                      const std::function<void(std::string_view)>& chunk) {
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    if (ec)
        throw fs::filesystem_error("cannot read file", file, ec);
    if (fs::is_directory(status))
        throw fs::filesystem_error("cannot read file", file,
                                   std::make_error_code(std::errc::is_a_directory));
    if (!fs::is_regular_file(status))
        throw fs::filesystem_error("not a regular file", file,
                                   std::make_error_code(std::errc::invalid_argument));
    std::ifstream in;
    open_for_reading(in, file);
    // With the maximum itself, limit - total + 1 would wrap to 0 on the first pass and nothing
    // would be read.
    read_all(in, file, std::numeric_limits<std::uintmax_t>::max() - 1, buffer, size, chunk);
}

std::uintmax_t read_file_chunks_of_size(const fs::path& file, std::uintmax_t file_size,
                                        char* buffer, std::size_t size,
                                        const std::function<void(std::string_view)>& chunk) {
    std::ifstream in;
    open_for_reading(in, file);
    return read_all(in, file, file_size, buffer, size, chunk);
}

}  // namespace orx::asset_manager::platform
