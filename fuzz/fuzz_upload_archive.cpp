// Arbitrary bytes as an uploaded archive, unpacked by the stand-in's service from memory and from
// a range of a file. Both give the same outcome. An archive that unpacks leaves exactly its files
// in the new folder, each with the size and SHA-1 reported; one that is refused leaves no folder
// and no staging folder behind.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/files/sha1.hpp"
#include "standin/assets/upload_archive.hpp"

namespace {

namespace fs = std::filesystem;
using orx::standin::ArchiveBytes;
using orx::standin::FileRange;
using orx::standin::IllegalArchive;
using orx::standin::UnpackedFile;

void check(bool condition, int line = __builtin_LINE()) {
    if (!condition) {
        std::fprintf(stderr, "check failed on line %d\n", line);
        std::abort();
    }
}

const fs::path& work() {
    static const fs::path dir = [] {
        fs::path made =
            fs::temp_directory_path() / ("orx-fuzz-archive-" + std::to_string(getpid()));
        fs::remove_all(made);
        fs::create_directories(made);
        std::atexit([] { fs::remove_all(work()); });
        return made;
    }();
    return dir;
}

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string sha1_of(const std::string& bytes) {
    orx::Sha1 sha1;
    sha1.update(bytes);
    return sha1.hexdigest();
}

// Neither the folder nor its staging folder beside it.
bool nothing_left(const fs::path& folder) {
    return !fs::exists(folder) &&
           !fs::exists(folder.parent_path() / (".unpacking-" + folder.filename().string()));
}

// "files: path size sha1 ..." or the kind of refusal; checks the folder against what it reports.
std::string unpack(const ArchiveBytes& bytes, const fs::path& folder) {
    std::vector<UnpackedFile> files;
    try {
        files = orx::standin::unpack_archive(bytes, folder);
    } catch (const IllegalArchive&) {
        check(nothing_left(folder));
        return "refused";
    } catch (const fs::filesystem_error&) {
        check(nothing_left(folder));
        return "not written";
    }
    // The last member of a name is the file that stays.
    std::map<std::string, const UnpackedFile*> last;
    for (const auto& file : files)
        last[file.local_path] = &file;
    size_t on_disk = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        check(!entry.is_symlink());
        if (!entry.is_regular_file())
            continue;
        ++on_disk;
        const std::string local = entry.path().lexically_relative(folder).generic_string();
        const auto found = last.find(local);
        check(found != last.end());
        const std::string content = read_file(entry.path());
        check(content.size() == found->second->size && sha1_of(content) == found->second->sha1);
    }
    check(on_disk == last.size());
    std::string outcome = "files:";
    for (const auto& file : files)
        outcome += " " + file.local_path + " " + std::to_string(file.size) + " " + file.sha1;
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const fs::path in_memory = work() / "unpacked-memory";
    const std::string from_memory = unpack(ArchiveBytes(bytes), in_memory);
    fs::remove_all(in_memory);

    // As a large upload leaves it: the archive in the middle of the request body's file.
    const fs::path body = work() / "archive";
    std::ofstream(body, std::ios::binary | std::ios::trunc) << "head" << bytes << "tail";
    const fs::path in_range = work() / "unpacked-range";
    const std::string from_range = unpack(ArchiveBytes(FileRange{body, 4, size}), in_range);
    fs::remove_all(in_range);
    fs::remove(body);
    check(from_memory == from_range);
    return 0;
}
