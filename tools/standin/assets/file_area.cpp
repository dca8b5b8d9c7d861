/*
 * Answers requests below the file area's prefix from the store's folder. Each request is recorded
 * together with taking a copy of the fault switches, then its path is split into checked names,
 * mapped to a file and sent from memory or from the disk. The mutex guards only the switches and
 * the record, so file reading happens outside it.
 */
#include "standin/assets/file_area.hpp"

#include <span>

#include "common/http/url.hpp"

namespace orx::standin {

namespace fs = std::filesystem;

namespace {

// Files up to this size are sent from memory.
constexpr std::uint64_t kSentFromMemory = std::uint64_t{64} << 10;

HttpResponse not_found() {
    return {404, "application/json", R"({"detail": "Not Found"})", {}, {}, {}, {}};
}

// The decoded names of the path below the prefix; nothing when a name could step out of its
// folder or the path is not a stored file's.
std::optional<std::vector<std::string>> file_names(std::string_view rest) {
    std::vector<std::string> names;
    while (!rest.empty()) {
        // Each round starts at a slash: the remainder cut off below keeps its leading one. A
        // trailing slash thus yields an empty name, which is refused.
        if (rest.front() != '/')
            return std::nullopt;
        rest.remove_prefix(1);
        const size_t slash = rest.find('/');
        // Decoded after splitting, so an encoded slash ends up inside a name and is refused below
        // instead of adding a level.
        std::string name = url::percent_decode(rest.substr(0, slash));
        // The explicit length 3 keeps the NUL in the set; without it the literal would end at the
        // NUL.
        if (name.empty() || name == "." || name == ".." ||
            name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
            return std::nullopt;
        names.push_back(std::move(name));
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    // For example "/A/versions/V/files/sub/x.bin" gives six names; with fewer than five there is
    // no local path after "files".
    if (names.size() < 5 || names[1] != "versions" || names[3] != "files")
        return std::nullopt;
    return names;
}

}  // namespace

FileArea::FileArea(const AssetStore& store) : store_(store) {}

void FileArea::install(StandinServer& server) {
    // The handler captures this, so the area must stay at its address while the route is
    // registered.
    route_ = server.add_route([this](const HttpRequest& request) { return handle(request); });
}

void FileArea::set_faults(const FileFaults& faults) {
    MutexLock lock(mutex_);
    faults_ = faults;
}

std::vector<HttpRequest> FileArea::requests() const {
    MutexLock lock(mutex_);
    return requests_;
}

void FileArea::clear_requests() {
    MutexLock lock(mutex_);
    requests_.clear();
}

std::optional<HttpResponse> FileArea::handle(const HttpRequest& request) {
    const std::string path = request.path();
    const std::string_view prefix = kFileAreaPrefix;
    // The character after the prefix must be a slash, so "/assets2" is declined and not mistaken
    // for this area.
    if (!path.starts_with(prefix) || (path.size() > prefix.size() && path[prefix.size()] != '/'))
        return std::nullopt;
    FileFaults faults;
    {
        MutexLock lock(mutex_);
        // Recorded before any check, so requests answered 404 or 405 are in the record too.
        requests_.push_back(request);
        faults = faults_;
    }
    if (request.method != "GET")
        return HttpResponse{
            405, "application/json", R"({"detail": "Method Not Allowed"})", {}, {}, {}, {}};
    const auto names = file_names(std::string_view(path).substr(prefix.size()));
    if (!names)
        return not_found();
    fs::path file = store_.root();
    std::string local_path;
    for (size_t i = 0; i < names->size(); ++i) {
        file /= (*names)[i];
        // Names 0 to 3 are the asset id, "versions", the version id and "files"; the local path
        // starts at index 4, "sub/x.bin" in the example above.
        if (i > 3)
            local_path += (local_path.empty() ? "" : "/") + (*names)[i];
    }
    std::error_code ec;
    // symlink_status does not follow a link, so a link as the last name answers 404. With the
    // error code a missing file gives 404 as well, not an exception.
    if (!fs::is_regular_file(fs::symlink_status(file, ec)) || local_path == faults.not_found)
        return not_found();
    HttpResponse answer;
    answer.content_type = "application/octet-stream";
    const bool faulty =
        local_path == faults.slow || local_path == faults.dropped || local_path == faults.corrupt;
    const auto opened = ServedFile::open(file);
    if (!opened)
        return not_found();
    // A large file goes from the disk; a small one, and a faulty answer (fault files are small),
    // is read here and sent with its header in one go.
    if (!faulty && opened->size() > kSentFromMemory) {
        answer.file = opened;
        return answer;
    }
    answer.body.resize(opened->size());
    for (std::size_t done = 0; done < answer.body.size();) {
        const long n = opened->read_at(
            done, std::span<char>(answer.body.data() + done, answer.body.size() - done));
        // The size was taken at opening; a file that ends sooner or fails to read is answered 404
        // instead of with a partly filled body.
        if (n <= 0)
            return not_found();
        done += static_cast<std::size_t>(n);
    }
    if (local_path == faults.slow)
        answer.body_pace = faults.slow_pace;
    if (local_path == faults.dropped)
        answer.drop_after = answer.body.size() / 2;
    // XOR with a nonzero value changes the byte whatever it was. An empty body has no byte to
    // change.
    if (local_path == faults.corrupt && !answer.body.empty())
        answer.body[0] = static_cast<char>(answer.body[0] ^ 0x5A);
    return answer;
}

}  // namespace orx::standin
