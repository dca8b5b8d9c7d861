// Authoring against the stand-in asset service and its file area: real uploads of real archives,
// real folders on both sides.
#include <archive.h>
#include <archive_entry.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "asset_manager/client/asset_folder.hpp"
#include "asset_manager/client/asset_manager.hpp"
#include "asset_manager/client/authoring/upload_contents.hpp"
#include "asset_manager/client/rest/exceptions.hpp"
#include "asset_service_fixture.hpp"
#include "common/logging.hpp"
#include "folder_contents.hpp"
#include "log_capture.hpp"
#include "standin/assets/file_area.hpp"

namespace orx::test {
namespace {

namespace fs = std::filesystem;
namespace am = asset_manager;
using Strings = std::vector<std::string>;

// The member names and contents of a gzip-compressed tar, in archive order.
std::vector<std::pair<std::string, std::string>> archive_members(const fs::path& file) {
    std::unique_ptr<archive, int (*)(archive*)> in(archive_read_new(), archive_read_free);
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    if (archive_read_open_filename(in.get(), file.c_str(), 65536) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(in.get()));
    std::vector<std::pair<std::string, std::string>> members;
    archive_entry* entry = nullptr;
    while (archive_read_next_header(in.get(), &entry) == ARCHIVE_OK) {
        std::string content(static_cast<size_t>(archive_entry_size(entry)), '\0');
        archive_read_data(in.get(), content.data(), content.size());
        members.emplace_back(archive_entry_pathname_utf8(entry), std::move(content));
    }
    return members;
}

// The exact kind and the message of what the operation throws.
template <class Operation>
std::pair<std::string, std::string> failure_of(Operation&& operation) {
    try {
        operation();
    } catch (const am::AssetManagerException& e) {
        return {logging::exception_kind(e), e.message()};
    } catch (const std::exception& e) {
        return {logging::exception_kind(e), e.what()};
    }
    return {"", "no failure"};
}

// Whether the asset client's logger wrote the message at info level.
bool logged(const LogCapture& log, const std::string& message) {
    std::istringstream lines(log.text());
    for (std::string line; std::getline(lines, line);) {
        if (line.find("[INFO ][jirvane]") != std::string::npos && line.ends_with(" " + message))
            return true;
    }
    return false;
}

std::string kind(const char* name) {
    return std::string("orx::asset_manager::") + name;
}

const std::string kUmlaut =
    "gr\xC3\xB6\xC3\x9F"
    "e.bin";  // "größe.bin"

struct AuthoringFixture : ::testing::Test {
    AuthoringFixture() { files.install(service.server); }

    // The legacy administrator ("legacy-admin"), or another user through the identity server.
    am::AssetManager manager(const std::string& user = "admin",
                             am::AssetManagerSettings settings = {}) const {
        if (settings.address.empty())
            settings = service.settings(TokenKind::Legacy);
        if (user != "admin") {
            settings.auth_token.reset();
            settings.authenticator = service.authenticator(user);
        }
        return am::AssetManager(std::make_shared<am::AssetManagerConfig>(std::move(settings)));
    }

    void download(am::AssetManager& m, const std::string& name, const fs::path& assets_dir,
                  const std::optional<std::string>& version_name = std::nullopt) const {
        am::DownloadRequest request;
        request.assets_dir = assets_dir;
        request.asset_name = name;
        request.version_name = version_name;
        m.download_asset(request);
    }

    // A Generic asset "Docs" made from a folder of a few files, its folder returned.
    fs::path create_docs(const am::AssetManager& m) const {
        fs::path dir = work.mkdir("authored/Docs");
        work.write("authored/Docs/readme.txt", "hello");
        work.write("authored/Docs/deep/sub/leaf.txt", "leaf");
        m.create_asset(dir, am::qrt_suite_ignore_rules(), "version-1", am::AssetType::GENERIC);
        return dir;
    }

    bool no_archive_in(const fs::path& asset_dir) const {
        return !fs::exists(am::detail::_get_tar_path(asset_dir));
    }

    AssetServiceFixture service;
    standin::FileArea files{service.store};
    TempDir work;
};

// Create, download elsewhere, lock, change, report, save, publish, unlock, and the new version
// downloaded into a third folder is the edited folder byte for byte.
TEST_F(AuthoringFixture, LifeCycleOfAnAsset) {
    LogCapture log(spdlog::level::info);
    auto admin = manager();

    // Create from a folder with files the suite rules leave out.
    const fs::path source = work.mkdir("authored/Docs");
    work.write("authored/Docs/readme.txt", "hello");
    work.write("authored/Docs/data/table one.csv", std::string(3000, 'x'));
    work.write("authored/Docs/data/" + kUmlaut, std::string(70000, '\x01'));
    work.write("authored/Docs/" + std::string(120, 'n') + "/long.txt", "a long path");
    work.write("authored/Docs/deep/sub/leaf.txt", "leaf");
    work.write("authored/Docs/Results/run.log", "not part of the asset");
    const am::Version first = admin.create_asset(source, am::qrt_suite_ignore_rules(), "version-1",
                                                 am::AssetType::GENERIC);
    EXPECT_EQ(first.name, "version-1");
    EXPECT_EQ(first.asset.name, "Docs");
    EXPECT_EQ(first.asset.asset_type, am::AssetType::GENERIC);
    EXPECT_EQ(admin.get_current_version("Docs", source.parent_path()), first.url);
    EXPECT_EQ(read_bytes(source / ".jirignore"),
              "*.suite/Results/\n.DS_Store\n.jir/\n.timestamp\nResults/");
    EXPECT_TRUE(no_archive_in(source));
    EXPECT_TRUE(logged(log, "Creating asset Docs in directory " + source.string())) << log.text();
    EXPECT_TRUE(logged(log, "Created asset Docs, version URL=" + first.url));

    // Elsewhere: download, lock, and a save without changes uploads an empty change set.
    const fs::path assets = work.mkdir("checkout");
    const fs::path dir = assets / "Docs";
    download(admin, "Docs", assets);
    auto expected = folder_files(source);
    expected.erase("Results/run.log");
    EXPECT_EQ(folder_files(dir), expected);
    const am::Lock lock = admin.lock_asset("Docs", assets);
    EXPECT_EQ(lock.user, "legacy-admin");
    EXPECT_EQ(admin.get_asset_lock_details("Docs"), lock);
    const am::Version unchanged = admin.save_asset("Docs", assets);
    EXPECT_EQ(unchanged.name, am::UNPUBLISHED_VERSION_NAME);
    EXPECT_EQ(read_bytes(dir / ".jir/changes.json"),
              R"({"added": [], "deleted": [], "modified": []})");

    // Edit, add and delete files; a local edit of the ignore file is undone before comparing.
    std::ofstream(dir / "readme.txt", std::ios::binary | std::ios::trunc) << "HELLO";
    work.write("checkout/Docs/new/file.txt", "new");
    work.write("checkout/Docs/a new " + kUmlaut, "neu");
    fs::remove(dir / "deep/sub/leaf.txt");
    std::ofstream(dir / ".jirignore", std::ios::binary | std::ios::trunc) << "*\n";
    const am::ChangeReport report = admin.report_changes("Docs", assets);
    EXPECT_EQ(report.added, (Strings{"a new " + kUmlaut, "new/file.txt"}));
    EXPECT_EQ(report.deleted, Strings{"deep/sub/leaf.txt"});
    EXPECT_EQ(report.modified, Strings{"readme.txt"});
    EXPECT_EQ(
        report.to_json().dump(),
        R"({"added":["a new )" + kUmlaut +
            R"(","new/file.txt"],"deleted":["deep/sub/leaf.txt"],"modified":["readme.txt"]})");
    EXPECT_EQ(read_bytes(dir / ".jirignore"), read_bytes(source / ".jirignore"));
    EXPECT_EQ(admin.get_current_version("Docs", assets), unchanged.url);

    const am::Version saved = admin.save_asset("Docs", assets);
    EXPECT_EQ(saved.url, unchanged.url);  // the unpublished version is replaced, not added
    EXPECT_TRUE(no_archive_in(dir));
    const auto changes = am::Changes::load_from_file_path(dir / ".jir/changes.json");
    EXPECT_EQ(changes.deleted_local_paths(), Strings{"deep/sub/leaf.txt"});
    EXPECT_EQ(changes.modified_local_paths(), Strings{"readme.txt"});
    EXPECT_TRUE(logged(log, "Saving changes to asset Docs in " + assets.string()));
    EXPECT_TRUE(logged(log, "Reporting changes to asset Docs in directory " + assets.string()));

    const am::Version published = admin.publish_asset_version("Docs", "version-2");
    EXPECT_EQ(published.name, "version-2");
    EXPECT_EQ(published.url, saved.url);
    EXPECT_TRUE(logged(log, "Publishing version version-2 of asset Docs"));
    admin.unlock_asset("Docs", assets);
    EXPECT_THROW(admin.get_asset_lock_details("Docs"), am::AssetLockDoesNotExistException);
    EXPECT_EQ(admin.get_current_version("Docs", assets), published.url);
    EXPECT_TRUE(logged(log, "Locking asset Docs in " + dir.string()));
    EXPECT_TRUE(logged(log, "Unlocking asset Docs in " + assets.string()));
    EXPECT_EQ(admin.get_latest_asset_version("Docs"), published);
    EXPECT_EQ(admin.list_asset_versions("Docs").size(), 2u);

    // Another user downloads the new version into a folder of their own: the same files.
    const fs::path elsewhere = work.mkdir("elsewhere");
    auto author = manager("author");
    download(author, "Docs", elsewhere);
    EXPECT_EQ(folder_files(elsewhere / "Docs"), folder_files(dir));
    EXPECT_FALSE(fs::exists(elsewhere / "Docs/deep/sub/leaf.txt"));
}

// The service's refusals reach the caller as their exceptions: another user's lock, a copy of a
// version that is no longer the latest, an archived asset, a save without the lock.
TEST_F(AuthoringFixture, RefusalsOfTheService) {
    auto admin = manager();
    auto author = manager("author");
    create_docs(admin);
    const fs::path mine = work.mkdir("mine");
    const fs::path theirs = work.mkdir("theirs");
    download(admin, "Docs", mine);
    download(author, "Docs", theirs);

    EXPECT_EQ(failure_of([&] { author.save_asset("Docs", theirs); }),
              std::pair(kind("AssetLockRequiredException"),
                        std::string("Asset Docs must be locked by service-account-author first")));
    admin.lock_asset("Docs", mine);
    EXPECT_EQ(failure_of([&] { author.lock_asset("Docs", theirs); }),
              std::pair(kind("AssetLockedException"),
                        std::string("Asset Docs is locked by legacy-admin")));

    // A new published version makes the other copy stale.
    work.write("mine/Docs/more.txt", "more");
    admin.save_asset("Docs", mine);
    admin.publish_asset_version("Docs", "version-2");
    admin.unlock_asset("Docs", mine);
    const auto [stale_kind, stale_message] = failure_of([&] { author.lock_asset("Docs", theirs); });
    EXPECT_EQ(stale_kind, kind("VersionIsNotLatestException")) << stale_message;
    const auto stale_publish =
        failure_of([&] { author.save_and_publish_new_asset_version("Docs", theirs, "version-3"); });
    EXPECT_EQ(stale_publish.first, kind("VersionIsNotLatestException")) << stale_publish.second;

    // Archived: neither locked nor downloaded until unarchived; archiving needs the lock.
    EXPECT_THROW(admin.archive_asset("Docs"), am::AssetLockRequiredException);
    admin.lock_asset("Docs", mine);
    EXPECT_TRUE(admin.archive_asset("Docs").is_archived);
    EXPECT_THROW(admin.lock_asset("Docs", mine), am::AssetArchivedException);
    EXPECT_TRUE(admin.list_assets().empty());
    EXPECT_EQ(admin.list_assets(true, std::string("Docs")).size(), 1u);
    EXPECT_FALSE(admin.unarchive_asset("Docs").is_archived);
    EXPECT_EQ(admin.lock_asset("Docs", mine).user, "legacy-admin");
}

// The archives hold exactly what the rules do not ignore: ".jirignore" in, ".jir" never; a
// change archive holds the added files, then the modified ones, and no deleted one.
TEST_F(AuthoringFixture, ArchivesHoldWhatTheRulesDoNotIgnore) {
    const fs::path dir = work.mkdir("Suite.suite");
    for (const std::string file :
         {"main.script", ".DS_Store", "Results/top.log", "X.suite/Results/r.log",
          "Y/Results/kept.log", "sub/.DS_Store", ".timestamp", ".jir/stale.txt", "SuiteInfo"}) {
        work.write("Suite.suite/" + file, "content of " + file);
    }
    am::detail::_store_ignore_rules(dir, am::qrt_suite_ignore_rules());
    std::map<std::string, std::string> members;
    {
        const am::UploadArchive archive =
            am::detail::_create_tar(dir, am::qrt_suite_ignore_rules());
        EXPECT_EQ(archive.path(), dir / ".jir/Suite.suite.tar.gz");
        for (auto& [name, content] : archive_members(archive.path()))
            members[name] = content;
    }
    EXPECT_TRUE(no_archive_in(dir));  // gone with its object
    std::map<std::string, std::string> expected;
    for (const std::string file :
         {"main.script", "Y/Results/kept.log", "sub/.DS_Store", "SuiteInfo"})
        expected[file] = "content of " + file;
    expected[".jirignore"] = read_bytes(dir / ".jirignore");
    EXPECT_EQ(members, expected);

    const am::Changes changes({"z-added.txt", "sub/.DS_Store"},
                              {am::IndexEntry{"gone.txt", "", 1, ""}},
                              {am::IndexEntry{"main.script", "", 1, ""}});
    work.write("Suite.suite/z-added.txt", "added");
    const am::UploadArchive archive = am::detail::_create_changes_tar(dir, changes);
    const auto changed = archive_members(archive.path());
    ASSERT_EQ(changed.size(), 3u);
    EXPECT_EQ(changed[0], std::pair(std::string("z-added.txt"), std::string("added")));
    EXPECT_EQ(changed[1].first, "sub/.DS_Store");
    EXPECT_EQ(changed[2].first, "main.script");
}

TEST_F(AuthoringFixture, CheckDependenciesComparesHelperSuitesWithTheService) {
    TempDir plain;
    plain.write("f.txt", "f");
    for (const std::string name : {"B.suite", "C.suite"}) {
        standin::ImportRequest request(name, "version-1", plain.path());
        request.asset_type = "Generic";
        service.store.import_version(request);
    }
    for (const auto& [name, type] : {std::pair("Main.suite", "QRT Suite"), {"Gen", "Generic"}}) {
        standin::ImportRequest request(name, "version-1", plain.path());
        request.asset_type = type;
        request.dependencies = {{"B.suite", ""}, {"C.suite", ""}};
        service.store.import_version(request);
    }
    const fs::path assets = work.mkdir("assets");
    const std::string suite_info =
        "{helperSuitesInfo = ({filePath = \"../A.suite\"; }, {filePath = \"/x/B.suite/\"; }); "
        "helpedSuitesInfo = (); }";
    work.write("assets/Gen/SuiteInfo", suite_info);
    auto admin = manager();

    struct Case {
        std::string asset;
        std::optional<std::string> suite_info;  // none: no SuiteInfo file
        Strings existing, required, missing, extra;
    };
    const std::vector<Case> cases = {
        {"Main.suite",
         suite_info,
         {"B.suite", "C.suite"},
         {"A.suite", "B.suite"},
         {"A.suite"},
         {"C.suite"}},
        {"Main.suite", std::nullopt, {"B.suite", "C.suite"}, {}, {}, {"B.suite", "C.suite"}},
        {"Gen", suite_info, {"B.suite", "C.suite"}, {}, {}, {}},
    };
    for (const auto& c : cases) {
        fs::remove_all(assets / "Main.suite");
        if (c.suite_info)
            work.write("assets/Main.suite/SuiteInfo", *c.suite_info);
        const am::DependencyCheck check = admin.check_dependencies(c.asset, "version-1", assets);
        EXPECT_EQ(check.existing, c.existing) << c.asset;
        EXPECT_EQ(check.required, c.required) << c.asset;
        EXPECT_EQ(check.missing, c.missing) << c.asset;
        EXPECT_EQ(check.extra, c.extra) << c.asset;
    }
    const am::DependencyCheck check{{"B"}, {"A"}, {"A"}, {"B"}};
    EXPECT_EQ(check.to_json().dump(),
              R"({"existing_asset_dependencies":["B"],"required_asset_dependencies":["A"],)"
              R"("missing_asset_dependencies":["A"],"extra_asset_dependencies":["B"]})");

    work.write("assets/Main.suite/SuiteInfo", "not a suite info");
    EXPECT_THROW(admin.check_dependencies("Main.suite", "version-1", assets),
                 am::UnableToLoadSuiteInfoException);
}

// A suite's helper suites become the dependencies of the versions it creates and publishes.
TEST_F(AuthoringFixture, SuitesDeclareTheirHelperSuitesWhenCreatedAndPublished) {
    TempDir plain;
    plain.write("SuiteInfo", "{helperSuitesInfo = (); helpedSuitesInfo = (); }");
    service.store.import_version(standin::ImportRequest("Common.suite", "version-1", plain.path()));
    const fs::path dir = work.mkdir("Main.suite");
    work.write(
        "Main.suite/SuiteInfo",
        "{helperSuitesInfo = ({filePath = \"../Common.suite\"; }); helpedSuitesInfo = (); }");
    work.write("Main.suite/main.script", "main");
    auto admin = manager();
    const am::Version first = admin.create_asset(dir);
    EXPECT_EQ(first.asset.asset_type, am::AssetType::QRT_SUITE);
    EXPECT_EQ(admin.list_dependencies("Main.suite", "version-1").at(0).asset.name, "Common.suite");

    work.write("Main.suite/second.script", "second");
    const am::Version second =
        admin.save_and_publish_new_asset_version("Main.suite", work.path(), "version-2");
    EXPECT_EQ(second.name, "version-2");
    EXPECT_EQ(admin.get_current_version("Main.suite", work.path()), second.url);
    EXPECT_EQ(admin.list_dependencies("Main.suite", "version-2").at(0).asset.name, "Common.suite");
    EXPECT_THROW(admin.get_asset_lock_details("Main.suite"), am::AssetLockDoesNotExistException);
    EXPECT_TRUE(no_archive_in(dir));
    EXPECT_EQ(admin.report_changes("Main.suite", work.path()).to_json().dump(),
              R"({"added":[],"deleted":[],"modified":[]})");
}

// Unlocking after a save drops the unpublished version: the folder keeps the saved files and its
// stored index names the latest published version again.
TEST_F(AuthoringFixture, UnlockAfterASaveKeepsTheFiles) {
    auto admin = manager();
    const fs::path dir = create_docs(admin);
    const auto published = admin.get_latest_asset_version("Docs");
    admin.lock_asset("Docs", dir.parent_path());
    work.write("authored/Docs/unpublished.txt", "kept");
    admin.save_asset("Docs", dir.parent_path());
    admin.unlock_asset("Docs", dir.parent_path());
    EXPECT_EQ(read_bytes(dir / "unpublished.txt"), "kept");
    EXPECT_EQ(admin.get_current_version("Docs", dir.parent_path()), published.url);
    EXPECT_EQ(admin.list_asset_versions("Docs").size(), 1u);
}

// A lock holder's folder that still holds an older version than the latest (locked from
// another folder) is not saved: its change set would undo the latest version's edits. A change
// report from it stores the latest index, as before, but warns.
TEST_F(AuthoringFixture, AFolderBehindTheLatestVersionIsNotSaved) {
    auto admin = manager();
    const fs::path dir = create_docs(admin);
    const fs::path old_assets = work.mkdir("old");
    download(admin, "Docs", old_assets);
    const std::string first_url = *admin.get_current_version("Docs", old_assets);

    admin.lock_asset("Docs", dir.parent_path());
    work.write("authored/Docs/readme.txt", "edited in version 2");
    admin.save_asset("Docs", dir.parent_path());
    const am::Version second = admin.publish_asset_version("Docs", "version-2");
    // Still locked: saving from the folder with version 1 would revert readme.txt.
    service.service.clear_requests();
    const auto [stale_kind, stale_message] =
        failure_of([&] { admin.save_asset("Docs", old_assets); });
    EXPECT_EQ(stale_kind, kind("VersionIsNotLatestException")) << stale_message;
    EXPECT_NE(stale_message.find(first_url), std::string::npos) << stale_message;
    EXPECT_NE(stale_message.find(second.url), std::string::npos) << stale_message;
    for (const auto& request : service.service.requests())
        EXPECT_EQ(request.method, "GET") << request.target;
    EXPECT_EQ(admin.get_current_version("Docs", old_assets), first_url);
    EXPECT_FALSE(fs::exists(old_assets / "Docs/.jir/changes.json"));
    EXPECT_EQ(admin.get_latest_asset_version("Docs"), second);

    // Save after save from the lock holder's own folder: the unpublished version is the latest.
    work.write("authored/Docs/readme.txt", "edited again");
    const am::Version unpublished = admin.save_asset("Docs", dir.parent_path());
    EXPECT_EQ(admin.save_asset("Docs", dir.parent_path()).url, unpublished.url);

    {
        LogCapture log(spdlog::level::info);
        const am::ChangeReport report = admin.report_changes("Docs", old_assets);
        EXPECT_EQ(report.modified, Strings{"readme.txt"});
        EXPECT_TRUE(log.contains("[WARNI][jirvane]")) << log.text();
        EXPECT_TRUE(log.contains("The folder " + (old_assets / "Docs").string() +
                                 " held the version " + first_url + ", not the latest version " +
                                 unpublished.url))
            << log.text();
    }
    EXPECT_EQ(admin.get_current_version("Docs", old_assets), unpublished.url);
    LogCapture quiet(spdlog::level::info);
    admin.report_changes("Docs", old_assets);
    EXPECT_FALSE(quiet.contains("[WARNI]")) << quiet.text();
}

// create_asset writes its rules over an ignore file the author put in the folder, and says so
// when that file held other patterns.
TEST_F(AuthoringFixture, CreateWarnsWhenItReplacesOtherIgnoreRules) {
    struct Case {
        const char* name;
        std::optional<std::string> ignore_file;
        bool warned;
    };
    const Case cases[] = {
        {"None", std::nullopt, false},
        {"Same", "Results/\n.timestamp\n# a comment\n.DS_Store\n*.suite/Results/\n", false},
        {"Other", "*.tmp\n", true},
        {"NotText", std::string("\xff\xfe", 2), true},
    };
    for (const Case& c : cases) {
        const fs::path dir = work.mkdir(std::string("ignore/") + c.name);
        work.write(std::string("ignore/") + c.name + "/file.txt", "x");
        if (c.ignore_file)
            work.write(std::string("ignore/") + c.name + "/.jirignore", *c.ignore_file);
        LogCapture log(spdlog::level::info);
        manager().create_asset(dir, am::qrt_suite_ignore_rules(), "v1", am::AssetType::GENERIC);
        EXPECT_EQ(log.contains("[WARNI][jirvane]"), c.warned) << c.name << log.text();
        if (c.warned) {
            EXPECT_TRUE(log.contains("The ignore file " + (dir / ".jirignore").string() +
                                     " held other rules than those the asset is created with"))
                << log.text();
        }
        EXPECT_EQ(read_bytes(dir / ".jirignore"),
                  "*.suite/Results/\n.DS_Store\n.jir/\n.timestamp\nResults/");
    }
}

// Names that are not folder names on every system are refused before anything is written or
// sent.
TEST_F(AuthoringFixture, IllegalNamesAreRefusedBeforeAnyWrite) {
    for (const std::string name : {"CON", "LPT1", "trailing.", "trailing ", "a:b"}) {
        const fs::path dir = work.mkdir("names/" + name);
        work.write("names/" + name + "/file.txt", "x");
        EXPECT_EQ(failure_of([&] { manager().create_asset(dir); }),
                  std::pair(kind("IllegalAssetNameException"),
                            name + " is not a legal directory name on all supported systems"));
        EXPECT_EQ(folder_files(dir).size(), 1u) << name;
        EXPECT_FALSE(fs::exists(dir / ".jir")) << name;
    }
    EXPECT_EQ(failure_of([&] { manager().create_asset(work / "missing"); }),
              std::pair(kind("AssetManagerException"),
                        (work / "missing").string() + " is not a directory"));
    EXPECT_EQ(failure_of([&] { manager().lock_asset("missing", work.path()); }),
              std::pair(kind("AssetManagerException"),
                        (work / "missing").string() + " is not a directory"));
    EXPECT_TRUE(service.service.requests().empty());

    // A trailing separator or a "." names the folder itself.
    const fs::path dir = work.mkdir("Fine");
    EXPECT_EQ(manager()
                  .create_asset(dir.string() + "/", am::qrt_suite_ignore_rules(), "v1",
                                am::AssetType::GENERIC)
                  .asset.name,
              "Fine");
}

// Every way out of an upload removes its archive; what the operation wrote before stays.
TEST_F(AuthoringFixture, NoArchiveIsLeftAfterAFailedUpload) {
    auto admin = manager();
    const fs::path docs = create_docs(admin);

    // The service refuses a second asset of the same name.
    const fs::path again = work.mkdir("again/Docs");
    work.write("again/Docs/other.txt", "other");
    EXPECT_THROW(admin.create_asset(again), am::AssetAlreadyExistsException);
    EXPECT_TRUE(no_archive_in(again));
    EXPECT_TRUE(fs::exists(again / ".jirignore"));

    // A suite whose SuiteInfo cannot be read fails between archive and upload.
    const fs::path broken = work.mkdir("broken/Broken.suite");
    work.write("broken/Broken.suite/SuiteInfo", "{no pairs}");
    EXPECT_THROW(admin.create_asset(broken), am::UnableToLoadSuiteInfoException);
    EXPECT_TRUE(no_archive_in(broken));
    EXPECT_TRUE(fs::is_directory(broken / ".jir"));

    // A save without the lock: the change set and the fetched index stay.
    work.write("authored/Docs/new.txt", "new");
    EXPECT_THROW(admin.save_asset("Docs", docs.parent_path()), am::AssetLockRequiredException);
    EXPECT_TRUE(no_archive_in(docs));
    EXPECT_EQ(am::Changes::load_from_file_path(docs / ".jir/changes.json").added,
              Strings{"new.txt"});

    // An upload that stalls past its limit.
    auto settings = service.settings(TokenKind::Legacy);
    settings.upload_timeout = std::chrono::milliseconds(300);
    service.service.set_faults({.hang = std::chrono::seconds(3)});
    const fs::path slow = work.mkdir("slow/Slow");
    work.write("slow/Slow/file.txt", "x");
    EXPECT_EQ(failure_of([&] { manager("admin", settings).create_asset(slow); }),
              std::pair(kind("TimeoutException"),
                        std::string("Failed to upload asset Slow. Request timed out")));
    EXPECT_TRUE(no_archive_in(slow));
}

// A link where create puts its archive, or in place of the metadata folder, is replaced: the
// archive is never written through it, and what it led to stays as it was.
TEST_F(AuthoringFixture, CreateWritesItsArchiveInPlaceOfALinkNotThroughIt) {
    TempDir outside;
    const fs::path victim = outside.write("victim.tar.gz", "outside, not to be touched");
    outside.write("folder/kept.txt", "kept");
    struct Case {
        std::string name;
        std::string link;  // below the asset folder
        fs::path target;
        bool folder;
    };
    const std::vector<Case> cases = {
        {"Linked", ".jir/Linked.tar.gz", victim, false},
        {"Dangling", ".jir/Dangling.tar.gz", outside.path() / "made.tar.gz", false},
        {"Metadata", ".jir", outside.path() / "folder", true},
    };
    auto admin = manager();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = work.mkdir(c.name);
        work.write(c.name + "/file.txt", "content");
        fs::create_directories((dir / c.link).parent_path());
        if (c.folder)
            fs::create_directory_symlink(c.target, dir / c.link);
        else
            fs::create_symlink(c.target, dir / c.link);
        admin.create_asset(dir, am::qrt_suite_ignore_rules(), "version-1", am::AssetType::GENERIC);
        EXPECT_EQ(read_bytes(victim), "outside, not to be touched");
        EXPECT_FALSE(fs::exists(outside.path() / "made.tar.gz"));
        EXPECT_EQ(std::distance(fs::directory_iterator(outside.path() / "folder"), {}), 1);
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir / ".jir")));
    }
}

// A save keeps its change set in the metadata folder: a link at its place is replaced by the
// file, and what it led to outside the folder stays as it was.
TEST_F(AuthoringFixture, SavesWriteTheirChangeSetInPlaceOfALinkNotThroughIt) {
    auto admin = manager();
    const fs::path dir = create_docs(admin);
    TempDir outside;
    const fs::path victim = outside.write("victim.json", "outside, not to be touched");
    const auto link_changes_file = [&] {
        fs::remove(dir / ".jir/changes.json");
        fs::create_symlink(victim, dir / ".jir/changes.json");
    };
    link_changes_file();
    admin.lock_asset("Docs", dir.parent_path());
    work.write("authored/Docs/saved.txt", "saved");
    admin.save_asset("Docs", dir.parent_path());
    EXPECT_EQ(read_bytes(victim), "outside, not to be touched");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / ".jir/changes.json")));
    admin.unlock_asset("Docs", dir.parent_path());

    link_changes_file();
    work.write("authored/Docs/published.txt", "published");
    admin.save_and_publish_new_asset_version("Docs", dir.parent_path(), "version-2");
    EXPECT_EQ(read_bytes(victim), "outside, not to be touched");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / ".jir/changes.json")));
}

// The one-request operations log their line and come back translated.
TEST_F(AuthoringFixture, ThinOperations) {
    auto admin = manager();
    create_docs(admin);
    TempDir plain;
    plain.write("f.txt", "f");
    standin::ImportRequest request("Lib", "version-1", plain.path());
    request.asset_type = "Generic";
    service.store.import_version(request);
    LogCapture log(spdlog::level::info);

    EXPECT_EQ(admin.ping(), (nlohmann::ordered_json{{"ping", "pong"}}));
    EXPECT_EQ(admin.get_asset("Docs").latest_version->name, "version-1");
    EXPECT_EQ(admin.list_assets(false, std::nullopt, std::string("Generic")).size(), 2u);
    EXPECT_EQ(admin.get_asset_version("Docs", "version-1").asset.name, "Docs");
    admin.lock_asset("Docs", work / "authored");
    const am::VersionDependency dependency =
        admin.create_dependency("Docs", "version-1", "Lib", "version-1");
    EXPECT_EQ(dependency.depends_on_version.asset.name, "Lib");
    EXPECT_EQ(admin.list_dependants("Lib", "version-1").at(0).asset.name, "Docs");
    EXPECT_THROW(admin.delete_asset("Lib"), am::AssetHasDependantsException);
    admin.delete_dependency("Docs", "version-1", "Lib", "version-1");
    EXPECT_THROW(admin.delete_dependency("Docs", "version-1", "Lib", "version-1"),
                 am::VersionDependencyDoesNotExistException);
    admin.delete_asset("Lib");
    EXPECT_THROW(admin.get_asset("Lib"), am::AssetDoesNotExistException);
    EXPECT_THROW(admin.publish_asset_version("Docs", "version-2"),
                 am::VersionDoesNotExistException);  // nothing saved yet

    for (const std::string line :
         {"Getting asset Docs", "Listing assets", "Getting asset Docs version version-1",
          "Creating dependency between asset Docs, version version-1, and asset Lib, version "
          "version-1",
          "Listing dependants for asset Lib, version version-1",
          "Deleting dependency between asset Docs, version version-1, and asset Lib, version "
          "version-1",
          "Publishing version version-2 of asset Docs"}) {
        EXPECT_TRUE(logged(log, line)) << line << "\n" << log.text();
    }
}

}  // namespace
}  // namespace orx::test
