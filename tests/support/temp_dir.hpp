// A fresh folder below the system's temporary folder for one test, removed with everything in it
// when the object goes. Every test that needs a folder of its own takes one of these.
// Not thread-safe; each test makes its own.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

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

  private:
    std::filesystem::path path_;
};

}  // namespace orx::test
