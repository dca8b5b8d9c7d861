/*
 * Turns JSON requests about local files into JSON results: listing scripts and CSV files with
 * their hashes, fetching, reading, saving and deleting. A request enters through a table from
 * action name to handler; the handler checks the members it needs, turns its path into a native
 * one and only then touches the disk. Failures leave by two routes. A malformed request, or a
 * listed or fetched file that cannot be read, raises an exception, while the actions that take an
 * "arg" object answer most other failures with {"result": "error"}. The handlers share no state,
 * so calls need no particular order.
 */
#include "agent/file_actions/fileActions.hpp"

#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "agent/file_actions/utilities.hpp"
#include "common/async/parallel.hpp"
#include "common/files/file_search.hpp"
#include "common/files/text_file.hpp"
#include "common/logging.hpp"

namespace orx::agent {

namespace fs = std::filesystem;
namespace ps = path_style;
using Json = nlohmann::ordered_json;

namespace {

// The reference returned points into the request, so the request has to outlive it. Testing for an
// object first keeps two causes apart in the message: find on a text or a list would merely report
// the key as missing.
const Json& member(const Json& object, const char* key) {
    if (!object.is_object()) {
        throw FileActionException(
            fmt::format("request member holding \"{}\" is not an object", key));
    }
    auto it = object.find(key);
    if (it == object.end())
        throw FileActionException(fmt::format("missing \"{}\"", key));
    return *it;
}

// get_ref raises the JSON library's own exception on a wrong type; the test before it makes that
// case leave as FileActionException.
const std::string& text_member(const Json& object, const char* key) {
    const Json& value = member(object, key);
    if (!value.is_string())
        throw FileActionException(fmt::format("\"{}\" is not a text", key));
    return value.get_ref<const std::string&>();
}

// The system calls end a path at its first NUL: "x.txt\0.bak" would act on "x.txt". Such a
// path names no file and is refused before it reaches the file system.
bool has_nul(std::string_view path) {
    return path.find('\0') != std::string_view::npos;
}

// For the actions where a bad path raises. The actions with an "arg" object call text_member and
// has_nul separately, because there a NUL gives an error result instead.
const std::string& path_member(const Json& object, const char* key) {
    const std::string& path = text_member(object, key);
    if (has_nul(path))
        throw FileActionException(fmt::format("\"{}\" holds a NUL character", key));
    return path;
}

// status follows links, so a link to a regular file counts as one. With the error code passed in,
// a path whose status cannot be read gives false instead of raising.
bool is_regular_file(const std::string& path, PathStyle style) {
    std::error_code ec;
    return fs::is_regular_file(fs::status(ps::to_fs_path(path, style), ec));
}

// Files only: a folder whose name happens to match the pattern is not a script or data file.
std::vector<std::string> search_files(const std::string& pattern, bool recursive, PathStyle style) {
    std::vector<std::string> files;
    for (auto& path : file_search::search(pattern, recursive, style)) {
        if (is_regular_file(path, style))
            files.push_back(std::move(path));
    }
    return files;
}

std::string read_text(const std::string& path, PathStyle style) {
    return text_file::read_text(ps::to_fs_path(path, style));
}

Json outcome(bool success) {
    return Json{{"result", success ? "success" : "error"}};
}

// A found file's text and hash; nothing for a match that is not a file.
struct ListedFile {
    std::optional<std::string> text;
    int64_t hash = 0;
};

// Reads and hashes every file that `pattern` finds, several at a time: a suite can hold
// thousands of scripts. The first file (in search order) that cannot be read ends the listing
// with its error, as it would when read one by one.
std::vector<std::pair<std::string, ListedFile>> read_found_files(const std::string& pattern,
                                                                 bool recursive, PathStyle style) {
    // The slots are all made before the parallel loop and the vector does not grow during it, so
    // each task writes its own element without a lock, and the results stay in search order
    // whichever read ends first.
    std::vector<std::pair<std::string, ListedFile>> found;
    for (auto& path : file_search::search(pattern, recursive, style))
        found.emplace_back(std::move(path), ListedFile{});
    parallel::for_each_index(found.size(), [&](size_t i) {
        auto& [path, file] = found[i];
        try {
            // The read is tried first and the file type looked up only after a failure, which
            // spares a status call for each file that reads well.
            file.text = read_text(path, style);
        } catch (const text_file::TextFileError&) {
            // A folder, a pipe or a link to nothing that happens to match is not a file to list.
            if (!is_regular_file(path, style))
                return;
            // A regular file that cannot be read must not be dropped silently, so its error ends
            // the listing.
            throw;
        }
        file.hash = Utilities::calculateCRC(*file.text);
    });
    return found;
}

Json listQuillet(const Json& request, PathStyle style) {
    const std::string& folder = path_member(request, "path");
    Json records = Json::array();
    // For folder "/s", the match "/s/a/b.script" is listed with scriptFile "a/b.script": the path
    // relative to the folder, with forward slashes in either path style.
    for (auto& [path, file] : read_found_files(folder + "/**/*.script", true, style)) {
        if (!file.text)
            continue;
        records.push_back(Json{
            {"scriptFile", Utilities::toForwardSlash(ps::relative(path, folder, style), style)},
            {"contents", std::move(*file.text)},
            {"hash", file.hash}});
    }
    return records;
}

// Here "path" is a list of folders. All its items are checked before the first folder is searched,
// so a bad item at the end fails the request before any file is read. The records form one flat
// list in folder order, and csvFile carries the name without its folder.
Json listCsv(const Json& request, PathStyle style) {
    const Json& folders = member(request, "path");
    if (!folders.is_array())
        throw FileActionException("\"path\" is not a list");
    for (const auto& folder : folders) {
        if (!folder.is_string())
            throw FileActionException("\"path\" holds a non-text item");
        if (has_nul(folder.get_ref<const std::string&>()))
            throw FileActionException("\"path\" holds a NUL character");
    }
    Json records = Json::array();
    for (const auto& folder : folders) {
        const auto& text_folder = folder.get_ref<const std::string&>();
        for (auto& [path, file] : read_found_files(text_folder + "/*.csv", false, style)) {
            if (!file.text)
                continue;
            records.push_back(Json{{"csvFile", Utilities::fileNameFromPath(path, style).second},
                                   {"contents", std::move(*file.text)},
                                   {"hash", file.hash}});
        }
    }
    return records;
}

// The path may name several folders to try in turn: "a|b|c/x.txt" looks for a/x.txt, then b/x.txt,
// then c/x.txt, and returns the text of the first one found. When none exists the result is the
// empty list.
Json fetchFile(const Json& request, PathStyle style) {
    const std::string& spec = path_member(request, "path");
    std::vector<std::string> folders;
    size_t start = 0;
    while (true) {
        size_t bar = spec.find('|', start);
        // On the last piece bar is npos, and npos - start is still at least the length left, so
        // substr takes the rest of the text.
        folders.push_back(spec.substr(start, bar - start));
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    // The file name is attached to the last piece alone; splitting it off leaves a plain folder
    // there, like the pieces before it.
    auto [last_folder, name] = Utilities::fileNameFromPath(folders.back(), style);
    folders.back() = last_folder;
    for (const auto& folder : folders) {
        auto found = search_files(std::string(folder).append("/").append(name), false, style);
        if (!found.empty())
            return Json(read_text(found.front(), style));
    }
    return Json::array();
}

// A missing or wrongly typed member raises, while a path with a NUL or a file that cannot be read
// gives an error result.
Json readFile(const Json& request, PathStyle style) {
    const std::string& path = text_member(member(request, "arg"), "path");
    if (has_nul(path))
        return outcome(false);
    try {
        std::string text = read_text(path, style);
        return Json{{"result", "success"}, {"contents", std::move(text)}};
    } catch (const text_file::TextFileError&) {
        return outcome(false);
    }
}

Json saveFile(const Json& request, PathStyle style) {
    const Json& arg = member(request, "arg");
    const std::string& path = text_member(arg, "path");
    const std::string& content = text_member(arg, "content");
    if (has_nul(path))
        return outcome(false);
    std::string folder = ps::split(path, style).head;
    if (folder.empty())
        throw FileActionException("saveFile path has no folder part: " + path);
    std::error_code ec;
    // create_directories returns false when the folder already exists, so success is judged by the
    // error code and not by the return value.
    fs::create_directories(ps::to_fs_path(folder, style), ec);
    if (ec) {
        throw FileActionException(fmt::format("cannot create folder {}: {}", folder, ec.message()));
    }
    try {
        text_file::write_text(ps::to_fs_path(path, style), content, style);
        return outcome(true);
    } catch (const text_file::TextFileError&) {
        return outcome(false);
    }
}

Json delFile(const Json& request, PathStyle style) {
    const std::string& text = text_member(member(request, "arg"), "path");
    if (has_nul(text))
        return outcome(false);
    const fs::path path = ps::to_fs_path(text, style);
    std::error_code ec;
    // fs::remove would also delete an empty folder, so folders are refused first. symlink_status
    // does not follow links: a link to a folder passes this test, and the link is removed, not its
    // target.
    if (fs::is_directory(fs::symlink_status(path, ec)))
        return outcome(false);
    // remove gives false without an error when nothing has that name, so deleting a missing file
    // answers "error".
    bool removed = fs::remove(path, ec);
    return outcome(removed && !ec);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // An empty text is found at every position, so the loop below would not end.
    if (from.empty())
        return text;
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Stepping over the inserted text keeps it from being searched again.
        pos += to.size();
    }
    return text;
}

Json listFiles(const Json& request, PathStyle style) {
    const std::string& folder = text_member(member(request, "arg"), "path");
    if (has_nul(folder))
        return outcome(false);
    try {
        Json entries = Json::array();
        for (auto& path : file_search::search(folder + "/**/*", true, style)) {
            std::string rel = replace_all(path, folder, "");
            for (char& c : rel) {
                if (c == '\\')
                    c = '/';
            }
            size_t first = rel.find_first_not_of("/\\");
            // Cuts the separators at both ends: "/sub/" has first 1 and last 3, so 3 characters
            // from 1 give "sub". A text of separators alone, or an empty one, gives an empty
            // relpath.
            rel = first == std::string::npos
                      ? std::string()
                      : rel.substr(first, rel.find_last_not_of("/\\") - first + 1);
            // The type has to be taken before the next line moves path away. Whatever is not a
            // regular file is reported as "dir".
            const char* type = is_regular_file(path, style) ? "file" : "dir";
            entries.push_back(Json{{"path", std::move(path)}, {"relpath", rel}, {"type", type}});
        }
        // One entry that raises discards the entries gathered so far; the reply is then the error
        // result, not a partial list.
        return entries;
    } catch (const std::exception&) {
        return outcome(false);
    }
}

}  // namespace

ActionTable file_action_table() {
    return ActionTable{
        {"listQuillet", listQuillet}, {"listCsv", listCsv},   {"fetchFile", fetchFile},
        {"readFile", readFile},       {"saveFile", saveFile}, {"delFile", delFile},
        {"listFiles", listFiles},
    };
}

Json run_file_action(const std::string& action, const Json& request, PathStyle style) {
    // Built once, on the first call, which the language makes safe between threads; after that the
    // table is const and is shared by later calls.
    static const ActionTable table = file_action_table();
    return run_action(table, action, request, style);
}

}  // namespace orx::agent
