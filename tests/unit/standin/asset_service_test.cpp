/*
 * Runs the asset service on a real HTTP server and checks it from two sides: through requests, for
 * tokens, status codes, fault switches and uploads, and through direct calls on its store, for
 * imports, refused archives and locks. The Service fixture ties an identity service, a store and
 * the asset service to one server, and its folder holds both the store's root and the files a test
 * prepares. A test builds its own fixture, so no assets, locks or recorded requests pass from one
 * test to the next. The upload test joins the two sides: it sends forms over HTTP and then looks
 * into the storage folder.
 */
#include "standin/assets/asset_service.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "asset_manager/common/index_utils.hpp"
#include "common/files/text_file.hpp"
#include "common/http/client.hpp"
#include "fixture_files.hpp"
#include "tar_writer.hpp"
#include "temp_dir.hpp"
#include "utils/auth/auth_token_utils.hpp"

namespace orx::standin {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Put between the server's base URL and the paths below, so the case tables hold just what follows
// it.
const std::string kApi = "/asset_manager/api/v1";

// The service on a server of its own, with one identity client and one opaque legacy token.
struct Service {
    // The options are taken by value and moved into the store; a test that keeps its own copy, as
    // the lock test does, can still steer what the copies share.
    explicit Service(AssetStoreOptions store_options = {})
        : identity({"orx", {{"agent", "agent-secret"}}, {"opaque-legacy-token"}, 300}),
          store(folder.path() / "service", std::move(store_options)),
          service(store, identity) {
        // The routes are installed in the constructor's body, when all members exist, so no
        // request can reach a store that is not built yet.
        identity.install(server);
        service.install(server);
    }

    // Asks the identity server over HTTP with the client id and secret given to the constructor,
    // so the token is one that server issued itself. A call makes a new request.
    std::string issued_token() const {
        const auto answer =
            http::Client().post_form(identity.token_url(), {{"grant_type", "client_credentials"},
                                                            {"client_id", "agent"},
                                                            {"client_secret", "agent-secret"}});
        return answer.json()["access_token"];
    }

    // An empty token sends no Authorization header at all, rather than an empty bearer value; the
    // case of a caller without credentials depends on this.
    http::Response get(const std::string& path, const std::string& token = "") const {
        http::Headers headers;
        if (!token.empty())
            headers.emplace_back("Authorization", "Bearer " + token);
        return http::Client().get(server.base_url() + kApi + path, headers, 5s);
    }

    // The order of these members matters. They are built from top to bottom, so the store finds
    // its folder and the service its store and identity. They are destroyed from bottom to top, so
    // the service goes before the server it was installed on, and the folder goes last, after the
    // store that keeps its files there.
    test::TempDir folder;
    StandinServer server{ServerOptions{}};
    IdentityService identity;
    AssetStore store;
    AssetService service;
};

TEST(StandinAssetService, ChecksBearerTokensForReal) {
    Service s;
    // Asked without a token: ping answers 200 to callers who have not authenticated.
    const http::Response ping = s.get("/ping");
    EXPECT_EQ(ping.status, 200);
    EXPECT_EQ(ping.json(), (Json{{"ping", "pong"}}));

    struct Case {
        std::string token;
        int status;
        std::string detail;
    };
    // A token of the right shape signed by another key: minted here with a key of our own.
    utils::TokenOptions forged;
    forged.username = "intruder";
    forged.is_service = true;
    // The issuer is the real one, so a refusal of this token cannot be put down to a foreign
    // issuer.
    forged.issuer = s.identity.issuer();
    forged.jwt_secret = test::fixture("jwt/other_private.pem");
    // A missing header and a bad token both give 401 but differ in the detail text. The detail is
    // compared for the 401 rows alone, so it stays empty in the others.
    const Case cases[] = {
        {"", 401, "Not authenticated"},
        {"garbage", 401, "Invalid or expired token"},
        {utils::create_rs256_token(forged), 401, "Invalid or expired token"},
        {"opaque-legacy-token", 200, ""},
        {s.issued_token(), 200, ""},
    };
    for (const Case& c : cases) {
        const http::Response answer = s.get("/assets", c.token);
        EXPECT_EQ(answer.status, c.status) << c.token;
        if (c.status == 401) {
            EXPECT_EQ(answer.header("Content-Type"), "application/problem+json");
            EXPECT_EQ(answer.json()["type"], "error/authorization");
            EXPECT_EQ(answer.json()["detail"], c.detail);
            EXPECT_EQ(answer.json()["status"], 401);
        } else {
            // A new store holds no assets, so an accepted token is answered with an empty list.
            EXPECT_EQ(answer.json(), Json::array());
        }
    }
    // The identity server's callers: its clients' service accounts are administrators, an
    // opaque legacy token is the user "legacy".
    const auto agent = s.identity.caller("Bearer " + s.issued_token());
    // An ASSERT, since the lines after it dereference the result.
    ASSERT_TRUE(agent);
    EXPECT_EQ(agent->user, "service-account-agent");
    EXPECT_TRUE(agent->is_admin);
    // The scheme is in lower case here and in upper case above: both spellings must be understood.
    const auto legacy = s.identity.caller("bearer opaque-legacy-token");
    ASSERT_TRUE(legacy);
    EXPECT_EQ(legacy->user, "legacy");
    EXPECT_FALSE(legacy->is_admin);
}

TEST(StandinAssetService, UnknownPathsAnswer404AndOtherMethods405OnceTheTokenPasses) {
    Service s;
    const std::string token = s.issued_token();
    struct Case {
        const char* method;
        std::string path;
        bool with_token;
        int status;
    };
    // The rows without a token show the order of the checks. DELETE /assets is 401 without a token
    // and 405 with one, and /nothing turns from 401 to 404. Ping is the exception, answering 405
    // to a POST even without a token, but under its exact path alone: with a slash at the end it
    // is treated like an unknown path. The 405 rows name an asset "a" that does not exist, so the
    // method is judged by the shape of the path before the store is asked.
    const Case cases[] = {
        {"POST", "/ping", false, 405},
        {"GET", "/ping/", false, 401},
        {"GET", "/nothing", false, 401},
        {"DELETE", "/assets", false, 401},
        {"GET", "", true, 404},
        {"GET", "/", true, 404},
        {"GET", "/nothing", true, 404},
        {"GET", "/ping/", true, 404},
        {"DELETE", "/assets", true, 405},
        {"POST", "/assets/a", true, 405},
        {"PUT", "/assets/a/lock", true, 405},
        {"POST", "/assets/a/latest_version", true, 405},
        {"GET", "/assets/a/new_version", true, 405},
        {"GET", "/assets/a/lock/x", true, 404},
        {"DELETE", "/assets/a/versions", true, 405},
        {"POST", "/assets/a/versions/v", true, 405},
        {"POST", "/assets/a/versions/v/index", true, 405},
        {"GET", "/assets/a/versions/v/other", true, 404},
        {"GET", "/assets/a/versions/v/dependencies/b", true, 404},
        {"GET", "/assets/a/versions/v/dependencies/b/w", true, 405},
        {"PUT", "/versions/0", true, 405},
        {"GET", "/versions/0/x", true, 404},
        // Known paths reach the store, which refuses what it does not hold.
        {"GET", "/assets/a", true, 404},
        {"GET", "/versions/0", true, 400},
    };
    for (const Case& c : cases) {
        // Built by hand because the fixture's get() can send neither another method nor a request
        // body.
        http::Request request;
        request.method = c.method;
        request.url = s.server.base_url() + kApi + c.path;
        request.timeout = 5s;
        if (c.with_token)
            request.headers.emplace_back("Authorization", "Bearer " + token);
        const http::Response answer = http::Client().send(request);
        EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path;
        // Holds for all rows, since each of them expects an error.
        EXPECT_EQ(answer.header("Content-Type"), "application/problem+json")
            << c.method << " " << c.path;
    }
}

TEST(StandinAssetService, FaultSwitchesActBeforeTheService) {
    Service s;
    // The fields as this test uses them: how many requests are answered 503, the Retry-After
    // value, whether an HTML error page is sent, the status of that page, and a delay. With a
    // count of 2 the two requests in the loop are refused and the third goes through.
    s.service.set_faults({2, 3, false, 500, 0ms});
    for (int i = 0; i < 2; ++i) {
        const http::Response busy = s.get("/assets", "opaque-legacy-token");
        EXPECT_EQ(busy.status, 503);
        EXPECT_EQ(busy.header("Retry-After"), "3");
        EXPECT_EQ(busy.json()["type"], "error/unavailable");
    }
    EXPECT_EQ(s.get("/assets", "opaque-legacy-token").status, 200);

    // Without a value the 503 carries no Retry-After header. This one ping also uses up the count
    // of 1.
    s.service.set_faults({1, std::nullopt, false, 500, 0ms});
    EXPECT_FALSE(s.get("/ping").header("Retry-After"));

    // The page takes the place of ping's JSON, so a client meets a body that is not JSON under an
    // error status.
    s.service.set_faults({0, std::nullopt, true, 502, 0ms});
    const http::Response page = s.get("/ping");
    EXPECT_EQ(page.status, 502);
    EXPECT_EQ(page.header("Content-Type"), "text/html");
    EXPECT_NE(page.body.find("<h1>502 Bad Gateway</h1>"), std::string::npos);

    // The answer is held for 30 s while the client waits 300 ms, so the client has to give up
    // first.
    s.service.set_faults({0, std::nullopt, false, 500, 30s});
    http::Request held;
    held.url = s.server.base_url() + kApi + "/ping";
    held.timeout = 300ms;
    EXPECT_THROW(http::Client().send(held), http::HttpTimeoutError);
    // Requests met by a fault are recorded as well: two refused and one served at first, then the
    // 503 without a header, the HTML page and the held ping, which make 2 + 1 + 1 + 1 + 1 = 6. The
    // held one counts although its client had left.
    EXPECT_EQ(s.service.requests().size(), 6u);
}

// A folder with files, written for an import.
fs::path suite_folder(const test::TempDir& dir, const std::string& name,
                      const std::string& suite_info = "") {
    dir.write(name + "/Scripts/main.script", "click \"OK\"\n");
    dir.write(name + "/Data/users.csv", "name\n");
    dir.write(name + "/.jir/index.json", "{}");  // a metadata folder is never imported
    // With no text given the file is not written at all, which is not the same as an empty
    // SuiteInfo.
    if (!suite_info.empty())
        dir.write(name + "/SuiteInfo", suite_info);
    return dir.path() / name;
}

TEST(StandinAssetService, ImportedVersionsLieWhereTheirRemotePathsSay) {
    Service s;
    // The helper suite is put into the store before the suite that refers to it. The second import
    // names two helpers: one by a relative path whose last part is this asset's name, and one that
    // is never imported.
    s.store.import_version({"Common.suite", "version-1", suite_folder(s.folder, "Common.suite")});
    const Json main = s.store.import_version(
        {"Main Suite.suite", "v1",
         suite_folder(s.folder, "Main Suite.suite",
                      "{helperSuitesInfo = ({filePath = \"../Common.suite\"; }, {filePath = "
                      "\"C:\\\\x\\\\Absent.suite\"; }); helpedSuitesInfo = (); }")});
    // The keys are collected as they come, so their order is checked too. Sorted by name they
    // would begin with "asset".
    std::vector<std::string> keys;
    for (const auto& [key, value] : main.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "url", "created", "user", "asset"}));
    EXPECT_EQ(main["asset"]["asset_type"], "QRT Suite");

    // Neither the importer nor an administrator, yet able to read the version's dependencies and
    // index.
    const Caller caller{"someone", false};
    const Json dependencies = s.store.list_dependencies(caller, "Main Suite.suite", "v1");
    ASSERT_EQ(dependencies.size(), 1u);  // the absent helper suite is not one
    EXPECT_EQ(dependencies[0]["asset"]["name"], "Common.suite");

    const Json index = s.store.get_index(caller, "Main Suite.suite", "v1");
    EXPECT_EQ(index["version_url"], main["url"]);
    std::vector<std::string> local_paths;
    for (const auto& entry : index["entries"]) {
        const std::string local_path = entry["local_path"];
        local_paths.push_back(local_path);
        const std::string remote = entry["remote_path"];
        EXPECT_EQ(remote, main["url"].get<std::string>() + "/files/" + local_path);
        // The file area serves the storage folder as it is.
        const fs::path stored = s.store.root() / remote.substr(1);
        // The leading slash was cut from the remote path because fs::path lets an absolute right
        // operand replace the left one: with the slash kept, the root would drop out of the
        // result.
        EXPECT_EQ(asset_manager::calculate_checksum(stored), entry["checksum"]);
        EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(stored)), entry["size"]);
    }
    // Sorted before the comparison, so the test does not depend on the order of the index.
    std::sort(local_paths.begin(), local_paths.end());
    // The list differs from the written folder in two ways: .jir/index.json is left out, and
    // .jirignore, which the folder never had, is added by the import.
    EXPECT_EQ(local_paths, (std::vector<std::string>{".jirignore", "Data/users.csv",
                                                     "Scripts/main.script", "SuiteInfo"}));
    EXPECT_NE(text_file::read_bytes(
                  s.store.root() / (main["url"].get<std::string>().substr(1) + "/files/.jirignore"))
                  .find("Results/"),
              std::string::npos);
}

TEST(StandinAssetService, UploadsThatWouldLeaveTheAssetAreRefusedAndLeaveNothing) {
    Service s;
    // One way out of the asset per archive: a parent folder, a path that climbs back over its own
    // start, an absolute path, a link with an outside target, and backslashes as separators. The
    // second archive begins with a harmless file, so a refusal that comes late must also take back
    // what was unpacked before it. The offending member stands last, as the failure message names
    // that one.
    const std::vector<std::vector<test::TarMember>> archives = {
        {{"../outside.txt", "x"}},         {{"ok.txt", "fine"}, {"a/../../outside.txt", "x"}},
        {{"/etc/outside.txt", "x"}},       {{"link", "", "/etc/passwd"}},
        {{"a\\..\\..\\outside.txt", "x"}},
    };
    const Caller caller{"author", true};
    int n = 0;
    for (const auto& members : archives) {
        const fs::path file = s.folder.path() / ("upload" + std::to_string(n++) + ".tar.gz");
        test::write_tar_gz(file, members);
        // Caught by hand rather than with EXPECT_THROW, because the status and the type of the
        // refusal are checked as well.
        try {
            s.store.create_asset(caller, "A", "v1", "Generic", {}, text_file::read_bytes(file));
            FAIL() << members.back().name << " was accepted";
        } catch (const ServiceRefusal& refusal) {
            EXPECT_EQ(refusal.status, 400);
            EXPECT_EQ(refusal.type, "error/illegal_tar");
        }
    }
    EXPECT_EQ(s.store.list_assets(caller, true, std::nullopt, std::nullopt), Json::array());
    // Not even an empty folder or a partly unpacked file may stay behind in the storage folder.
    EXPECT_TRUE(fs::is_empty(s.store.root()));
    EXPECT_FALSE(fs::exists(s.folder.path() / "outside.txt"));
    EXPECT_THROW(s.store.create_asset(caller, "A", "v1", "Generic", {}, "not an archive"),
                 ServiceRefusal);
    // Compressed bytes that hold no tar header at all: refused, though libarchive names no error.
    const std::string no_header(
        "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x63\x60\x18\x05\xa3\x60"
        "\x14\x8c\x54\x00\x00\x04\x00\x00",
        24);
    // The length of 24 is passed explicitly because the bytes contain zeros: built from the
    // pointer alone, the string would end after its first three bytes.
    EXPECT_THROW(s.store.create_asset(caller, "A", "v1", "Generic", {}, no_header), ServiceRefusal);

    // A change set that names a path outside the version.
    const fs::path good = s.folder.path() / "good.tar.gz";
    test::write_tar_gz(good, {{"a.txt", "a"}});
    // The refused uploads used the same asset and version names, and this one succeeds, so a
    // refusal does not reserve them.
    const Json v1 =
        s.store.create_asset(caller, "A", "v1", "Generic", {}, text_file::read_bytes(good));
    s.store.lock_asset(caller, "A", v1["url"]);
    // The archive sent with this holds a plain a.txt; the path that leaves the version stands in
    // the change set alone. The list of changes must therefore be checked in its own right, not
    // just the archive's members.
    const Json changes = {
        {"added", {"../../escape.txt"}}, {"deleted", Json::array()}, {"modified", Json::array()}};
    try {
        s.store.save_asset(caller, "A", changes, text_file::read_bytes(good));
        FAIL() << "a change outside the asset was accepted";
    } catch (const ServiceRefusal& refusal) {
        EXPECT_EQ(refusal.type, "error/illegal_tar");
    }
    EXPECT_EQ(s.store.list_versions(caller, "A").size(), 1u);
}

TEST(StandinAssetService, LocksExpireAndTheUnpublishedVersionIsTheHoldersAlone) {
    // The counter is shared between the test and the store's clock, as the lambda copies the
    // pointer and so keeps it alive. Adding to it moves the store's time without any sleeping.
    auto clock = std::make_shared<std::atomic<std::int64_t>>(1'700'000'000);
    AssetStoreOptions options;
    options.lock_lifetime = 600s;
    options.clock = [clock] {
        return std::chrono::system_clock::time_point(std::chrono::seconds(clock->load()));
    };
    Service s(options);
    const Caller ada{"ada", false};
    const Caller bob{"bob", false};
    const fs::path archive = s.folder.path() / "a.tar.gz";
    test::write_tar_gz(archive, {{"a.txt", "a"}});
    const std::string bytes = text_file::read_bytes(archive);
    const Json v1 = s.store.create_asset(ada, "A", "v1", "Generic", {}, bytes);
    const Json lock = s.store.lock_asset(ada, "A", v1["url"]);
    // The clock starts at 1,700,000,000, which is 22:13:20 UTC on that day, and the lifetime of
    // 600 s adds ten minutes.
    EXPECT_EQ(lock["expires"], "2023-11-14T22:23:20+00:00");
    const Json changes = {{"added", {"b.txt"}}};
    // The archive file is written anew for the change set; the string read from it earlier still
    // holds the first version's archive.
    test::write_tar_gz(archive, {{"b.txt", "b"}});
    const Json saved = s.store.save_asset(ada, "A", changes, text_file::read_bytes(archive));
    // The same question has two answers while the lock is held: ada gets the version she has just
    // saved, bob still gets v1, and his list of versions does not grow.
    EXPECT_EQ(s.store.get_latest_version(ada, "A"), saved);
    EXPECT_EQ(s.store.get_latest_version(bob, "A")["name"], "v1");
    EXPECT_EQ(s.store.list_versions(bob, "A").size(), 1u);
    EXPECT_THROW(s.store.get_version(bob, "A", "__UNPUBLISHED__"), ServiceRefusal);
    try {
        s.store.lock_asset(bob, "A", v1["url"]);
        FAIL() << "a held lock was taken";
    } catch (const ServiceRefusal& refusal) {
        EXPECT_EQ(refusal.status, 423);
        EXPECT_EQ(refusal.type, "error/asset/locked");
    }
    *clock += 601;
    // At 601 s the lock is one second past its lifetime of 600 s, so bob gets the lock he was
    // refused a moment ago, without ada having released it.
    EXPECT_EQ(s.store.lock_asset(bob, "A", v1["url"])["user"], "bob");
    // The lock changed hands and the unpublished version went with it.
    EXPECT_EQ(s.store.list_versions(ada, "A").size(), 1u);
    EXPECT_THROW(s.store.save_asset(ada, "A", changes, bytes), ServiceRefusal);
}

// The upload bodies that lie in the storage folder while they are taken in.
std::vector<std::string> upload_files(const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root)) {
        // The storage folder holds the store's own entries too, so the bodies are told apart by
        // their prefix. The iteration does not go into subfolders.
        if (entry.path().filename().string().starts_with(".receiving-"))
            names.push_back(entry.path().filename().string());
    }
    return names;
}

// Polls for something the server does on its own threads: up to 1000 checks with 10 ms between
// them, so about 10 s, then a last check after the final sleep. It returns as soon as the
// condition holds.
bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 1000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

TEST(StandinAssetService, LargeUploadsGoThroughFilesThatGoOnEveryWayOut) {
    Service s;
    s.server.receive_uploads_into(s.store.root(), 0);  // every upload is a large one here
    // A fixed seed gives the same bytes in each run. Random bytes hardly compress, so 3 MiB of
    // them keep the archive above the 2 MiB asserted below; repeated text would shrink to almost
    // nothing.
    std::mt19937 random(7);
    std::string noise(3 << 20, '\0');
    for (auto& c : noise)
        c = static_cast<char>(random());
    const fs::path archive = s.folder.path() / "a.tar.gz";
    test::write_tar_gz(archive, {{"big.bin", noise}, {"d/small.txt", "small"}});
    ASSERT_GT(fs::file_size(archive), std::uintmax_t{2} << 20);  // it stays in the body's file
    const fs::path garbage = s.folder.write("garbage.tar.gz", noise);

    // Sends a complete form apart from the archive, which is left out when no path is given. The
    // same name can be used for all three uploads because the first two are refused.
    auto upload = [&](const std::string& name, std::optional<fs::path> tar) {
        http::Request request;
        request.method = "POST";
        request.url = s.server.base_url() + kApi + "/assets";
        request.headers = {{"Authorization", "Bearer opaque-legacy-token"}};
        request.timeout = 30s;
        request.multipart = {http::MultipartPart::text("asset_name", name),
                             http::MultipartPart::text("version_name", "v1"),
                             http::MultipartPart::text("asset_type", "Generic"),
                             http::MultipartPart::text("dependencies", "")};
        if (tar) {
            request.multipart.push_back(http::MultipartPart::file_part(
                "asset_files_tar", *tar, "asset.tar.gz", "application/gzip"));
        }
        return http::Client().send(request);
    };

    const http::Response missing = upload("A", std::nullopt);
    EXPECT_EQ(missing.status, 400);
    EXPECT_EQ(missing.json()["detail"], "The form lacks the field asset_files_tar");
    // Checked at once and not through eventually(): the body's file must be gone by the time the
    // client has its answer. The same holds after the broken and the accepted upload.
    EXPECT_EQ(upload_files(s.store.root()), std::vector<std::string>{});

    const http::Response broken = upload("A", garbage);
    EXPECT_EQ(broken.status, 400);
    EXPECT_EQ(broken.json()["type"], "error/illegal_tar");
    EXPECT_EQ(upload_files(s.store.root()), std::vector<std::string>{});

    const http::Response created = upload("A", archive);
    ASSERT_EQ(created.status, 201) << created.body;
    EXPECT_EQ(upload_files(s.store.root()), std::vector<std::string>{});
    const Caller caller{"someone", false};
    const Json index = s.store.get_index(caller, "A", "v1");
    // An ASSERT on the number of entries, since the loop below would pass without checking
    // anything on an empty index.
    ASSERT_EQ(index["entries"].size(), 2u);
    for (const auto& entry : index["entries"]) {
        const fs::path stored = s.store.root() / entry["remote_path"].get<std::string>().substr(1);
        EXPECT_EQ(asset_manager::calculate_checksum(stored), entry["checksum"]);
        EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(stored)), entry["size"]);
    }
    EXPECT_EQ(
        text_file::read_bytes(s.store.root() / (created.json()["url"].get<std::string>().substr(1) +
                                                "/files/big.bin")),
        noise);
    // Recorded without the body, whose file is gone.
    EXPECT_EQ(s.service.requests().back().body, "");
    EXPECT_EQ(s.service.requests().back().body_file, nullptr);

    // A body that never comes whole: its file goes with the connection.
    boost::asio::io_context io;
    // A bare socket, because this request has to stop in the middle of its body.
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), s.server.port()});
    // The header announces 100000 bytes, but the body ends after one short field and without a
    // closing boundary, so the server goes on waiting for the rest.
    const std::string head =
        "POST " + kApi +
        "/assets HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer opaque-legacy-token\r\n"
        "Content-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: 100000\r\n\r\n"
        "--XyZ\r\nContent-Disposition: form-data; name=\"asset_name\"\r\n\r\nB\r\n";
    boost::asio::write(socket, boost::asio::buffer(head));
    // The socket may be closed only after the body's file has been seen. Closed earlier, the
    // folder could be empty because no file was ever made, and the next check would prove nothing.
    EXPECT_TRUE(eventually([&] { return upload_files(s.store.root()).size() == 1; }));
    socket.close();
    EXPECT_TRUE(eventually([&] { return upload_files(s.store.root()).empty(); }));
    // The name B did arrive in full, but no asset may come from an unfinished form.
    EXPECT_EQ(s.store.list_assets(caller, true, "B", std::nullopt), Json::array());
}

}  // namespace
}  // namespace orx::standin
