#include <cerrno>
#include <fstream>
#include <system_error>

#include "asset_manager/common/file_chunks.hpp"

namespace orx::asset_manager::platform {

namespace fs = std::filesystem;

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
    in.rdbuf()->pubsetbuf(nullptr, 0);  // unbuffered: each read goes straight into ours
    errno = 0;
    in.open(file, std::ios::binary);
    if (!in) {
        throw fs::filesystem_error(
            "cannot open file", file,
            std::error_code(errno != 0 ? errno : EIO, std::generic_category()));
    }
    while (true) {
        in.read(buffer, static_cast<std::streamsize>(size));
        const auto got = static_cast<size_t>(in.gcount());
        if (in.bad())
            throw fs::filesystem_error("cannot read file", file,
                                       std::make_error_code(std::errc::io_error));
        if (got > 0)
            chunk(std::string_view(buffer, got));
        if (got == 0 || in.eof())
            return;
    }
}

}  // namespace orx::asset_manager::platform
