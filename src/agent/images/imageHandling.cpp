// Finds the .png files named in a result's output, packs their contents for the server and
// rewrites the result's texts to use the unique names given to them. sessionLocationSetup should
// run first: it sets the folder where images without a path are looked for and the session name
// that prefixes unique names. imageFileProcess then builds a map from image name to path, unique
// path and base64 contents, and replaceImageFileNamesDict uses that map to change the result in
// place. A counter kept in the object numbers the names. The macro must come before pcre2.h, which
// needs the code unit width to pick its functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "agent/images/imageHandling.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <pcre2.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "common/files/text_file.hpp"
#include "common/logging.hpp"
#include "common/text/base64.hpp"
#include "common/text/python_text.hpp"
#include "common/xmlrpc/text.hpp"

namespace orx::agent {

namespace fs = std::filesystem;
namespace ps = path_style;
using Json = nlohmann::ordered_json;

namespace {

// A compiled pattern in UTF mode with Unicode properties, so that \w and \s know every script.
class Regex {
  public:
    explicit Regex(const char* pattern) {
        std::unique_ptr<pcre2_compile_context, decltype(&pcre2_compile_context_free)> context(
            pcre2_compile_context_create(nullptr), &pcre2_compile_context_free);
        // Makes "." stop at a line feed and nothing else, so a match stays within its line;
        // otherwise the rule would depend on how the PCRE2 library was built.
        pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
        int error = 0;
        PCRE2_SIZE offset = 0;
        // PCRE2_MATCH_INVALID_UTF lets output with broken UTF-8 be searched: the bad bytes match
        // nothing, but names around them are still found. Without it pcre2_match would return an
        // error, which find_all treats as the end of the matches.
        code_.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                                  PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset,
                                  context.get()));
        // The patterns are constants in this code, so a failure to compile is a programming error
        // and raises logic_error.
        if (!code_) {
            PCRE2_UCHAR message[256];
            pcre2_get_error_message(error, message, sizeof message);
            throw std::logic_error(fmt::format("bad pattern {} at {}: {}", pattern, offset,
                                               reinterpret_cast<const char*>(message)));
        }
    }

    struct Match {
        // Both pairs are byte offsets into the searched text, with the end one past the last byte.
        size_t start, end;              // the whole match
        size_t group_start, group_end;  // group 1, or the whole match when there is none
    };

    // Every match from left to right, each search starting where the last match ended.
    std::vector<Match> find_all(std::string_view text) const {
        std::vector<Match> out;
        // The match data is made per call, since pcre2_match writes to it; the compiled pattern is
        // only read, so one static Regex can serve several threads.
        std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
            pcre2_match_data_create_from_pattern(code_.get(), nullptr), &pcre2_match_data_free);
        size_t pos = 0;
        // The end of the text is a valid start too, because a pattern may match the empty text
        // there.
        while (pos <= text.size()) {
            int rc = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(text.data()),
                                 text.size(), pos, 0, data.get(), nullptr);
            if (rc < 0)
                break;  // no match (or a match error): nothing further to find
            const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
            Match m{ov[0], ov[1], ov[0], ov[1]};
            // rc is one more than the highest group that matched, so 1 means that the whole match
            // alone is set.
            if (rc > 1 && ov[2] != PCRE2_UNSET) {
                m.group_start = ov[2];
                m.group_end = ov[3];
            }
            out.push_back(m);
            // An empty match would be found again at the same place, so the search then moves on
            // by one byte.
            pos = ov[1] > ov[0] ? ov[1] : ov[1] + 1;
        }
        return out;
    }

  private:
    // The deleter is given even for the null pointer, as a unique_ptr with a function pointer
    // deleter cannot be default constructed.
    std::unique_ptr<pcre2_code, decltype(&pcre2_code_free)> code_{nullptr, &pcre2_code_free};
};

// Group 1 must begin with a word character and runs to the last ".png" on its line, spaces
// included: "Log my shots/a.png" gives "my shots/a.png".
const Regex& image_in_output() {
    static const Regex re(R"((?:Log|FAILURE|capturescreen|moveto|tracescreen)\s+(\w.*\.png))");
    return re;
}
// Needs a whitespace character on both sides of the name; group 1 leaves them out, and the name
// itself holds none.
const Regex& image_in_text() {
    static const Regex re(R"(\s(\S*\.png)\s)");
    return re;
}
const Regex& whitespace() {
    static const Regex re(R"(\s)");
    return re;
}

// How a failed file operation reads in the log: "[Errno 2] No such file or directory: 'x'".
std::string os_error_text(const std::error_code& ec, const std::string& path) {
    return fmt::format("[Errno {}] {}: {}", ec.value(), ec.message(), python_text::repr(path));
}

// The file's bytes; a failure comes as std::system_error with the errno and the path.
std::string read_image(const std::string& path, ps::PathStyle style) {
    std::error_code ec;
    // An empty path is what findLatestInSessionDirectory returns when it finds nothing. It stays
    // empty here, and the status call below then reports that there is no such file.
    fs::path p = path.empty() ? fs::path() : ps::to_fs_path(path, style);
    auto status = fs::status(p, ec);
    // The error number and path go into the text of the runtime_error, which addImage writes to
    // the log before going on with the next image.
    if (ec)
        throw std::runtime_error(os_error_text(ec, path));
    // Tested separately so that a folder is logged as a folder; the handler below words any failed
    // read as permission denied.
    if (fs::is_directory(status)) {
        throw std::runtime_error(
            os_error_text(std::make_error_code(std::errc::is_a_directory), path));
    }
    try {
        return text_file::read_bytes(p);
    } catch (const text_file::TextFileError&) {
        throw std::runtime_error(
            os_error_text(std::make_error_code(std::errc::permission_denied), path));
    }
}

// Each whitespace character becomes one "%20": "a b.png" gives "a%20b.png". Copying resumes at
// m.end because a Unicode space can take several bytes.
std::string with_escaped_whitespace(std::string_view text) {
    std::string out;
    size_t last = 0;
    for (const auto& m : whitespace().find_all(text)) {
        out.append(text.substr(last, m.start - last));
        out += "%20";
        last = m.end;
    }
    out.append(text.substr(last));
    return out;
}

// from must not be empty, or the loop would find it at the same place for ever. The callers pass
// names that end in ".png". Only the original text is searched, so inserted text is not replaced
// again.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    size_t last = 0;
    size_t pos;
    while ((pos = text.find(from, last)) != std::string_view::npos) {
        out.append(text.substr(last, pos - last));
        out.append(to);
        last = pos + from.size();
    }
    out.append(text.substr(last));
    return out;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The first replacement recorded for a name wins. Pairs keep their order of arrival, which is the
// order in which the replacements are later applied.
void add_pair(Pairs& pairs, const std::string& from, const std::string& to) {
    for (const auto& p : pairs) {
        if (p.first == from)
            return;
    }
    pairs.emplace_back(from, to);
}

}  // namespace

ImageHandling::ImageHandling(Clock clock, ps::PathStyle style)
    : clock_(std::move(clock)), style_(style) {}

std::string ImageHandling::local_time_stamp() const {
    using namespace std::chrono;
    auto now = clock_();
    // floor rounds towards the past, so the remaining microseconds are not negative even for a
    // time before the epoch. They are padded to six digits: 42 becomes "000042", which makes the
    // stamp 20 digits long.
    auto secs = floor<seconds>(now);
    auto micros = duration_cast<microseconds>(now - secs).count();
    std::tm local = fmt::localtime(system_clock::to_time_t(secs));
    return fmt::format("{:%Y%m%d%H%M%S}{:06d}", local, micros);
}

// Acts on a StartSession request that has an "arg" and leaves the state alone for other requests.
// A non-text "arg" raises before either member is changed.
void ImageHandling::sessionLocationSetup(const Json& request) {
    if (!request.is_object())
        return;
    auto cmd = request.find("cmd");
    auto arg = request.find("arg");
    if (cmd == request.end() || *cmd != "StartSession" || arg == request.end())
        return;
    if (!arg->is_string()) {
        throw std::invalid_argument("StartSession \"arg\" is not a text: " +
                                    python_text::repr(*arg));
    }
    const auto& folder = arg->get_ref<const std::string&>();
    // The folder's own name, also when the path ends with a separator.
    std::string name = ps::split(folder, style_).tail;
    if (name.empty())
        name = ps::split(ps::split(folder, style_).head, style_).tail;
    sessionDirectory = folder;
    // The folder "/runs/login/" gives "login_" and the time stamp, so two sessions on the same
    // folder get different names. uniqId is not reset, so image numbers run on from one session to
    // the next.
    uniqueSessionName = fmt::format("{}_{}", name, local_time_stamp());
    LOG_DEBUG(logging::root(),
              "sessionLocationSetup(data={0}):sessionDirectory={1}, uniqueSessionname={2}",
              python_text::repr(request), sessionDirectory, uniqueSessionName);
}

// Gives the folder part of the text at Result.LogFile. If Result is not a map, or LogFile is
// absent, not a text or without a folder, the answer is empty, which sends imagePath to the
// session directory instead.
std::string ImageHandling::logDirectoryOf(const xmlrpc::Value& resultMap) const {
    auto log = logging::root();
    std::string logDirectory;
    const xmlrpc::Value* result = resultMap.find("Result");
    const xmlrpc::Value* logFile = result ? result->find("LogFile") : nullptr;
    if (result && !result->is<xmlrpc::Struct>()) {
        LOG_INFO(log, "Error updating log path {0}",
                 fmt::format("'Result' is not a map: {}", xmlrpc::repr(*result)));
    } else if (logFile) {
        LOG_DEBUG(log, "imageFileProcess(resultDict[\"Result\"][\"LogFile\"]={0})",
                  xmlrpc::str(*logFile));
        if (const auto* text = logFile->get_if<std::string>()) {
            auto [folder, file] = ps::split(*text, style_);
            logDirectory = folder;
            LOG_INFO(log, "Using log directory {0}, {1}", folder, file);
        } else {
            LOG_INFO(log, "Error updating log path {0}",
                     fmt::format("expected a path text, not {}", xmlrpc::repr(*logFile)));
        }
    } else {
        LOG_INFO(log, "Using existing log path \"{0}\"", logDirectory);
        LOG_DEBUG(log, "imageFileProcess(resultDict={0})", xmlrpc::repr(resultMap));
    }
    return logDirectory;
}

// Called for names without a folder. With a log directory "/r/1", "a.png" becomes "/r/1/a.png"
// without a check that the file exists; a wrong path shows up when addImage reads it.
std::string ImageHandling::imagePath(const std::string& original, const std::string& tail,
                                     const std::string& logDirectory) {
    auto log = logging::root();
    try {
        if (logDirectory.empty()) {
            std::string path = findLatestInSessionDirectory(tail);
            LOG_DEBUG(log, "using latest file in suite {0}", path);
            return path;
        }
        LOG_DEBUG(log, "Using discovered log directory \"{0}\" on image file \"{1}\"", logDirectory,
                  tail);
        return ps::join(logDirectory, tail, style_);
    } catch (const std::exception& e) {
        LOG_INFO(log, "Error constructing full path {0}", e.what());
        return original;
    }
}

// A file that cannot be read is logged and left out of the map, so one bad image does not cost the
// others. Entries are keyed by bare name, so a later image of the same name replaces the earlier
// one.
void ImageHandling::addImage(Json& images, const std::string& tail, const std::string& path) {
    auto log = logging::root();
    LOG_INFO(log, "Encoding image {0}", tail);
    try {
        // Reading comes before naming, so a file that cannot be read does not use up a number.
        std::string contents = base64::encode(read_image(path, style_));
        std::string uniquePath = constructUniquePathName(path);
        LOG_DEBUG(log, "image info to server: name={0}, fullpath={1}, uniquePath={2}", tail, path,
                  uniquePath);
        images[tail] = Json{{"fullpath", path},
                            {"uniquePath", std::move(uniquePath)},
                            {"contents", std::move(contents)}};
    } catch (const std::exception& e) {
        LOG_INFO(log, "Error encoding images {0}", e.what());
    }
}

// Standard exceptions end the work but not the caller's: they are logged, and the images gathered
// up to then are returned. An absent or non-text "Output" gives an empty map.
Json ImageHandling::imageFileProcess(const xmlrpc::Value& resultMap) {
    auto log = logging::root();
    Json images = Json::object();
    try {
        const std::string logDirectory = logDirectoryOf(resultMap);
        const xmlrpc::Value* output = resultMap.find("Output");
        if (!output)
            return images;
        const auto* text = output->get_if<std::string>();
        if (!text) {
            LOG_INFO(log, "returned value of {0} is not iterable", xmlrpc::str(*output));
            return images;
        }
        for (const auto& m : image_in_output().find_all(*text)) {
            std::string original = text->substr(m.group_start, m.group_end - m.group_start);
            auto [head, tail] = ps::split(original, style_);
            LOG_DEBUG(log,
                      "processing image original=\"{0}\" head=\"{1}\" tail=\"{2}\" "
                      "logDirectory=\"{3}\"",
                      original, head, tail, logDirectory);
            // A name that carries a folder is used as it stands; a bare one is located by
            // imagePath.
            const std::string path =
                head.empty() ? imagePath(original, tail, logDirectory) : original;
            addImage(images, tail, path);
        }
    } catch (const std::exception& e) {
        LOG_INFO(log, "imageFileProcess() exception {0}", e.what());
    }
    return images;
}

// Looks below the session's "Results" folder for files with exactly this name and returns the path
// of the newest, or an empty text when there is none.
std::string ImageHandling::findLatestInSessionDirectory(const std::string& fileName) {
    using namespace std::chrono;
    const std::string top = ps::join(sessionDirectory, "Results", style_);
    std::string best;
    auto best_time = system_clock::time_point{};  // files from before 1970 never win

    // Top-down like a directory walk: a folder's files before anything in its subfolders, and
    // links to folders not entered (they could lead back up).
    std::vector<std::string> pending{top};
    while (!pending.empty()) {
        std::string dir = std::move(pending.back());
        pending.pop_back();
        std::error_code ec;
        fs::directory_iterator it(ps::to_fs_path(dir, style_), ec);
        // A folder that cannot be opened, a missing "Results" included, is passed over and the
        // walk goes on.
        if (ec)
            continue;
        std::vector<std::string> subdirs;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec)
                break;
            // Errors on a single entry go to their own code, because ec ends the walk of the whole
            // folder.
            std::error_code ec2;
            std::string name = ps::from_fs_path(it->path().filename());
            // is_directory follows links, so a link to a folder gets here too and is then kept off
            // the stack. In both cases the entry is done with: a folder bearing the image's name
            // is not a candidate.
            if (it->is_directory(ec2)) {
                if (!it->is_symlink(ec2))
                    subdirs.push_back(ps::join(dir, name, style_));
                continue;
            }
            if (name != fileName)
                continue;
            auto mtime = fs::last_write_time(it->path(), ec2);
            if (ec2)
                continue;
            // File times have their own clock, so they are converted before being compared with
            // best_time.
            auto time = file_clock::to_sys(mtime);
            // Strictly later, so among equal times the first file met stays.
            if (time > best_time) {
                best_time = time;
                best = ps::join(dir, name, style_);
            }
        }
        // Walked in listing order: the stack takes them reversed.
        for (auto s = subdirs.rbegin(); s != subdirs.rend(); ++s)
            pending.push_back(std::move(*s));
    }
    return best;
}

// With the session name "login_1" and uniqId 3, "/r/a.png" becomes "login_1/a_3.png", and the next
// image gets 4. The number keeps images with the same name from different folders apart.
std::string ImageHandling::constructUniquePathName(const std::string& imagePath) {
    std::string relPath = ps::split(imagePath, style_).tail;
    std::string path =
        uniqueSessionName.empty() ? relPath : ps::join(uniqueSessionName, relPath, style_);
    // Joining in Windows style puts in backslashes; the server is given forward slashes in either
    // style.
    for (char& c : path) {
        if (c == '\\')
            c = '/';
    }
    std::string suffix = fmt::format("_{}", uniqId);
    size_t ext = path.rfind(".png");
    if (ext == std::string::npos) {
        path += suffix;
    } else {
        path.insert(ext, suffix);
    }
    LOG_DEBUG(logging::root(),
              "constructUniquePathName({0}):{1} uniqueSessionName={2}, relPath={3}", imagePath,
              path, uniqueSessionName, relPath);
    ++uniqId;
    return path;
}

// Nested maps are handled by recursion with pair lists of their own; values that are neither maps
// nor texts stay as they are. Within one map the lists grow from member to member, so a pair found
// in one text also applies to the texts after it.
void ImageHandling::replaceImageFileNamesDict(const Json& imageMap, xmlrpc::Value& map) {
    auto* members = map.get_if<xmlrpc::Struct>();
    if (!members)
        return;
    Pairs fullToShort;
    Pairs shortToUnique;
    for (auto& [key, value] : *members) {
        if (value.is<xmlrpc::Struct>()) {
            replaceImageFileNamesDict(imageMap, value);
            continue;
        }
        auto* text = value.get_if<std::string>();
        if (!text)
            continue;
        for (const auto& m : image_in_text().find_all(*text)) {
            std::string name = text->substr(m.group_start, m.group_end - m.group_start);
            auto [head, tail] = ps::split(name, style_);
            if (!head.empty())
                add_pair(fullToShort, name, tail);
            // A name without a usable entry, such as an image that addImage could not read, gets
            // no unique name but is still shortened.
            auto entry = imageMap.is_object() ? imageMap.find(tail) : imageMap.end();
            if (entry != imageMap.end() && entry->is_object() && entry->contains("uniquePath") &&
                (*entry)["uniquePath"].is_string()) {
                add_pair(shortToUnique, tail, (*entry)["uniquePath"].get<std::string>());
            }
        }
        std::string rewritten = *text;
        // Full paths must be shortened before the short names are replaced. "see /r/a.png now"
        // becomes "see a.png now" and then "see login_1/a_3.png now". The other way round, the
        // first step would give "/r/login_1/a_3.png", and the full path would no longer be found.
        for (const auto& [from, to] : fullToShort) {
            rewritten = replace_all(rewritten, from, with_escaped_whitespace(to));
        }
        for (const auto& [from, to] : shortToUnique) {
            // The unique name starts with the session folder's name, which may hold spaces; they
            // are escaped so that the image name stays one word in the text.
            rewritten = replace_all(rewritten, from, with_escaped_whitespace(to));
        }
        *text = std::move(rewritten);
    }
}

}  // namespace orx::agent
