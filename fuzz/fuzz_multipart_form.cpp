// Arbitrary upload requests to the stand-in: the input's first line is the "Content-Type" header,
// the rest the body. The body read from memory and from a file gives the same parts or the same
// refusal, and every part's content is the body's bytes between its headers and the next boundary.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "standin/server/multipart_form.hpp"

namespace {

namespace fs = std::filesystem;
using orx::standin::FormPart;
using orx::standin::MultipartError;

void check(bool condition, int line = __builtin_LINE()) {
    if (!condition) {
        std::fprintf(stderr, "check failed on line %d\n", line);
        std::abort();
    }
}

const fs::path& body_file() {
    static const fs::path file = [] {
        fs::path made =
            fs::temp_directory_path() / ("orx-fuzz-multipart-" + std::to_string(getpid()));
        std::atexit([] { fs::remove(body_file()); });
        return made;
    }();
    return file;
}

template <class Parse>
std::optional<std::vector<FormPart>> parts_of(Parse&& parse) {
    try {
        return parse();
    } catch (const MultipartError&) {
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t line_end = std::min(input.find('\n'), input.size());
    const std::string_view content_type = input.substr(0, line_end);
    const std::string_view body = input.substr(std::min(line_end + 1, input.size()));

    const auto from_memory =
        parts_of([&] { return orx::standin::parse_multipart_form(content_type, body); });
    std::ofstream(body_file(), std::ios::binary | std::ios::trunc) << body;
    const auto from_file =
        parts_of([&] { return orx::standin::parse_multipart_file(content_type, body_file()); });

    check(from_memory.has_value() == from_file.has_value());
    if (!from_memory)
        return 0;
    check(from_memory->size() == from_file->size());
    for (size_t i = 0; i < from_memory->size(); ++i) {
        const FormPart& a = (*from_memory)[i];
        const FormPart& b = (*from_file)[i];
        check(a.name == b.name && a.filename == b.filename && a.content_type == b.content_type);
        const std::string content = a.text();
        check(content == b.text());
        check(body.find(content) != std::string_view::npos);
        check(orx::standin::find_part(*from_memory, a.name) != nullptr);
    }
    return 0;
}
