/*
 * Gathers a request body in memory and writes it to a uniquely named file one full piece at a
 * time; the destructor removes the file. finish() must follow the last append before the file is
 * read, since up to a piece less one byte is still held back. size() counts those held bytes too.
 */
#include "standin/server/body_file.hpp"

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_generators.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace orx::standin {

namespace fs = std::filesystem;

std::shared_ptr<BodyFile> BodyFile::create(const fs::path& folder) {
    fs::create_directories(folder);
    // One generator per thread, so that creating files needs no lock.
    static thread_local boost::uuids::random_generator generate;
    // The dot keeps it apart from the folders that a storage holds beside it.
    return std::shared_ptr<BodyFile>(
        new BodyFile(folder / (".receiving-" + boost::uuids::to_string(generate()))));
}

BodyFile::BodyFile(fs::path path) : path_(std::move(path)) {
    out_.open(path_, std::ios::binary | std::ios::trunc);
    if (!out_) {
        throw fs::filesystem_error("cannot create a file for a request body", path_,
                                   std::make_error_code(std::errc::io_error));
    }
    pending_.reserve(kWritePiece);
}

BodyFile::~BodyFile() {
    // Closed first, because Windows does not remove an open file; the error code keeps the
    // destructor from throwing.
    out_.close();
    std::error_code ignored;
    fs::remove(path_, ignored);
}

void BodyFile::append(std::string_view bytes) {
    size_ += bytes.size();
    while (!bytes.empty()) {
        // With 1,048,000 bytes pending, 1,000 new ones are split: 576 fill the piece of 1,048,576,
        // which is written, and 424 wait.
        const size_t take = std::min(bytes.size(), kWritePiece - pending_.size());
        pending_.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        if (pending_.size() == kWritePiece)
            write_pending();
    }
}

void BodyFile::finish() {
    write_pending();
    // Empties the stream's buffer too, so that a reader opening the path by itself finds the last
    // bytes.
    out_.flush();
    if (!out_) {
        throw fs::filesystem_error("cannot write a request body", path_,
                                   std::make_error_code(std::errc::io_error));
    }
}

void BodyFile::write_pending() {
    // A piece this large bypasses the stream's own buffer: one write call.
    out_.write(pending_.data(), static_cast<std::streamsize>(pending_.size()));
    pending_.clear();
    if (!out_) {
        throw fs::filesystem_error("cannot write a request body", path_,
                                   std::make_error_code(std::errc::io_error));
    }
}

}  // namespace orx::standin
