/*
 * Turns raw file bytes into LF-only UTF-8 text and back into platform text, and swaps a file's
 * content in one step. Reading goes from bytes through validation to newline folding. Writing
 * encodes the text first, then fills a temporary file beside the target and renames it over the
 * target, so a failed write leaves the old content in place.
 */
#include "common/text_file.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <system_error>

#include "common/platform/text_encoding.hpp"
#include "common/utf8.hpp"

namespace orx::text_file {

namespace fs = std::filesystem;

std::string decode_utf8_text(std::string_view bytes) {
    // The byte order mark is dropped at the very start only; substr clamps, so input shorter than
    // three bytes is fine here.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    if (!utf8::is_valid(bytes))
        throw TextEncodingError("file is not valid UTF-8 text");
    // Whole runs between carriage returns are copied at once: CR LF loses its CR, a lone CR
    // becomes LF.
    std::string out;
    // Folding never lengthens the text, so this one allocation is enough.
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const size_t cr = bytes.find('\r');
        if (cr == std::string_view::npos) {
            out.append(bytes);
            break;
        }
        out.append(bytes.substr(0, cr));
        // One LF stands for the CR, and an LF right behind it is then skipped: "a\r\n\rb" becomes
        // "a\n\nb".
        out.push_back('\n');
        bytes.remove_prefix(cr + 1);
        if (!bytes.empty() && bytes.front() == '\n')
            bytes.remove_prefix(1);
    }
    return out;
}

std::string read_text(const fs::path& path) {
    std::string bytes = read_bytes(path);
    try {
        return decode_utf8_text(bytes);
    } catch (const TextEncodingError&) {
        // The decoder sees bytes without a name, so the error is raised again with the path in it.
        throw TextEncodingError(fmt::format("{} is not valid UTF-8 text", path.string()));
    }
}

std::string encode_platform_text(std::string_view utf8, path_style::PathStyle style) {
    std::string text = text_encoding::to_default_encoding(utf8);
    if (style != path_style::PathStyle::Windows)
        return text;
    std::string out;
    // Room for about one line end per 32 bytes; text with shorter lines just makes the string
    // grow.
    out.reserve(text.size() + text.size() / 32);
    for (char c : text) {
        if (c == '\n')
            out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

namespace {

// A name for the new content beside the target, unlikely to meet an existing file.
fs::path temporary_sibling(const fs::path& target) {
    // One generator per thread, so concurrent writers need no lock.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = target;
        candidate += fmt::format(".{:016x}.tmp", random());
        std::error_code ec;
        // symlink_status does not follow links, so a dangling link also counts as a taken name.
        if (!fs::exists(fs::symlink_status(candidate, ec)))
            return candidate;
    }
    throw TextFileError(fmt::format("no free temporary name beside {}", target.string()));
}

}  // namespace

void replace_file(const fs::path& path, std::string_view bytes) {
    std::error_code ec;
    fs::path target = path;
    // Renaming onto a link would replace the link itself, so the file it leads to becomes the
    // target.
    if (fs::is_symlink(fs::symlink_status(path, ec))) {
        target = fs::weakly_canonical(path, ec);
        if (ec)
            throw TextFileError(fmt::format("cannot resolve link {}", path.string()));
    }
    // A missing target sets ec and passes on to be created. The status is kept for the mode copied
    // below.
    auto old_status = fs::status(target, ec);
    if (!ec && fs::is_directory(old_status)) {
        throw TextFileError(fmt::format("{} is a folder", target.string()));
    }
    fs::path temp = temporary_sibling(target);
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) {
            throw TextFileError(fmt::format("cannot create {}: {}", temp.string(),
                                            std::generic_category().message(errno)));
        }
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the buffer, so a late write error shows in the stream state tested next.
        out.close();
        if (!out) {
            fs::remove(temp, ec);
            throw TextFileError(fmt::format("cannot write {}", temp.string()));
        }
    }
    if (fs::exists(old_status)) {
        fs::permissions(temp, old_status.permissions(), ec);  // best effort: keep the mode
    }
    fs::rename(temp, target, ec);
    if (ec) {
        // A separate code keeps the rename's error in ec for the message.
        std::error_code ignored;
        fs::remove(temp, ignored);
        throw TextFileError(fmt::format("cannot replace {}: {}", target.string(), ec.message()));
    }
}

void write_text(const fs::path& path, std::string_view utf8, path_style::PathStyle style) {
    std::string bytes = encode_platform_text(utf8, style);
    replace_file(path, bytes);
}

}  // namespace orx::text_file
