// The shapes that the asset client and the service agree on, checked against expectations written
// apart from the client's code: index.json and changes.json as CPython's json module writes them
// (tests/fixtures/asset_folder, from a folder described there), the upload archives as GNU tar
// lists them, the multipart forms byte by byte as they leave the client. The service is a test
// server that answers with the fixture's texts, or the stand-in where the index it computes is
// what is checked: the stand-in shares the client's index code, so it cannot vouch for it alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "asset_manager/client/asset_manager.hpp"
#include "asset_manager/common/ignore_rules.hpp"
#include "asset_service_fixture.hpp"
#include "common/process/process.hpp"
#include "fixture_files.hpp"
#include "folder_contents.hpp"
#include "standin/assets/file_area.hpp"
#include "test_http_server.hpp"

namespace orx::test {
namespace {

namespace fs = std::filesystem;
namespace am = asset_manager;
using Json = nlohmann::json;
using Files = std::map<std::string, std::string>;

const Json& cases() {
    static const Json parsed = Json::parse(fixture("asset_folder/cases.json"));
    return parsed;
}

std::string text(const Json& value) {
    return value.get<std::string>();
}

void write_bytes(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

void replace_all(std::string& in, const std::string& what, const std::string& with) {
    for (size_t at = in.find(what); at != std::string::npos; at = in.find(what, at + with.size()))
        in.replace(at, what.size(), with);
}

std::string percent_decoded(const std::string& target) {
    std::string out;
    for (size_t i = 0; i < target.size(); ++i) {
        if (target[i] == '%' && i + 2 < target.size()) {
            out += static_cast<char>(std::stoi(target.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += target[i];
        }
    }
    return out;
}

// The author's folder as the fixture describes it, and its edits before a save.
void write_tree(const fs::path& dir) {
    for (const auto& [path, content] : cases().at("tree").items())
        write_bytes(dir / path, text(content));
}

void edit_tree(const fs::path& dir) {
    const Json& edits = cases().at("edits");
    for (const auto& [path, content] : edits.at("modified").items())
        write_bytes(dir / path, text(content));
    for (const auto& path : edits.at("deleted"))
        fs::remove(dir / text(path));
    for (const auto& [path, content] : edits.at("added").items())
        write_bytes(dir / path, text(content));
}

// One part of a multipart body: its header lines and its content.
struct FormPart {
    std::vector<std::string> headers;
    std::string content;
    bool operator==(const FormPart&) const = default;
};

std::ostream& operator<<(std::ostream& out, const FormPart& part) {
    for (const auto& header : part.headers)
        out << header << " | ";
    if (part.content.size() > 80)
        return out << part.content.size() << " bytes";
    return out << '"' << part.content << '"';
}

// The parts of a multipart/form-data request, read from its bytes.
std::vector<FormPart> form_parts(const RecordedRequest& request) {
    const std::string type = request.header("Content-Type").value_or("");
    const std::string prefix = "multipart/form-data; boundary=";
    if (!type.starts_with(prefix))
        throw std::runtime_error("not a multipart form: " + type);
    const std::string delimiter = "--" + type.substr(prefix.size());
    const std::string& body = request.body;
    if (!body.starts_with(delimiter + "\r\n") || !body.ends_with("\r\n" + delimiter + "--\r\n"))
        throw std::runtime_error("the form is not framed by its boundary");
    std::vector<FormPart> parts;
    size_t at = delimiter.size() + 2;
    for (;;) {
        const size_t end = body.find("\r\n" + delimiter, at);
        const std::string part = body.substr(at, end - at);
        const size_t blank = part.find("\r\n\r\n");
        if (blank == std::string::npos)
            throw std::runtime_error("a part without its blank line");
        FormPart parsed;
        for (size_t line = 0; line < blank;) {
            const size_t next = std::min(part.find("\r\n", line), blank);
            parsed.headers.push_back(part.substr(line, next - line));
            line = next + 2;
        }
        parsed.content = part.substr(blank + 4);
        parts.push_back(std::move(parsed));
        at = end + 2 + delimiter.size();
        if (body.compare(at, 2, "--") == 0)
            return parts;
        at += 2;  // "\r\n"
    }
}

FormPart field(const std::string& name, const std::string& value) {
    return {{"Content-Disposition: form-data; name=\"" + name + "\""}, value};
}

FormPart file_field(const std::string& name, const std::string& filename,
                    const std::string& content_type, const std::string& content) {
    return {{"Content-Disposition: form-data; name=\"" + name + "\"; filename=\"" + filename + "\"",
             "Content-Type: " + content_type},
            content};
}

// A member of an archive as GNU tar lists it.
struct Member {
    std::string mode;  // type and permissions, "-rw-r--r--"
    long size;
    std::string name;
    bool operator==(const Member&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Member& m) {
    return out << m.mode << " " << m.size << " " << m.name;
}

std::vector<std::string> run_tar(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"tar"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto child = process::ChildProcess::spawn(argv, {{"LC_ALL", "C.UTF-8"}});
    std::vector<std::string> lines;
    while (auto line = child->read_line())
        lines.push_back(*line);
    if (child->wait() != 0)
        throw std::runtime_error("tar failed: " + (lines.empty() ? "" : lines.back()));
    return lines;
}

// The members of a gzip-compressed tar, in archive order, and its files unpacked.
struct Listing {
    std::vector<Member> members;
    Files files;
};

Listing list_archive(const std::string& bytes) {
    TempDir scratch("orx-tar");
    const fs::path file = scratch / "upload.tar.gz";
    write_bytes(file, bytes);
    Listing listing;
    // "-rw-r--r-- 0/0 6 2026-12-19 10:00:00 readme.txt": the name is the rest of the line.
    for (const std::string& line : run_tar({"--list", "--verbose", "--numeric-owner", "--full-time",
                                            "--quoting-style=literal", "-zf", file.string()})) {
        std::istringstream fields(line);
        Member member;
        std::string owner, date, time;
        fields >> member.mode >> owner >> member.size >> date >> time;
        std::getline(fields >> std::ws, member.name);
        listing.members.push_back(member);
    }
    const fs::path out = scratch.mkdir("out");
    run_tar({"-xzf", file.string(), "-C", out.string()});
    listing.files = folder_files(out);
    return listing;
}

const std::string kData =
    "donn\xC3\xA9"
    "es/gr\xC3\xB6\xC3\x9F"
    "e.csv";  // "données/größe.csv"
const std::string kAdded =
    "neu/\xC3\xBC"
    "n\xC3\xAF code.txt";  // "neu/ünï code.txt"

// The files that a version of the fixture's folder holds: the tree without what its rules leave
// out, with the ignore file; after the edits when `edited`.
Files version_files(bool edited) {
    Files files;
    for (const auto& [path, content] : cases().at("tree").items())
        files[path] = text(content);
    if (edited) {
        const Json& edits = cases().at("edits");
        for (const auto& [path, content] : edits.at("modified").items())
            files[path] = text(content);
        for (const auto& path : edits.at("deleted"))
            files.erase(text(path));
        for (const auto& [path, content] : edits.at("added").items())
            files[path] = text(content);
    }
    std::erase_if(files, [](const auto& file) { return file.first.starts_with("Results/"); });
    files[".jirignore"] = text(cases().at("ignore_file"));
    return files;
}

// The asset service as a test server: every answer is a text of the fixture, every request is
// kept, and one that it has no answer for is refused with 404.
struct FakeService {
    // Every answer, by method and decoded target; made before the server starts.
    static std::map<std::string, Reply> make_routes() {
        const std::string api = "/asset_manager/api/v1";
        const std::string version = api + "/assets/Tree/versions/";
        const Json& c = cases();
        std::map<std::string, Reply> routes = {
            {"GET " + api + "/versions/v1", json(c["version_1"]["answer"])},
            {"GET " + version + "version-1/dependencies", json("[]")},
            {"GET " + version + "version-1/index", json(c["index_1"]["answer"])},
            {"POST " + api + "/assets", json(c["version_1"]["answer"])},
            {"GET " + api + "/assets/Tree", json(c["asset_answer"])},
            {"GET " + api + "/assets/Tree/latest_version", json(c["version_1"]["answer"])},
            {"POST " + api + "/assets/Tree/versions", json(c["version_2"]["answer"])},
            {"GET " + version + "__UNPUBLISHED__/index", json(c["index_2"]["answer"])},
            {"POST " + api + "/assets/Tree/new_version", json(c["published_2"]["answer"])},
            {"GET " + version + "version-2/index", json(c["index_2"]["answer"])},
        };
        for (const auto& [path, content] : version_files(false))
            routes["GET /assets/a5e7/versions/v1/files/" + path] =
                reply(200, content, "text/plain");
        return routes;
    }

    static Reply reply(int status, std::string body, std::string content_type) {
        Reply r;
        r.status = status;
        r.body = std::move(body);
        r.content_type = std::move(content_type);
        return r;
    }
    static Reply json(const Json& text) {
        return reply(200, text.get<std::string>(), "application/json");
    }

    Reply answer(const RecordedRequest& request) const {
        const auto route = routes.find(request.method + " " + percent_decoded(request.target));
        Reply out = route != routes.end()
                        ? route->second
                        : reply(404, R"({"type": "error/none", "detail": "no such route"})",
                                "application/json");
        // Connections are served one at a time: none may stay open while a download's transfers
        // wait for theirs.
        out.close = true;
        return out;
    }

    am::AssetManager manager() const {
        am::AssetManagerSettings settings;
        settings.address = server.host_port();
        settings.auth_token = "author-token";
        return am::AssetManager(std::make_shared<am::AssetManagerConfig>(std::move(settings)));
    }

    // The last request of that method and target; fails the test when there was none.
    RecordedRequest last(const std::string& method, const std::string& target) const {
        const auto all = server.requests();
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            if (it->method == method && it->target == target)
                return *it;
        }
        ADD_FAILURE() << "no request " << method << " " << target;
        return {};
    }

    // Requests that found no answer.
    std::vector<std::string> unanswered() const {
        std::vector<std::string> out;
        for (const auto& r : server.requests()) {
            if (!routes.contains(r.method + " " + percent_decoded(r.target)))
                out.push_back(r.method + " " + r.target);
        }
        return out;
    }

    const std::map<std::string, Reply> routes = make_routes();
    TestHttpServer server{[this](const RecordedRequest& r) { return answer(r); }};
};

struct AssetFolderShapes : ::testing::Test {
    // A download of version 1 of the fixture's asset into a fresh assets folder.
    fs::path download() {
        fs::path assets = work.mkdir("assets-" + std::to_string(++downloads));
        am::DownloadRequest request;
        request.assets_dir = assets;
        request.version_id = "v1";
        service.manager().download_asset(request);
        return assets;
    }

    FakeService service;
    TempDir work;
    int downloads = 0;
};

// The index is stored as the record form of what the service sent: keys sorted, undeclared keys
// dropped, non-ASCII escaped, the service's order of entries kept.
TEST_F(AssetFolderShapes, ADownloadStoresTheIndexInTheRecordForm) {
    const fs::path dir = download() / "Tree";
    EXPECT_EQ(read_bytes(dir / ".jir/index.json"), text(cases()["index_1"]["record"]));
    EXPECT_EQ(folder_files(dir), version_files(false));
    EXPECT_EQ(service.unanswered(), std::vector<std::string>{});
}

// Create sends the four fields and the archive of every file the rules do not leave out, and
// stores the index of the version that the service made.
TEST_F(AssetFolderShapes, CreateSendsItsFormAndTheFullArchive) {
    const fs::path dir = work.mkdir("Tree");
    write_tree(dir);
    service.manager().create_asset(dir, am::qrt_suite_ignore_rules(), "version-1",
                                   am::AssetType::GENERIC);

    const RecordedRequest request = service.last("POST", "/asset_manager/api/v1/assets");
    EXPECT_EQ(request.header("Authorization"), "Bearer author-token");
    std::vector<FormPart> parts = form_parts(request);
    ASSERT_EQ(parts.size(), 5u);
    const std::string archive = parts[4].content;
    parts[4].content = "(archive)";
    EXPECT_EQ(parts,
              (std::vector<FormPart>{
                  field("asset_name", "Tree"),
                  field("version_name", "version-1"),
                  field("asset_type", "Generic"),
                  field("dependencies", ""),
                  file_field("asset_files_tar", "Tree.tar.gz", "application/gzip", "(archive)"),
              }));

    // In no particular order: sorted here.
    Listing listing = list_archive(archive);
    std::sort(listing.members.begin(), listing.members.end(),
              [](const Member& a, const Member& b) { return a.name < b.name; });
    EXPECT_EQ(listing.members, (std::vector<Member>{
                                   {"-rw-r--r--", 52, ".jirignore"},
                                   {"-rw-r--r--", 4, "deep/sub/leaf.txt"},
                                   {"-rw-r--r--", 8, kData},
                                   {"-rw-r--r--", 0, "empty.txt"},
                                   {"-rw-r--r--", 6, "readme.txt"},
                               }));
    EXPECT_EQ(listing.files, version_files(false));

    EXPECT_EQ(read_bytes(dir / ".jir/index.json"), text(cases()["index_1"]["record"]));
    EXPECT_EQ(service.unanswered(), std::vector<std::string>{});
}

// Both saves write the change set in the record form and send it with the archive of the added
// files, then the modified ones; the save that publishes sends its three fields before them.
TEST_F(AssetFolderShapes, SavesSendTheChangeSetAndTheChangeArchive) {
    struct Case {
        const char* name;
        std::string target;
        std::function<void(const am::AssetManager&, const fs::path&)> save;
        std::vector<FormPart> fields;
    };
    const std::string api = "/asset_manager/api/v1/assets/Tree";
    const Case saves[] = {
        {"save",
         api + "/versions",
         [](const am::AssetManager& m, const fs::path& assets) { m.save_asset("Tree", assets); },
         {}},
        {"save and publish",
         api + "/new_version",
         [](const am::AssetManager& m, const fs::path& assets) {
             m.save_and_publish_new_asset_version("Tree", assets, "version-2");
         },
         {field("version_url", text(cases()["version_1"]["url"])),
          field("version_name", "version-2"), field("dependencies", "")}},
    };
    for (const Case& c : saves) {
        SCOPED_TRACE(c.name);
        const fs::path assets = download();
        edit_tree(assets / "Tree");
        c.save(service.manager(), assets);

        const std::string changes = text(cases()["changes_record"]);
        EXPECT_EQ(read_bytes(assets / "Tree/.jir/changes.json"), changes);
        std::vector<FormPart> parts = form_parts(service.last("POST", c.target));
        ASSERT_EQ(parts.size(), c.fields.size() + 2);
        const std::string archive = parts.back().content;
        parts.back().content = "(archive)";
        std::vector<FormPart> expected = c.fields;
        expected.push_back(file_field("changes", "changes.json", "application/json", changes));
        expected.push_back(
            file_field("changed_files_tar", "Tree.tar.gz", "application/gzip", "(archive)"));
        EXPECT_EQ(parts, expected);

        const Listing listing = list_archive(archive);
        EXPECT_EQ(listing.members, (std::vector<Member>{
                                       {"-rw-r--r--", 4, kAdded},
                                       {"-rw-r--r--", 6, "readme.txt"},
                                   }));
        const Files edited = version_files(true);
        EXPECT_EQ(listing.files,
                  (Files{{kAdded, edited.at(kAdded)}, {"readme.txt", edited.at("readme.txt")}}));

        EXPECT_EQ(read_bytes(assets / "Tree/.jir/index.json"), text(cases()["index_2"]["record"]));
    }
    EXPECT_EQ(service.unanswered(), std::vector<std::string>{});
}

// The stored index against the fixture's entries, in the order the file lists them (the service
// lists them in its own order), with the fixture's version URLs replaced by the service's.
void expect_index(const fs::path& file, const Json& entries, const std::string& version_url,
                  const std::map<std::string, std::string>& urls) {
    const std::string stored = read_bytes(file);
    std::set<std::string> listed, expected;
    std::string texts;
    const Json index = Json::parse(stored);
    for (const auto& entry : index.at("entries")) {
        const std::string path = text(entry.at("local_path"));
        listed.insert(path);
        if (entries.contains(path))
            texts += (texts.empty() ? "" : ", ") + text(entries.at(path));
    }
    for (const auto& [path, _] : entries.items())
        expected.insert(path);
    EXPECT_EQ(listed, expected);
    std::string want = text(cases()["index_template"]);
    replace_all(want, "\"@ENTRIES@\"", texts);
    replace_all(want, "{version_url}", version_url);
    for (const auto& [placeholder, url] : urls)
        replace_all(want, placeholder, url);
    EXPECT_EQ(stored, want);
}

// The stand-in's indexes of a created and of a saved version, as the client stores them, agree
// with the fixture's: sizes and checksums from hashlib, new remote paths for new and changed
// content only.
TEST(StandInIndexes, AgreeWithTheIndexesWorkedOutApart) {
    AssetServiceFixture service;
    standin::FileArea files{service.store};
    files.install(service.server);
    am::AssetManager admin(
        std::make_shared<am::AssetManagerConfig>(service.settings(TokenKind::Legacy)));
    TempDir work;
    const fs::path dir = work.mkdir("Tree");
    write_tree(dir);

    const std::string v1 =
        admin.create_asset(dir, am::qrt_suite_ignore_rules(), "version-1", am::AssetType::GENERIC)
            .url;
    expect_index(dir / ".jir/index.json", cases()["entries_1"], v1, {{"{v1}", v1}});

    admin.lock_asset("Tree", work.path());
    edit_tree(dir);
    const std::string v2 = admin.save_asset("Tree", work.path()).url;
    expect_index(dir / ".jir/index.json", cases()["entries_2"], v2, {{"{v1}", v1}, {"{v2}", v2}});
    std::string changes = text(cases()["changes_record"]);
    replace_all(changes, text(cases()["version_1"]["url"]), v1);
    EXPECT_EQ(read_bytes(dir / ".jir/changes.json"), changes);
}

}  // namespace
}  // namespace orx::test
