// Arbitrary ignore files read and matched on a fixed suite tree (hidden names, links to a file,
// to a folder, to the machine's root and back up, a broken link, a pipe), under both path
// styles, and the tree compared with its own index under those rules. The first byte picks the
// style. Whatever the text, the rules must stay inside the tree, split it into ignored and
// noticed files without overlap, survive a write and read, and keep ignored files out of the
// comparison; anything else must be a named refusal.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "asset_manager/common/ignore_rules.hpp"
#include "asset_manager/common/index.hpp"
#include "asset_manager/common/index_utils.hpp"
#include "common/files/text_file.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orx::asset_manager;

const fs::path& tree() {
    static const fs::path root = [] {
        // One tree per process: replays and fuzzers may run side by side.
        fs::path dir =
            fs::temp_directory_path() / ("orx-fuzz-ignore-tree-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        std::atexit([] { fs::remove_all(tree()); });
        for (const char* file :
             {".DS_Store", ".timestamp", "Results", "main.script", "X.suite/Results/r1.txt",
              "X.suite/Results/deep/r2.txt", "X.suite/code.script", "X.suite/.DS_Store",
              "Y/Results/r3.txt", "Y/.hidden/h.txt", "docs/readme.md", "docs/img/a.png",
              "data[1].csv", "a\\b", ".jir/index.json"}) {
            fs::create_directories((dir / file).parent_path());
            std::ofstream(dir / file) << file;
        }
        fs::create_directory_symlink("docs", dir / "linkdir");
        fs::create_directory_symlink("/", dir / "X.suite/machine");
        fs::create_directory_symlink("..", dir / "Y/up");
        fs::create_symlink("main.script", dir / "linkfile");
        fs::create_symlink("nowhere", dir / "broken");
        ::mkfifo((dir / "Y/pipe").c_str(), 0600);
        return dir;
    }();
    return root;
}

// The tree's regular files, as an index of this version. A name with a backslash stands for no
// entry (an index's backslash separates names): such a file is always an added one.
const Index& tree_index() {
    static const Index index = [] {
        Index built("tree", "/assets/t/versions/1");
        for (const auto& file : detail::_get_all_files(tree())) {
            if (fs::is_symlink(file) ||
                file.lexically_relative(tree()).string().find('\\') != std::string::npos)
                continue;
            const std::string local = get_local_path(file, tree());
            built.entries.emplace_back(local, get_remote_path(local, built.version_url),
                                       static_cast<std::int64_t>(fs::file_size(file)),
                                       calculate_checksum(file));
        }
        return built;
    }();
    return index;
}

bool inside_tree(const fs::path& path) {
    const fs::path relative = path.lexically_relative(tree());
    if (relative.empty())
        return false;
    for (const auto& part : relative) {
        if (part == "..")
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const auto style =
        data[0] & 1 ? orx::path_style::PathStyle::Windows : orx::path_style::PathStyle::Posix;
    std::istringstream file(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    std::optional<IgnoreRules> rules;
    try {
        rules = IgnoreRules::read_jir_ignore(file);
    } catch (const orx::text_file::TextEncodingError&) {
        return 0;
    }
    std::ostringstream written;
    rules->write_jir_ignore(written);
    std::istringstream back(written.str());
    if (!(IgnoreRules::read_jir_ignore(back) == *rules))
        std::abort();

    try {
        const auto ignored = rules->get_ignored_files(tree(), style);
        const auto noticed = rules->get_noticed_files(tree(), style);
        const auto all = detail::_get_all_files(tree());
        for (const auto& path : ignored) {
            if (!inside_tree(path) || noticed.contains(path))
                std::abort();
        }
        for (const auto& path : all) {
            if (!noticed.contains(path) && !ignored.contains(path))
                std::abort();
        }
        if (noticed.size() > all.size())
            std::abort();

        // Every indexed file is there: only what the rules ignore may be missing, and nothing
        // they ignore may be added.
        std::set<std::string> ignored_local;
        for (const auto& path : ignored)
            ignored_local.insert(get_local_path(path, tree()));
        const Changes changes = tree_index().find_changes(tree(), *rules, style);
        if (!changes.modified.empty())
            std::abort();
        for (const auto& added : changes.added) {
            if (ignored_local.contains(added))
                std::abort();
        }
        for (const auto& deleted : changes.deleted) {
            if (!ignored_local.contains(deleted.local_path))
                std::abort();
        }
    } catch (const InvalidPatternError&) {
    }
    return 0;
}
