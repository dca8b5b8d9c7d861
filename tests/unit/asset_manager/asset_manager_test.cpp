// Downloads against the stand-in asset service and its file area: real sockets, real files.
#include "asset_manager/client/asset_manager.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "asset_manager/client/download/file_downloader.hpp"
#include "asset_manager/client/rest/exceptions.hpp"
#include "asset_manager/client/suite_info/read_write_suite_info.hpp"
#include "asset_manager/client/suite_info/suite_info_modifier.hpp"
#include "asset_manager/common/index_utils.hpp"
#include "asset_service_fixture.hpp"
#include "common/files/text_file.hpp"
#include "common/logging.hpp"
#include "log_capture.hpp"
#include "standin/assets/file_area.hpp"
#include "test_http_server.hpp"

namespace orx::test {
namespace {

namespace fs = std::filesystem;
namespace am = asset_manager;

std::string read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every call, as "name:argument", in order.
struct RecordingReport : am::DownloadProgressReport {
    void on_start(const std::vector<am::Version>& versions) override {
        DownloadProgressReport::on_start(versions);
        calls.push_back("start:" + std::to_string(versions.size()));
    }
    void on_start_download_version(const am::Version& version) override {
        DownloadProgressReport::on_start_download_version(version);
        calls.push_back("version:" + version.asset.name);
    }
    void on_end_download_version(const am::Version& version) override {
        DownloadProgressReport::on_end_download_version(version);
        calls.push_back("end:" + version.asset.name);
    }
    void on_start_download_files(int count) override {
        DownloadProgressReport::on_start_download_files(count);
        calls.push_back("files:" + std::to_string(count));
    }
    void on_file_downloaded(const std::string& path) override {
        DownloadProgressReport::on_file_downloaded(path);
        calls.push_back("file:" + path);
        if (on_file)
            on_file();
    }
    std::vector<std::string> calls;
    std::function<void()> on_file;
};

struct DownloadFixture : ::testing::Test {
    DownloadFixture() {
        files.install(service_fixture.server);
        source.write("readme.txt", "hello");
        source.write("data/table one.csv", std::string(3000, 'x'));
        source.write("data/größe.bin", std::string(70000, '\x01'));
        source.write("deep/sub/leaf.txt", "leaf");
    }

    // Stores the source folder as a Generic asset and returns its version body.
    standin::Json import(const std::string& name, const fs::path& folder,
                         const std::string& type = "Generic",
                         std::vector<std::pair<std::string, std::string>> deps = {}) {
        standin::ImportRequest request(name, "version-1", folder);
        request.asset_type = type;
        request.dependencies = std::move(deps);
        return service_fixture.store.import_version(request);
    }

    am::AssetManagerSettings settings() const {
        return service_fixture.settings(TokenKind::Legacy);
    }

    am::AssetManager manager(am::AssetManagerSettings s) const {
        return am::AssetManager(std::make_shared<am::AssetManagerConfig>(std::move(s)));
    }

    am::DownloadRequest by_name(const std::string& name,
                                std::shared_ptr<am::DownloadProgressReport> report = nullptr) {
        am::DownloadRequest request;
        request.assets_dir = assets.path();
        request.asset_name = name;
        request.progress_report = std::move(report);
        return request;
    }

    // The stored folder of a version on the service's side.
    fs::path stored(const standin::Json& version) const {
        return service_fixture.store.root() / version["url"].get<std::string>().substr(1);
    }

    // Every file the asset folder should hold, compared with the source.
    void expect_same_files(const fs::path& from, const fs::path& to) const {
        for (const auto& entry : fs::recursive_directory_iterator(from)) {
            if (!entry.is_regular_file())
                continue;
            const fs::path local = to / fs::relative(entry.path(), from);
            ASSERT_TRUE(fs::exists(local)) << local;
            EXPECT_EQ(read_bytes(local), read_bytes(entry.path())) << local;
        }
    }

    AssetServiceFixture service_fixture;
    standin::FileArea files{service_fixture.store};
    TempDir source_dir;
    const TempDir& source = source_dir;
    TempDir assets;
};

TEST_F(DownloadFixture, FirstDownloadFetchesEveryFileAndARepeatFetchesNothing) {
    const auto version = import("Docs", source.path());
    auto am_ = manager(settings());
    auto report = std::make_shared<RecordingReport>();
    const am::Version got = am_.download_asset(by_name("Docs", report));

    EXPECT_EQ(got.url, version["url"].get<std::string>());
    const fs::path dir = assets.path() / "Docs";
    expect_same_files(source.path(), dir);
    EXPECT_TRUE(fs::is_directory(dir / ".jir"));
    EXPECT_EQ(am::Index::load_from_file_path(dir / ".jir/index.json").version_url, got.url);
    EXPECT_EQ(read_bytes(dir / ".jirignore"), read_bytes(stored(version) / "files/.jirignore"));
    EXPECT_EQ(am_.get_current_version("Docs", assets.path()), got.url);
    // The ignore file came once, as the ignore file, not again as a file of the index.
    EXPECT_EQ(report->calls.front(), "start:1");
    EXPECT_EQ(report->calls[2], "files:4");
    EXPECT_EQ(report->get_percent_complete(), 100.0);
    for (const auto& request : files.requests())
        EXPECT_EQ(request.header("authorization"), "") << request.target;
    EXPECT_EQ(files.requests().size(), 5u);  // the ignore file and four files

    files.clear_requests();
    auto again = std::make_shared<RecordingReport>();
    am_.download_asset(by_name("Docs", again));
    EXPECT_EQ(again->calls[2], "files:0");
    EXPECT_EQ(again->get_percent_complete(), 0.0);
    EXPECT_EQ(files.requests().size(), 1u);  // only the ignore file
}

TEST_F(DownloadFixture, ComparesWithTheVersionAndHonoursOverwrite) {
    source.write(".jirignore", "Results/\n");
    import("Docs", source.path());
    auto am_ = manager(settings());
    am_.download_asset(by_name("Docs"));
    const fs::path dir = assets.path() / "Docs";

    const auto spoil = [&] {
        std::ofstream(dir / "readme.txt", std::ios::binary) << "HELLO";  // same size
        fs::remove(dir / "data/table one.csv");
        std::ofstream(dir / "deep/sub/extra.txt") << "extra";
        fs::create_directories(dir / "lonely");
        std::ofstream(dir / "lonely/extra.txt") << "extra";
        fs::remove(dir / "deep/sub/leaf.txt");
        fs::create_directories(dir / "Results");
        std::ofstream(dir / "Results/mine.log") << "kept";
    };

    spoil();
    auto keep = by_name("Docs");
    keep.overwrite = false;
    am_.download_asset(keep);
    EXPECT_EQ(read_bytes(dir / "readme.txt"), "HELLO");
    EXPECT_TRUE(fs::exists(dir / "lonely/extra.txt"));
    EXPECT_EQ(read_bytes(dir / "data/table one.csv"), std::string(3000, 'x'));

    am_.download_asset(by_name("Docs"));
    expect_same_files(source.path(), dir);
    EXPECT_FALSE(fs::exists(dir / "lonely"));  // the extra file's own folder went
    EXPECT_FALSE(fs::exists(dir / "deep/sub/extra.txt"));
    EXPECT_TRUE(fs::exists(dir / "deep/sub/leaf.txt"));
    EXPECT_EQ(read_bytes(dir / "Results/mine.log"), "kept");  // ignored files stay
}

TEST_F(DownloadFixture, AnExtraFileAloneInItsFolderTakesOnlyThatFolder) {
    import("Docs", source.path());
    auto am_ = manager(settings());
    am_.download_asset(by_name("Docs"));
    const fs::path dir = assets.path() / "Docs";
    fs::create_directories(dir / "a/b");
    std::ofstream(dir / "a/b/extra.txt") << "x";
    am_.download_asset(by_name("Docs"));
    EXPECT_FALSE(fs::exists(dir / "a/b"));
    EXPECT_TRUE(fs::is_directory(dir / "a"));
}

TEST_F(DownloadFixture, AMissingFileIsLoggedAndSkipped) {
    import("Docs", source.path());
    files.set_faults({.not_found = "data/table one.csv"});
    LogCapture log;
    auto report = std::make_shared<RecordingReport>();
    const am::Version got = manager(settings()).download_asset(by_name("Docs", report));
    EXPECT_EQ(got.asset.name, "Docs");
    EXPECT_FALSE(fs::exists(assets.path() / "Docs/data/table one.csv"));
    EXPECT_TRUE(fs::exists(assets.path() / "Docs/readme.txt"));
    EXPECT_LT(report->get_percent_complete(), 100.0);
    EXPECT_TRUE(log.contains("[ERROR][root]"));
    EXPECT_TRUE(log.contains("/files/data/table%20one.csv: status code: 404")) << log.text();
}

// A broken or wrong body fails the download; the file stays as written and the same download
// repeated completes the folder.
TEST_F(DownloadFixture, ABrokenTransferFailsAndARepeatCompletesTheFolder) {
    import("Docs", source.path());
    struct Case {
        standin::FileFaults faults;
        std::string kind;  // of the failure the caller gets
        std::string message_part;
        std::string left_behind;  // the file as written when the download failed
    };
    const std::string original = read_bytes(source.path() / "data/größe.bin");
    const std::vector<Case> cases = {
        {{.corrupt = "data/größe.bin"},
         "orx::asset_manager::AssetManagerException",
         "Downloaded file data/größe.bin does not match",
         std::string(1, static_cast<char>(original[0] ^ 0x5A)) + original.substr(1)},
        // A broken transfer reaches the caller as the HTTP client's error, with its cause.
        {{.dropped = "data/größe.bin"},
         "orx::http::HttpConnectionError",
         "transfer closed with 35000 bytes remaining to read",
         original.substr(0, original.size() / 2)},
    };
    for (const auto& c : cases) {
        fs::remove_all(assets.path() / "Docs");
        auto am_ = manager(settings());
        files.set_faults(c.faults);
        try {
            am_.download_asset(by_name("Docs"));
            ADD_FAILURE() << "the download succeeded";
        } catch (const std::exception& e) {
            EXPECT_EQ(logging::exception_kind(e), c.kind) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
        }
        EXPECT_TRUE(read_bytes(assets.path() / "Docs/data/größe.bin") == c.left_behind)
            << c.message_part;
        files.set_faults({});
        am_.download_asset(by_name("Docs"));
        expect_same_files(source.path(), assets.path() / "Docs");
    }
}

TEST_F(DownloadFixture, ATransferPastItsTimeLimitIsATimeout) {
    source.write("big.bin", std::string(200 * 1024, 'b'));
    import("Docs", source.path());
    files.set_faults({.slow = "big.bin", .slow_pace = std::chrono::milliseconds(20)});
    auto s = settings();
    s.download_timeout = std::chrono::milliseconds(300);
    try {
        manager(s).download_asset(by_name("Docs"));
        FAIL() << "no time-out";
    } catch (const am::TimeoutException& e) {
        EXPECT_STREQ(e.what(), "Failed to download asset. Timed out");
    }
}

TEST_F(DownloadFixture, AFileThatCannotBeWrittenFailsWithTheFileSystemError) {
    import("Docs", source.path());
    // A file where the index wants a folder; kept because nothing is deleted without overwrite.
    fs::create_directories(assets.path() / "Docs");
    std::ofstream(assets.path() / "Docs/deep") << "in the way";
    auto request = by_name("Docs");
    request.overwrite = false;
    EXPECT_THROW(manager(settings()).download_asset(request), fs::filesystem_error);
    EXPECT_EQ(read_bytes(assets.path() / "Docs/deep"), "in the way");
    fs::remove(assets.path() / "Docs/deep");
    manager(settings()).download_asset(request);
    expect_same_files(source.path(), assets.path() / "Docs");
}

// A dependency's path in the SuiteInfo now names its folder beside the main suite.
TEST_F(DownloadFixture, ASuiteWithItsDependencyIsRewrittenAndReportedInOrder) {
    TempDir common, main;
    common.write("SuiteInfo", "{helperSuitesInfo = (); helpedSuitesInfo = (); }");
    common.write("lib.script", "lib");
    main.write("SuiteInfo",
               "{helperSuitesInfo = ({filePath = \"../Shared/Common.suite\"; }, "
               "{filePath = \"/elsewhere/Other.suite\"; }); helpedSuitesInfo = (); }");
    main.write("main.script", "main");
    import("Common.suite", common.path(), "QRT Suite");
    import("Main.suite", main.path(), "QRT Suite", {{ "Common.suite", "" }});

    auto report = std::make_shared<RecordingReport>();
    manager(settings()).download_asset(by_name("Main.suite", report));

    am::SuiteInfoDict dict =
        am::ReadWriteSuiteInfo(assets.path() / "Main.suite/SuiteInfo").get_suite_info_dict();
    EXPECT_EQ(am::SuiteInfoModifier(dict).get_helper_suites(),
              (std::vector<std::string>{(assets.path() / "Common.suite").string(),
                                        "/elsewhere/Other.suite"}));
    EXPECT_EQ(read_bytes(assets.path() / "Common.suite/lib.script"), "lib");

    const auto& calls = report->calls;
    ASSERT_GE(calls.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 5),
              (std::vector<std::string>{"start:2", "version:Main.suite", "files:2",
                                        "version:Common.suite", "files:2"}));
    // Each version ends after its own last file.
    for (const std::string name : {"Main.suite", "Common.suite"}) {
        const auto end = std::find(calls.begin(), calls.end(), "end:" + name);
        ASSERT_NE(end, calls.end());
        EXPECT_EQ(std::count_if(calls.begin(), end,
                                [&](const std::string& c) { return c.starts_with("file:"); }),
                  std::count_if(calls.begin(), calls.end(), [&](const std::string& c) {
                      return c.starts_with("file:");
                  }) - std::count_if(end, calls.end(), [](const std::string& c) {
                      return c.starts_with("file:");
                  }));
    }
}

TEST_F(DownloadFixture, ASuiteWithoutSuiteInfoFailsAfterItsFiles) {
    import("Bare.suite", source.path(), "QRT Suite");
    EXPECT_THROW(manager(settings()).download_asset(by_name("Bare.suite")),
                 am::UnableToLoadSuiteInfoException);
    expect_same_files(source.path(), assets.path() / "Bare.suite");
}

// Names and paths from the service that lead outside their folder write nothing.
TEST_F(DownloadFixture, NamesAndPathsLeadingOutsideAreRefusedBeforeAnyWrite) {
    const auto version = import("Docs", source.path());
    const fs::path index_file = stored(version) / "index.json";
    const std::string original = read_bytes(index_file);
    const fs::path asset_file = stored(version).parent_path().parent_path() / "asset.json";
    const std::string asset_original = read_bytes(asset_file);
    const auto replace = [](std::string text, const std::string& from, const std::string& to) {
        const size_t at = text.find(from);
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    struct Case {
        std::string index;
        std::string asset;
    };
    const std::vector<Case> cases = {
        {replace(original, "\"local_path\": \"readme.txt\"", "\"local_path\": \"../outside.txt\""),
         asset_original},
        {replace(original, "\"local_path\": \"readme.txt\"",
                 "\"local_path\": \"" + (assets.path() / "abs.txt").string() + "\""),
         asset_original},
        {original, replace(asset_original, "\"Docs\"", "\"..\"")},
        {original, replace(asset_original, "\"Docs\"", "\"a/b\"")},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.index != original || c.asset != asset_original);
        std::ofstream(index_file, std::ios::binary | std::ios::trunc) << c.index;
        std::ofstream(asset_file, std::ios::binary | std::ios::trunc) << c.asset;
        am::DownloadRequest request;
        request.assets_dir = assets.path() / "inner";
        request.version_id = version["url"].get<std::string>().substr(
            version["url"].get<std::string>().rfind('/') + 1);
        EXPECT_THROW(manager(settings()).download_asset(request), am::AssetManagerException);
        EXPECT_TRUE(fs::is_empty(assets.path())) << c.index << c.asset;
    }
}

TEST_F(DownloadFixture, AnIndexOfAnotherVersionIsRefusedBeforeItIsStored) {
    const auto version = import("Docs", source.path());
    const fs::path index_file = stored(version) / "index.json";
    std::string text = read_bytes(index_file);
    const std::string url = version["url"].get<std::string>();
    for (size_t at = text.find(url); at != std::string::npos; at = text.find(url, at + 1))
        text.replace(at, url.size(), url + "x");
    std::ofstream(index_file, std::ios::binary | std::ios::trunc) << text;
    EXPECT_THROW(manager(settings()).download_asset(by_name("Docs")), am::AssetManagerException);
    EXPECT_FALSE(fs::exists(assets.path() / "Docs"));
}

TEST_F(DownloadFixture, ArgumentsAndAbsentVersions) {
    am::DownloadRequest request;
    request.assets_dir = assets.path();
    try {
        manager(settings()).download_asset(request);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "asset_name and version_id cannot both be None");
    }
    EXPECT_TRUE(service_fixture.service.requests().empty());
    EXPECT_EQ(manager(settings()).get_current_version("Docs", assets.path()), std::nullopt);
    fs::create_directories(assets.path() / "Docs");
    EXPECT_EQ(manager(settings()).get_current_version("Docs", assets.path()), std::nullopt);
}

// A cancel ends the task at once; the loop goes on, and the same download repeated fetches what
// is missing or incomplete.
TEST_F(DownloadFixture, ACancelDuringTransfersThenARepeatCompletesTheFolder) {
    for (int i = 0; i < 12; ++i)
        source.write("many/f" + std::to_string(i) + ".bin", std::string(40 * 1024, char('a' + i)));
    const auto version = import("Docs", source.path());
    files.set_faults({.slow = "many/f3.bin", .slow_pace = std::chrono::milliseconds(20)});
    auto am_ = manager(settings());
    EventLoop loop;
    std::thread runner([&] { loop.run_forever(); });

    auto report = std::make_shared<RecordingReport>();
    std::promise<void> first_file;
    bool signalled = false;
    report->on_file = [&] {
        if (!std::exchange(signalled, true))
            first_file.set_value();
    };
    auto task = am_.download_asset_async(loop, by_name("Docs", report));
    first_file.get_future().wait();
    bool callback_ran = false;
    task->add_done_callback([&](const auto&) { callback_ran = true; });
    EXPECT_TRUE(task->cancel());
    EXPECT_TRUE(callback_ran);  // on the cancelling thread, before cancel returned
    EXPECT_TRUE(task->cancelled());
    EXPECT_EQ(am_.get_current_version("Docs", assets.path()), version["url"].get<std::string>());

    files.set_faults({});
    auto again = am_.download_asset_async(loop, by_name("Docs"));
    std::promise<void> done;
    again->add_done_callback([&](const auto&) { done.set_value(); });
    done.get_future().wait();
    loop.stop();
    runner.join();
    EXPECT_EQ(again->state(), AsyncTask<am::Version>::State::Done);
    expect_same_files(source.path(), assets.path() / "Docs");
}

// A cancel while a request of the preparation waits for its answer (the version lookup, or the
// ignore file once the index is stored) ends the download at once, long before the request's
// time limit, and writes nothing more.
TEST_F(DownloadFixture, ACancelDuringPreparationAbandonsTheWaitingRequest) {
    using namespace std::chrono_literals;
    struct Case {
        const char* stage;
        bool index_stored;  // what the folder holds when the request hangs
    };
    for (const Case& c : {Case{"version lookup", false}, Case{"ignore file", true}}) {
        SCOPED_TRACE(c.stage);
        const TempDir folder;
        const std::string name = c.index_stored ? "Slow" : "Hung";
        import(name, source.path());
        service_fixture.service.clear_requests();
        files.clear_requests();
        if (c.index_stored) {
            files.set_faults({.slow = ".jirignore", .slow_pace = 60s});
        } else {
            service_fixture.service.set_faults({.hang = 60s});
        }
        auto am_ = manager(settings());  // rest_timeout: 30 s
        EventLoop loop;
        std::thread runner([&] { loop.run_forever(); });
        am::DownloadRequest request = by_name(name);
        request.assets_dir = folder.path();
        auto task = am_.download_asset_async(loop, request);
        // Until the hanging request has reached the service.
        const auto waiting = [&] {
            return c.index_stored ? !files.requests().empty()
                                  : !service_fixture.service.requests().empty();
        };
        while (!waiting())
            std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(100ms);

        EXPECT_TRUE(task->cancel());
        std::promise<void> unwound;  // the loop's next job: the download has let go
        loop.post([&] { unwound.set_value(); });
        const bool in_time = unwound.get_future().wait_for(15s) == std::future_status::ready;
        EXPECT_TRUE(in_time) << "the download still waited for its request";
        loop.stop();
        runner.join();
        service_fixture.service.set_faults({});
        files.set_faults({});

        EXPECT_TRUE(task->cancelled());
        std::vector<std::string> written;
        for (const auto& entry : fs::recursive_directory_iterator(folder.path())) {
            if (entry.is_regular_file())
                written.push_back(fs::relative(entry.path(), folder.path()).generic_string());
        }
        const std::vector<std::string> expected =
            c.index_stored ? std::vector<std::string>{name + "/.jir/index.json"}
                           : std::vector<std::string>{};
        EXPECT_EQ(written, expected);
    }
}

// Every entry below the folder as the file system holds it, links not followed: for a link its
// target text, for a file its bytes, for a folder "<folder>".
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(folder);
         it != fs::recursive_directory_iterator(); ++it) {
        const std::string key = fs::relative(it->path(), folder).generic_string();
        if (it->is_symlink())
            out[key] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            out[key] = "<folder>";
        else
            out[key] = read_bytes(it->path());
    }
    return out;
}

// The stored index of a version, edited: the service serves it so from now on.
void edit_stored_index(const fs::path& index_file,
                       const std::function<void(standin::Json&)>& edit) {
    standin::Json index = standin::Json::parse(read_bytes(index_file));
    edit(index);
    std::ofstream(index_file, std::ios::binary | std::ios::trunc) << index.dump();
}

// A copy of the entry of `from` (same remote file, size and checksum) under the local path `to`.
void add_entry_copy(standin::Json& index, const std::string& from, const std::string& to) {
    for (const auto& entry : index["entries"]) {
        if (entry["local_path"] == from) {
            standin::Json copy = entry;
            copy["local_path"] = to;
            index["entries"].push_back(copy);
            return;
        }
    }
    FAIL() << "no entry " << from;
}

// A link already in the asset folder, wherever it stands and wherever it leads, is never written
// through nor emptied: what lies outside the folder stays byte for byte, nothing is made or
// deleted there, and the download completes the folder.
TEST_F(DownloadFixture, LinksInTheAssetFolderLeadNoWriteOutsideIt) {
    source.write(".jirignore", "Results/\n");
    // Not in the form the rewrite writes, so that a rewrite through a link would show.
    source.write("SuiteInfo", "{helperSuitesInfo = (); helpedSuitesInfo = (); }");
    const auto version = import("Docs", source.path(), "QRT Suite");
    // An entry below the ignored folder, so that an ignored link stands where a file goes.
    edit_stored_index(stored(version) / "index.json", [](standin::Json& index) {
        add_entry_copy(index, "readme.txt", "Results/report.txt");
    });

    struct Case {
        std::string place;   // below the asset folder
        std::string target;  // below the outside folder
        bool folder_link;
        bool overwrite;
    };
    const std::vector<Case> cases = {
        {"readme.txt", "victim.txt", false, true},
        {"readme.txt", "missing.txt", false, true},  // dangling
        {"readme.txt", "victim.txt", false, false},
        {"deep/sub/leaf.txt", "victim.txt", false, false},
        {".jirignore", "victim.txt", false, true},
        {".jirignore", "missing.txt", false, true},
        {".jir", "victims", true, true},
        {".jir", "missing", true, true},
        {".jir/index.json", "victim.txt", false, true},
        {".jir/index.json", "missing.txt", false, true},
        {"SuiteInfo", "victim.txt", false, true},
        {"SuiteInfo", "same-suite-info", false, true},  // same bytes: not fetched, but rewritten
        {"SuiteInfo", "same-suite-info", false, false},
        {"SuiteInfo", "missing.txt", false, true},
        {"deep", "victims", true, false},
        {"deep", "victims", true, true},
        {"deep/sub", "victims", true, false},
        {"data", "victims", true, true},
        {"Results", "victims", true, true},
        {"Results", "victims", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.place + " -> " + c.target + (c.overwrite ? "" : ", kept"));
        TempDir outside;
        outside.write("victim.txt", "outside, not to be touched");
        outside.write("same-suite-info", read_bytes(source.path() / "SuiteInfo"));
        outside.write("victims/sub/leaf.txt", "outside leaf");
        outside.write("victims/table one.csv", "outside table");
        outside.write("victims/report.txt", "outside report");
        outside.write("victims/index.json", "outside index");
        const auto before = snapshot(outside.path());

        TempDir local;
        const fs::path dir = local.path() / "Docs";
        fs::create_directories((dir / c.place).parent_path());
        if (c.folder_link)
            fs::create_directory_symlink(outside.path() / c.target, dir / c.place);
        else
            fs::create_symlink(outside.path() / c.target, dir / c.place);

        auto request = by_name("Docs");
        request.assets_dir = local.path();
        request.overwrite = c.overwrite;
        EXPECT_NO_THROW(manager(settings()).download_asset(request));
        EXPECT_EQ(snapshot(outside.path()), before);
        // What the client writes itself is a file or folder of the asset folder again.
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir / ".jir")));
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir / "deep/sub")));
        for (const std::string file : {".jirignore", ".jir/index.json", "SuiteInfo"})
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / file))) << file;
        // Overwriting, every file of the version is there as a file (a link in its place, kept
        // as a local change otherwise, is replaced).
        if (c.overwrite) {
            for (const std::string file : {"readme.txt", ".jirignore", "deep/sub/leaf.txt",
                                           "data/table one.csv", "data/größe.bin"}) {
                EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / file))) << file;
                EXPECT_EQ(read_bytes(dir / file), read_bytes(source.path() / file)) << file;
            }
            EXPECT_EQ(read_bytes(dir / "Results/report.txt"), "hello");
        }
    }
}

// Index paths name files as on Windows: a backslash separates names. The comparison, the
// deletion of extra files and the file written agree on that one form.
TEST_F(DownloadFixture, ABackslashInAnIndexPathSeparatesNames) {
    const auto version = import("Docs", source.path());
    const fs::path index_file = stored(version) / "index.json";
    const std::string original = read_bytes(index_file);
    const fs::path dir = assets.path() / "Docs";
    auto am_ = manager(settings());

    // Alone, "deep\sub\leaf.txt" is deep/sub/leaf.txt: fetched there once, then found there.
    edit_stored_index(index_file, [](standin::Json& index) {
        for (auto& entry : index["entries"]) {
            if (entry["local_path"] == "deep/sub/leaf.txt")
                entry["local_path"] = "deep\\sub\\leaf.txt";
        }
    });
    am_.download_asset(by_name("Docs"));
    expect_same_files(source.path(), dir);
    auto again = std::make_shared<RecordingReport>();
    am_.download_asset(by_name("Docs", again));
    EXPECT_EQ(again->calls.at(2), "files:0");
    am_.download_asset(by_name("Docs"));
    expect_same_files(source.path(), dir);

    // A local name holding a backslash stands for no entry: it is an extra file, deleted alone.
    std::ofstream(dir / "deep\\sub\\leaf.txt") << "leaf";
    am_.download_asset(by_name("Docs"));
    EXPECT_FALSE(fs::exists(dir / "deep\\sub\\leaf.txt"));
    expect_same_files(source.path(), dir);

    // Both spellings in one index name one file: refused before anything is written, and the
    // folder keeps its files.
    std::ofstream(index_file, std::ios::binary | std::ios::trunc) << original;
    edit_stored_index(index_file, [](standin::Json& index) {
        add_entry_copy(index, "data/table one.csv", "data\\table one.csv");
    });
    const auto before = snapshot(dir);
    EXPECT_THROW(am_.download_asset(by_name("Docs")), am::AssetManagerException);
    EXPECT_EQ(snapshot(dir), before);
}

// Two entries that name one file, or two versions of one asset, are refused before anything is
// written: one file (or folder) would be written from several bodies.
TEST_F(DownloadFixture, TwoEntriesOfOneFileOrTwoVersionsOfOneAssetAreRefused) {
    const auto version = import("Docs", source.path());
    const fs::path index_file = stored(version) / "index.json";
    const std::string original = read_bytes(index_file);
    for (const std::string twin : {"./readme.txt", "data/../readme.txt", "data//table one.csv",
                                   "deep/./sub/leaf.txt", "data/table one.csv"}) {
        SCOPED_TRACE(twin);
        std::ofstream(index_file, std::ios::binary | std::ios::trunc) << original;
        edit_stored_index(index_file,
                          [&](standin::Json& index) { add_entry_copy(index, "readme.txt", twin); });
        try {
            manager(settings()).download_asset(by_name("Docs"));
            ADD_FAILURE() << "the download succeeded";
        } catch (const am::AssetManagerException& e) {
            EXPECT_NE(std::string(e.what()).find(twin), std::string::npos) << e.what();
        }
        EXPECT_TRUE(fs::is_empty(assets.path()));
    }
    std::ofstream(index_file, std::ios::binary | std::ios::trunc) << original;

    // Version 2 of Docs depends on version 1 of Docs.
    TempDir second;
    second.write("readme.txt", "second");
    standin::ImportRequest request("Docs", "version-2", second.path());
    request.dependencies = {{"Docs", "version-1"}};
    service_fixture.store.import_version(request);
    auto download = by_name("Docs");
    download.version_name = "version-2";
    try {
        manager(settings()).download_asset(download);
        ADD_FAILURE() << "the download succeeded";
    } catch (const am::AssetManagerException& e) {
        EXPECT_NE(std::string(e.what()).find("Docs"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(fs::is_empty(assets.path()));
    download.download_dependencies = false;
    manager(settings()).download_asset(download);
    EXPECT_EQ(read_bytes(assets.path() / "Docs/readme.txt"), "second");
}

// The metadata folder is the client's own: an index may not name anything in it.
TEST_F(DownloadFixture, EntriesInTheMetadataFolderAreRefused) {
    const auto version = import("Docs", source.path());
    const fs::path index_file = stored(version) / "index.json";
    const std::string original = read_bytes(index_file);
    auto am_ = manager(settings());
    am_.download_asset(by_name("Docs"));
    const fs::path dir = assets.path() / "Docs";
    const auto before = snapshot(dir);
    for (const std::string planted : {".jir/index.json", ".jir/planted.txt", ".jir", "./.jir/x",
                                      "deep/../.jir/x", ".jir\\index.json"}) {
        SCOPED_TRACE(planted);
        std::ofstream(index_file, std::ios::binary | std::ios::trunc) << original;
        edit_stored_index(index_file, [&](standin::Json& index) {
            add_entry_copy(index, "readme.txt", planted);
        });
        EXPECT_THROW(am_.download_asset(by_name("Docs")), am::AssetManagerException);
        EXPECT_EQ(snapshot(dir), before);
    }
}

// A helper-suite path that ends with a separator names its suite as well.
TEST_F(DownloadFixture, AHelperSuitePathWithATrailingSeparatorIsRewritten) {
    TempDir common, main;
    common.write("SuiteInfo", "{helperSuitesInfo = (); helpedSuitesInfo = (); }");
    main.write("SuiteInfo",
               "{helperSuitesInfo = ({filePath = \"../Shared/Common.suite/\"; }); "
               "helpedSuitesInfo = ({filePath = \"../Other/Common.suite//\"; }); }");
    import("Common.suite", common.path(), "QRT Suite");
    import("Main.suite", main.path(), "QRT Suite");
    manager(settings()).download_asset(by_name("Main.suite"));
    // The stand-in took the helper suite for a dependency, as create and save do.
    EXPECT_TRUE(fs::exists(assets.path() / "Common.suite/SuiteInfo"));
    am::SuiteInfoDict dict =
        am::ReadWriteSuiteInfo(assets.path() / "Main.suite/SuiteInfo").get_suite_info_dict();
    const std::string common_dir = (assets.path() / "Common.suite").string();
    EXPECT_EQ(am::SuiteInfoModifier(dict).get_helper_suites(),
              (std::vector<std::string>{common_dir}));
    EXPECT_EQ(am::SuiteInfoModifier(dict).get_helped_suites(),
              (std::vector<std::string>{common_dir}));
}

// The index may give its SHA-1 digits in upper case: the files still match, when they arrive
// and when the folder is compared again.
TEST_F(DownloadFixture, ChecksumsInUpperCaseMatch) {
    const auto version = import("Docs", source.path());
    const fs::path index_file = stored(version) / "index.json";
    std::string text = read_bytes(index_file);
    standin::Json index = standin::Json::parse(text);
    for (auto& entry : index["entries"]) {
        std::string checksum = entry["checksum"];
        std::transform(checksum.begin(), checksum.end(), checksum.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        entry["checksum"] = checksum;
    }
    std::ofstream(index_file, std::ios::binary | std::ios::trunc) << index.dump();
    auto am_ = manager(settings());
    am_.download_asset(by_name("Docs"));
    expect_same_files(source.path(), assets.path() / "Docs");
    auto again = std::make_shared<RecordingReport>();
    am_.download_asset(by_name("Docs", again));
    EXPECT_EQ(again->calls[2], "files:0");
}

// A file whose body goes on beyond the size the index gives (here without end) fails the
// download as soon as the excess arrives; the file holds no byte beyond its size.
TEST(FileTransfers, ABodyLongerThanItsEntryFailsBeforeTheExcessIsWritten) {
    test::TestHttpServer server([](const test::RecordedRequest&) {
        test::Reply reply;
        reply.raw = [](const std::function<bool(std::string_view)>& write) {
            if (!write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"))
                return;
            const std::string chunk = "1000\r\n" + std::string(0x1000, 'z') + "\r\n";
            while (write(chunk)) {
            }
        };
        return reply;
    });
    TempDir target;
    am::AssetManagerSettings settings;
    settings.address = server.host_port();
    settings.download_timeout = std::chrono::seconds(5);  // without the bound, the disk fills
    auto config = std::make_shared<am::AssetManagerConfig>(settings);
    const am::FileDownloader downloader(config, std::make_shared<http::Client>());
    auto batch = downloader.new_batch();
    am::DownloadProgressReport report;
    const am::IndexEntry entry("a/ten.bin", "/v/files/a/ten.bin", 10,
                               "0000000000000000000000000000000000000000");
    downloader.download_files(*batch, {entry}, target.path(), report, [] {});
    try {
        batch->transfers.run({});
        ADD_FAILURE() << "the endless body was taken";
    } catch (const am::AssetManagerException& e) {
        EXPECT_NE(std::string(e.what()).find("a/ten.bin"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("more than the 10 bytes expected"), std::string::npos)
            << e.what();
    }
    batch.reset();
    const fs::path file = target.path() / "a/ten.bin";
    EXPECT_TRUE(!fs::exists(file) || fs::file_size(file) <= 10u);
}

// A request of the download that fails in a way other than a time-out keeps the exception kind
// the caller expects, but says what happened, in libcurl's words.
TEST(DownloadRequests, FailedRequestsNameTheirCause) {
    auto cert = test::TestCertificate::make();
    test::TestHttpServer looping([](const test::RecordedRequest& r) {
        return test::Reply{302, "", "text/plain", {{"Location", r.target}}};
    });
    test::TestHttpServer cut([](const test::RecordedRequest&) {
        test::Reply reply;
        reply.raw = [](const std::function<bool(std::string_view)>& write) {
            write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"name\": ");
        };
        return reply;
    });
    test::TestHttpServer untrusted([](const test::RecordedRequest&) { return test::Reply{}; },
                                   cert);
    struct Case {
        std::string address;
        std::string scheme;
        std::string cause;
    };
    const std::vector<Case> cases = {
        {looping.host_port(), "http", "Maximum (30) redirects followed"},
        {cut.host_port(), "http", "transfer closed with 91 bytes remaining to read"},
        {untrusted.host_port(), "https", "SSL certificate problem"},
    };
    TempDir assets;
    setenv("CURL_CA_BUNDLE", "/etc/ssl/certs/ca-certificates.crt", 1);
    for (const auto& c : cases) {
        am::AssetManagerSettings settings;
        settings.address = c.address;
        settings.scheme = c.scheme;
        settings.max_retries = 0;
        am::AssetManager manager(std::make_shared<am::AssetManagerConfig>(settings));
        am::DownloadRequest request;
        request.assets_dir = assets.path();
        request.version_id = "0b0e1f6c-0000-4000-8000-000000000001";
        try {
            manager.download_asset(request);
            ADD_FAILURE() << c.cause << ": downloaded";
        } catch (const am::TimeoutException& e) {
            const std::string message = e.what();
            EXPECT_TRUE(
                message.starts_with("Failed to download asset " + *request.version_id + ": "))
                << message;
            EXPECT_NE(message.find(c.cause), std::string::npos) << message;
        }
    }
    unsetenv("CURL_CA_BUNDLE");
    fs::remove_all(cert.folder);
}

}  // namespace
}  // namespace orx::test
