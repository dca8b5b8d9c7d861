// A fresh folder below the system's temporary folder for one test, removed with everything in it
// when the object goes. Every test that needs a folder of its own takes one of these.
// Not thread-safe; each test makes its own.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace orx::test {

class TempDir {
  public:
    // The folder's name begins with `prefix`; the rest is unique.
    explicit TempDir(const std::string& prefix = "orx-test") : path_(make(prefix)) {}

    // A fresh folder that the caller removes (for a fixture that hands its folder on).
    static std::filesystem::path make(const std::string& prefix) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed for " + pattern);
        return pattern;
    }
    ~TempDir() {
        give_back_permissions(path_);
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path of an entry inside the folder.
    std::filesystem::path operator/(const std::filesystem::path& relative) const {
        return path_ / relative;
    }

    // Writes a file below the folder (its folders created), and returns its path.
    std::filesystem::path write(const std::string& relative, std::string_view bytes = "") const {
        auto file = path_ / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out)
            throw std::runtime_error("cannot write " + file.string());
        return file;
    }

    // Creates a folder below the folder, and returns its path.
    std::filesystem::path mkdir(const std::string& relative) const {
        auto folder = path_ / relative;
        std::filesystem::create_directories(folder);
        return folder;
    }

  private:
    // A test may take a folder's permissions away; the removal would stop there.
    static void give_back_permissions(const std::filesystem::path& folder) {
        std::error_code ec;
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
             it.increment(ec)) {
            if (!it->is_symlink() && it->is_directory())
                give_back_permissions(it->path());
        }
    }

    std::filesystem::path path_;
};

}  // namespace orx::test
