// Bytes that lie in a file: where a large upload's part stays while it is used. A value.
#pragma once

#include <cstdint>
#include <filesystem>

namespace orx::standin {

struct FileRange {
    std::filesystem::path file;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

}  // namespace orx::standin
