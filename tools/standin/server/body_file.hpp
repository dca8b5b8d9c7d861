// A request body received into a file of its own (an upload of a whole asset folder is far too
// large to hold in memory): written while the body arrives, in large pieces, then only read. The
// file goes with the object, on every way out.
//
// Not thread-safe: the server's I/O thread writes it, then hands it to the route handlers, which
// only read it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

namespace orx::standin {

class BodyFile {
  public:
    // A new empty file in `folder` (created as needed). Throws std::filesystem::filesystem_error.
    static std::shared_ptr<BodyFile> create(const std::filesystem::path& folder);
    ~BodyFile();  // removes the file
    BodyFile(const BodyFile&) = delete;
    BodyFile& operator=(const BodyFile&) = delete;

    // Appends bytes; they reach the file in pieces of kWritePiece. Throws
    // std::filesystem::filesystem_error when the file cannot be written.
    void append(std::string_view bytes);
    // Writes what append holds back. Throws as append does.
    void finish();

    const std::filesystem::path& path() const { return path_; }
    std::uint64_t size() const { return size_; }  // bytes appended so far

    static constexpr std::size_t kWritePiece = std::size_t{1} << 20;

  private:
    explicit BodyFile(std::filesystem::path path);
    void write_pending();

    std::filesystem::path path_;
    std::ofstream out_;
    std::string pending_;
    std::uint64_t size_ = 0;
};

}  // namespace orx::standin
