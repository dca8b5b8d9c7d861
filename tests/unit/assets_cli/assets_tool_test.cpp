// orx-assets against the stand-in asset service over real HTTP: the life of a suite from its
// creation to a second published version, downloaded elsewhere and compared byte for byte; the
// refusals as one line and status 1; the connection settings from options, environment and the
// agent's INI file; command lines the tool does not take.
#include "assets_cli/assets_tool.hpp"

#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "standin/assets/asset_service.hpp"
#include "standin/assets/asset_store.hpp"
#include "standin/assets/file_area.hpp"
#include "standin/identity/identity_service.hpp"
#include "standin/server/standin_server.hpp"
#include "temp_dir.hpp"
#include "utils/auth/auth_token_utils.hpp"

namespace orx::test {
namespace {

using Json = nlohmann::ordered_json;

// Signs an HS256 token with a secret of the tests' own. The fixture hands the finished token to
// its IdentityService, and the compatibility-mode tests send the same string, so both sides must
// use one copy, kept in the `legacy_token` field.
std::string admin_legacy_token() {
    utils::TokenOptions token;
    token.username = "legacy-admin";
    token.is_admin = true;
    token.jwt_secret = "legacy-secret-of-the-cli-tests";
    return utils::create_hs256_token(token);
}

// What one run left behind: the exit status and the two output streams, kept apart so a test can
// tell a result from a message. `json()` parses `out` anew on each call and throws if it isn't
// JSON, so tests assert the status first, with `err` as the explanation.
struct ToolRun {
    int status;
    std::string out;
    std::string err;
    Json json() const { return Json::parse(out); }
};

// Every regular file below `folder` but the metadata folder, by relative path, with its bytes.
std::map<std::string, std::string> files_below(const std::filesystem::path& folder) {
    // A map rather than a list, so that two folders compare equal whatever order the directories
    // are walked in, and a difference in either a path or its bytes makes them unequal.
    std::map<std::string, std::string> files;
    for (auto it = std::filesystem::recursive_directory_iterator(folder);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        // Matches at any depth. Without `disable_recursion_pending()` the `continue` would skip
        // only the folder's own entry, and the next `++it` would still descend into it.
        if (it->path().filename() == ".jir") {
            it.disable_recursion_pending();
            continue;
        }
        // Directories get no entry of their own, so an empty folder on one side only goes
        // unnoticed in a comparison.
        if (!it->is_regular_file())
            continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        // The key is relative to `folder` and written with forward slashes, for example
        // `tests/login.script`. That makes the author's folder and a download elsewhere
        // comparable, and lets tests erase or look up an entry by a literal name.
        files[std::filesystem::relative(it->path(), folder).generic_string()] = bytes.str();
    }
    return files;
}

// GoogleTest builds a new fixture for each test, so every test starts with its own server, an
// empty store and empty folders. That is why a test may expect an empty asset list or an empty
// request log without cleaning up first.
class AssetsToolTest : public ::testing::Test {
  protected:
    AssetsToolTest() {
        identity.install(server);
        service.install(server);
        file_area.install(server);
    }

    std::string host_url() const { return "http://127.0.0.1:" + std::to_string(server.port()); }

    // The identity-server settings of a client, as environment variables.
    std::map<std::string, std::string> client_env(const std::string& client) const {
        // The secret follows from the client's name, so "author" gives "author-secret"; this has
        // to agree with the client list given to `identity` below. The suite root is the author's
        // folder for every client, so a run as "other" must pass `--suite-root-folder` if it is to
        // work on files of its own.
        return {{"ORX_HOST_URL", host_url()},
                {"ORX_TOKEN_URL", identity.token_url()},
                {"ORX_AGENT_CLIENT_ID", client},
                {"ORX_AGENT_CLIENT_SECRET", client + "-secret"},
                {"VEXDRIVE_SUITE_ROOT", authoring.path().string()}};
    }

    // Runs the tool inside the test process, with string streams for its output and the given map
    // as its environment. Nothing is asserted here: a failed run comes back as a status and text,
    // so refusals can be tested like successes.
    ToolRun run(const std::vector<std::string>& args,
                std::map<std::string, std::string> env) const {
        std::ostringstream out;
        std::ostringstream err;
        const int status = assets_cli::run_assets_tool(
            args, agent::environment_from(std::move(env)), out, err, false);
        return {status, out.str(), err.str()};
    }
    ToolRun run_as(const std::string& client, const std::vector<std::string>& args) const {
        return run(args, client_env(client));
    }

    // The order of the fields matters, since members are built in the order they are declared:
    // `store` needs the path of `storage`, `identity` needs `legacy_token`, and `service` needs
    // both `store` and `identity`.
    TempDir storage;
    TempDir authoring;  // the author's assets folder
    TempDir elsewhere;  // another user's assets folder
    standin::StandinServer server{standin::ServerOptions{}};
    std::string legacy_token = admin_legacy_token();
    // Each client is listed with the secret that `client_env` derives for it. A client added here
    // under another pattern of secret could not be used through `run_as`.
    standin::IdentityService identity{
        {"orx", {{"author", "author-secret"}, {"other", "other-secret"}}, {legacy_token}, 300}};
    standin::AssetStore store{storage.path() / "service"};
    standin::AssetService service{store, identity};
    standin::FileArea file_area{store};
};

TEST_F(AssetsToolTest, SuiteIsCreatedChangedPublishedAndDownloadedAgainIdentical) {
    // In the form a download writes it back (a byte-order mark, one line), so that the downloaded
    // folders can be compared byte for byte.
    authoring.write("Suite/SuiteInfo",
                    "\xEF\xBB\xBF{helperSuitesInfo = (); helpedSuitesInfo = (); }");
    authoring.write("Suite/tests/login.script", "open app\nlog in\n");
    authoring.write("Suite/tests/logout.script", "log out\n");
    authoring.write("Suite/data/users.csv", "name\nada\n");
    authoring.write("Suite/Results/run1.log", "ignored by the suite rules\n");

    // The folder is given with a trailing slash on purpose: the asset must still be named "Suite",
    // not by the empty last part of such a path.
    ToolRun created = run_as("author", {"--json", "create", (authoring / "Suite/").string()});
    ASSERT_EQ(created.status, 0) << created.err;
    EXPECT_EQ(created.json()["name"], "version-1");
    EXPECT_EQ(created.json()["asset"]["name"], "Suite");

    ToolRun downloaded =
        run_as("other", {"--suite-root-folder", elsewhere.path().string(), "download", "Suite"});
    ASSERT_EQ(downloaded.status, 0) << downloaded.err;
    EXPECT_NE(downloaded.out.find("Downloaded Suite version-1"), std::string::npos);
    EXPECT_NE(downloaded.err.find("Suite version-1: done"), std::string::npos) << downloaded.err;
    // The author's folder is the yardstick, less the one file the suite's ignore rules keep out of
    // the upload. If the log were uploaded after all, the download would hold one entry too many
    // and the comparison would fail.
    auto expected = files_below(authoring / "Suite");
    expected.erase("Results/run1.log");
    EXPECT_EQ(files_below(elsewhere / "Suite"), expected);

    ASSERT_EQ(run_as("author", {"lock", "Suite"}).status, 0);
    // The author still holds the lock, so the second client must be turned down. The message names
    // the service's exception after the tool's own prefix, and the count of newlines below proves
    // it is a single, finished line.
    ToolRun refused =
        run_as("other", {"--suite-root-folder", elsewhere.path().string(), "lock", "Suite"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("orx-assets: AssetLockedException: "), std::string::npos)
        << refused.err;
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;

    // One change of each kind: a file modified, one added and one removed, so that the report has
    // a line for each letter.
    authoring.write("Suite/tests/login.script", "open app\nlog in with a key\n");
    authoring.write("Suite/tests/search.script", "search\n");
    std::filesystem::remove(authoring / "Suite/tests/logout.script");
    ToolRun report = run_as("author", {"report-changes", "Suite"});
    ASSERT_EQ(report.status, 0) << report.err;
    // The lines run by letter, not by path: sorted by path, login would come first, then logout,
    // then search.
    EXPECT_EQ(report.out, "A tests/search.script\nD tests/logout.script\nM tests/login.script\n");

    ToolRun saved = run_as("author", {"save", "Suite"});
    ASSERT_EQ(saved.status, 0) << saved.err;
    // Saving gives the changes no version name yet; the name comes with the publish that follows.
    // The list further down then holds just the two published names, so the saved state doesn't
    // linger as a third version.
    EXPECT_EQ(saved.out, "Saved asset Suite as version __UNPUBLISHED__\n");
    ToolRun published = run_as("author", {"--json", "publish", "Suite", "version-2"});
    ASSERT_EQ(published.status, 0) << published.err;
    EXPECT_EQ(published.json()["name"], "version-2");
    ASSERT_EQ(run_as("author", {"unlock", "Suite"}).status, 0);

    ToolRun versions = run_as("other", {"--json", "list-versions", "Suite"});
    ASSERT_EQ(versions.status, 0) << versions.err;
    std::vector<std::string> names;
    for (const Json& version : versions.json())
        names.push_back(version["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"version-1", "version-2"}));

    ToolRun again =
        run_as("other", {"--suite-root-folder", elsewhere.path().string(), "download", "Suite"});
    ASSERT_EQ(again.status, 0) << again.err;
    // Computed afresh, since the author's folder has changed since the first download. The target
    // folder still holds version-1, so this download has to update a folder in use, not fill an
    // empty one.
    expected = files_below(authoring / "Suite");
    expected.erase("Results/run1.log");
    EXPECT_EQ(files_below(elsewhere / "Suite"), expected);
    // Makes sure the yardstick itself lacks the removed file. With the equality above, it follows
    // that the second download deleted the copy of logout.script that the first one had left
    // there.
    EXPECT_EQ(expected.count("tests/logout.script"), 0U);
}

TEST_F(AssetsToolTest, ConnectionSettingsComeFromOptionsEnvironmentOrTheAgentsIniFile) {
    ASSERT_EQ(run_as("author", {"ping"}).status, 0);

    // Compatibility mode: a bearer token and host:port.
    ToolRun legacy =
        run({"--compatibility-mode", "-s", "127.0.0.1:" + std::to_string(server.port()), "--no-ssl",
             "--token", legacy_token, "--json", "list-assets"},
            {});
    ASSERT_EQ(legacy.status, 0) << legacy.err;
    EXPECT_EQ(legacy.json(), Json::array());
    // The token need not stand on the command line: ORX_TOKEN, or a file only its owner reads.
    const std::vector<std::string> legacy_args = {
        "--compatibility-mode", "-s", "127.0.0.1:" + std::to_string(server.port()), "--no-ssl"};
    // Puts the shared options ahead of the given ones, so that the command stays last. `args` is
    // taken by value, so the insertion changes only this copy.
    auto with = [&](std::vector<std::string> args) {
        args.insert(args.begin(), legacy_args.begin(), legacy_args.end());
        return args;
    };
    // The token is written with a newline at its end, as a text file usually has one; the run with
    // this file must succeed all the same.
    const auto token_file = authoring.write("token", legacy_token + "\n");
    // Narrowed to its owner before the first use, because the tool turns down a token file that
    // others can read, as the run with mode 0644 below shows.
    std::filesystem::permissions(token_file, std::filesystem::perms::owner_read);
    EXPECT_EQ(run(with({"ping"}), {{"ORX_TOKEN", legacy_token}}).status, 0);
    EXPECT_EQ(
        run(with({"--token-file", token_file.string(), "ping"}), {{"ORX_TOKEN", "wrong"}}).status,
        0);
    std::filesystem::permissions(token_file, std::filesystem::perms(0644));
    const ToolRun readable = run(with({"--token-file", token_file.string(), "ping"}), {});
    EXPECT_EQ(readable.status, 1);
    EXPECT_NE(readable.err.find("can be read by others (mode 0644)"), std::string::npos)
        << readable.err;
    // The refusal may name the file and its mode, but must not print the token that it holds.
    EXPECT_EQ(readable.err.find(legacy_token), std::string::npos) << readable.err;

    // The agent's INI file, with a section per server and execution environment.
    const auto ini =
        authoring.write("agent.ini",
                        "[one]\nhost_url = http://127.0.0.1:1\nenv_id = a\n"
                        "[two]\nhost_url = " +
                            host_url() + "\nenv_id = b\ntoken_url = " + identity.token_url() +
                            "\nagent_client_id = author\nagent_client_secret = author-secret\n");
    ToolRun from_ini =
        run({"-f", ini.string(), "-s", host_url(), "--env-id", "b", "list-assets"}, {});
    EXPECT_EQ(from_ini.status, 0) << from_ini.err;
    EXPECT_EQ(from_ini.out, "none\n");

    // One command line that must fail. `message` is a part of the expected error text, not the
    // whole, and `what` only labels the case in a test failure.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        int status;
        const char* message;
    };
    // The status tells the kinds of failure apart: 1 for settings or credentials that don't work,
    // 2 for a command line the tool can't take. The cases without a command or with an unknown one
    // have an empty environment, so the command line must be judged before missing settings are
    // reported.
    const std::vector<Case> cases = {
        {"no client secret",
         {"ping"},
         {{"ORX_HOST_URL", host_url()},
          {"ORX_TOKEN_URL", identity.token_url()},
          {"ORX_AGENT_CLIENT_ID", "author"}},
         1,
         "[agent_client_secret] not found"},
        {"a wrong client secret",
         {"list-assets"},
         {{"ORX_HOST_URL", host_url()},
          {"ORX_TOKEN_URL", identity.token_url()},
          {"ORX_AGENT_CLIENT_ID", "author"},
          {"ORX_AGENT_CLIENT_SECRET", "guess"}},
         1,
         "orx-assets: "},
        {"no token in compatibility mode",
         {"--compatibility-mode", "-s", "h:1", "ping"},
         {},
         1,
         "Missing auth token"},
        {"a server that is no URL",
         {"ping"},
         {{"ORX_HOST_URL", "orx.example.com"},
          {"ORX_TOKEN_URL", "u"},
          {"ORX_AGENT_CLIENT_ID", "a"},
          {"ORX_AGENT_CLIENT_SECRET", "b"}},
         1,
         "must be a URL"},
        {"no command", {"--json"}, {}, 2, "no command given"},
        {"an unknown command", {"frobnicate"}, {}, 2, "unknown command \"frobnicate\""},
        {"a missing argument", {"lock"}, client_env("author"), 2, "lock takes 1 argument"},
        {"an unknown option",
         {"lock", "Suite", "--force"},
         client_env("author"),
         2,
         "unknown option \"--force\""},
        {"an unknown asset type",
         {"create", "x", "--type", "Movie"},
         client_env("author"),
         2,
         "unknown asset type \"Movie\""},
    };
    for (const Case& c : cases) {
        const ToolRun result = run(c.args, c.env);
        EXPECT_EQ(result.status, c.status) << c.what << ": " << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.what << ": " << result.err;
        // The secrets from `client_env` end in "-secret", so this finds one that leaked into an
        // error. The setting's name, `agent_client_secret`, is spelled with an underscore and
        // doesn't trip the check.
        EXPECT_EQ(result.err.find("-secret"), std::string::npos) << c.what << ": " << result.err;
    }
}

TEST_F(AssetsToolTest, VersionComesBeforeTheCommandAndLeavesTheCommandsOwnOption) {
    // A shortened spelling, run with an empty environment: the version must be shown without any
    // connection settings. The leading newlines in the checks below require each library to start
    // a line of its own.
    const ToolRun version = run({"--vers"}, {});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_TRUE(version.out.starts_with("orx-assets ")) << version.out;
    EXPECT_NE(version.out.find("\nlibcurl "), std::string::npos) << version.out;
    EXPECT_NE(version.out.find("\nOpenSSL "), std::string::npos) << version.out;
    EXPECT_NE(version.out.find("\nBoost "), std::string::npos) << version.out;
    // After the command it is that command's option: ping has none.
    const ToolRun after = run({"ping", "--version"}, client_env("author"));
    EXPECT_EQ(after.status, 2) << after.err;
    EXPECT_NE(after.err.find("unknown option \"--version\""), std::string::npos) << after.err;
}

// The options' unique prefixes from before --token-file and --version still name them.
TEST_F(AssetsToolTest, UniquePrefixesOfTheEarlierOptionsStillResolve) {
    const std::string port = "127.0.0.1:" + std::to_string(server.port());
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* out;
    };
    // Each row mixes shortened and full names. The server is given as `--ser`, `--ho` and `-s`,
    // and the token both as a separate argument and after an equals sign. The last row names a
    // suite root that doesn't exist, which must not stop a command that only lists assets.
    const Case cases[] = {
        {{"--comp", "--ser", port, "--no-s", "--token", legacy_token, "--j", "list-assets"},
         0,
         "[]"},
        {{"--comp", "--ho", port, "--no", "--token", legacy_token, "--json", "ping"}, 0, ""},
        {{"--compatibility-mode", "-s", port, "--no-ssl", "--token=" + legacy_token, "--d", "ping"},
         0,
         ""},
        {{"--comp", "-s", port, "--no-ssl", "--token", legacy_token, "--su", "/nonexistent",
          "list-assets"},
         0,
         "none"},
    };
    for (const Case& c : cases) {
        const ToolRun result = run(c.args, {});
        EXPECT_EQ(result.status, c.status) << c.args[1] << ": " << result.err;
        // An empty string is found in any output, so for the ping rows the status alone decides.
        EXPECT_NE(result.out.find(c.out), std::string::npos) << c.args[1] << ": " << result.out;
    }
    // Exact names win over the longer options they begin: --token over --token-file and
    // --token-url.
    EXPECT_EQ(run({"--comp", "-s", port, "--no-ssl", "--token", legacy_token, "ping"}, {}).status,
              0);
    // Not an exact name, and the beginning of two options, so the tool must refuse to choose and
    // name both. `--token` is no candidate, being shorter than what was typed.
    const ToolRun shared = run({"--token-", "x", "ping"}, {});
    EXPECT_EQ(shared.status, 2);
    EXPECT_NE(shared.err.find("could match --token-file, --token-url"), std::string::npos)
        << shared.err;
}

TEST_F(AssetsToolTest, HelpListsEveryCommand) {
    const ToolRun help = run({"--help"}, {});
    EXPECT_EQ(help.status, 0);
    for (const char* command :
         {"create FOLDER", "lock ASSET", "unlock ASSET", "save ASSET", "publish ASSET NEW_VERSION",
          "save-and-publish ASSET NEW_VERSION", "download ASSET", "report-changes ASSET",
          "check-dependencies ASSET VERSION", "list-assets", "list-versions ASSET", "archive ASSET",
          "unarchive ASSET", "delete ASSET", "ping"}) {
        // The two leading spaces tie the match to the start of an entry. Without them "lock ASSET"
        // would also be found inside "unlock ASSET", and "archive ASSET" inside "unarchive ASSET",
        // so a missing command could go unnoticed.
        EXPECT_NE(help.out.find("  " + std::string(command)), std::string::npos) << command;
    }
}

TEST_F(AssetsToolTest, ArchivedAssetIsRefusedUntilUnarchivedAndDeleteRemovesIt) {
    authoring.write("Tools/readme.txt", "tools\n");
    ASSERT_EQ(
        run_as("author", {"create", (authoring / "Tools").string(), "--type", "Generic"}).status,
        0);
    ASSERT_EQ(run_as("author", {"lock", "Tools"}).status, 0);
    ToolRun archived = run_as("author", {"archive", "Tools"});
    ASSERT_EQ(archived.status, 0) << archived.err;
    EXPECT_EQ(archived.out, "Archived asset Tools\n");

    ToolRun refused =
        run_as("other", {"--suite-root-folder", elsewhere.path().string(), "download", "Tools"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("AssetArchivedException"), std::string::npos) << refused.err;
    // The asset has to stay visible when archived ones are asked for, even though its download has
    // just been refused.
    ToolRun listed = run_as("other", {"list-assets", "--include-archived"});
    EXPECT_NE(listed.out.find("Tools"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("yes"), std::string::npos) << listed.out;

    ASSERT_EQ(run_as("author", {"unarchive", "Tools"}).status, 0);
    // The same command that was refused above, so the changed outcome is due to the unarchiving
    // alone.
    EXPECT_EQ(
        run_as("other", {"--suite-root-folder", elsewhere.path().string(), "download", "Tools"})
            .status,
        0);
    ToolRun deleted = run_as("author", {"--json", "delete", "Tools"});
    ASSERT_EQ(deleted.status, 0) << deleted.err;
    EXPECT_EQ(deleted.json()["result"], "deleted");
    // Tools was the only asset in this test's store, so its deletion leaves the list empty, which
    // the tool prints as "none".
    EXPECT_EQ(run_as("other", {"list-assets"}).out, "none\n");
}

// The suite root holds the assets' folders; it, and a folder above it, are no asset: refused
// before anything is written or sent.
TEST_F(AssetsToolTest, TheSuiteRootAndFoldersAboveItAreNoAsset) {
    const auto outer = authoring.mkdir("Outer");
    const auto root = authoring.mkdir("Outer/suites");
    authoring.write("Outer/suites/Suite/file.txt", "x");
    // A second path to the same folder. Comparing the path's text with the suite root would not
    // recognise it; the link has to be resolved.
    std::filesystem::create_directory_symlink(root, authoring / "link-to-suites");
    // Five spellings that lead to the suite root or its parent: the plain path, one with a
    // trailing slash, the folder above, the symbolic link, and a path that goes down into Suite
    // and back up by "..".
    for (const std::filesystem::path& folder :
         {root, std::filesystem::path(root.string() + "/"), outer, authoring / "link-to-suites",
          root / "Suite" / ".."}) {
        // The option has to override the root set by `run_as`, which is the whole `authoring`
        // folder. Against that root, Outer would be an ordinary folder below it and the case would
        // test nothing.
        ToolRun refused =
            run_as("author", {"--suite-root-folder", root.string(), "create", folder.string()});
        EXPECT_EQ(refused.status, 1) << folder;
        EXPECT_NE(refused.err.find("orx-assets: IllegalAssetNameException: "), std::string::npos)
            << refused.err;
        EXPECT_NE(refused.err.find("is the suite root folder or holds it, not an asset folder"),
                  std::string::npos)
            << refused.err;
        // No metadata folder may appear in either place, which shows that the refusal comes before
        // create starts to write.
        EXPECT_FALSE(std::filesystem::exists(root / ".jir")) << folder;
        EXPECT_FALSE(std::filesystem::exists(outer / ".jir")) << folder;
    }
    // Must stand before the successful create below, which does send requests. Since the fixture
    // is new, an empty log covers all the refused runs above.
    EXPECT_TRUE(service.requests().empty());
    // A folder below the suite root is an asset.
    EXPECT_EQ(run_as("author", {"--suite-root-folder", root.string(), "create",
                                (root / "Suite").string(), "--type", "Generic"})
                  .status,
              0);
}

// Names from the service reach the terminal with their control characters escaped, one line
// each; --json keeps them exact.
TEST_F(AssetsToolTest, ControlCharactersFromTheServiceAreShownEscaped) {
    // Holds an escape, a bell and a carriage return; printed raw, the part up to the bell is a
    // terminal sequence that sets the window title.
    const std::string version_name = "v\x1b]0;owned\x07\r1";
    authoring.write("source/readme.txt", "r\n");
    standin::ImportRequest request("Docs", version_name, authoring / "source");
    request.asset_type = "Generic";
    // Puts the version straight into the store, so the odd name is there without passing through
    // the tool's own create or publish.
    store.import_version(request);

    ToolRun versions = run_as("other", {"list-versions", "Docs"});
    ASSERT_EQ(versions.status, 0) << versions.err;
    // The carriage return is shown as `\r`, while the escape and the bell, which have no such
    // short form here, appear as `\x1b` and `\x07`. The checks below make sure that no raw byte is
    // printed beside the escaped text.
    EXPECT_NE(versions.out.find("v\\x1b]0;owned\\x07\\r1 "), std::string::npos) << versions.out;
    EXPECT_EQ(versions.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(versions.out.find('\r'), std::string::npos);
    ToolRun as_json = run_as("other", {"--json", "list-versions", "Docs"});
    ASSERT_EQ(as_json.status, 0) << as_json.err;
    // Compared after parsing, so this is the name as a program reading the JSON gets it, with the
    // control characters intact.
    EXPECT_EQ(as_json.json()[0]["name"], version_name);

    ToolRun downloaded =
        run_as("other", {"--suite-root-folder", elsewhere.path().string(), "download", "Docs"});
    ASSERT_EQ(downloaded.status, 0) << downloaded.err;
    // Download prints the name in two places, the result on `out` and the progress on `err`, and
    // both must use this form.
    const std::string shown = "Docs v\\x1b]0;owned\\x07\\r1";
    EXPECT_TRUE(downloaded.out.starts_with("Downloaded " + shown + " into ")) << downloaded.out;
    EXPECT_NE(downloaded.err.find(shown + ": done\n"), std::string::npos) << downloaded.err;
    for (const std::string& text : {downloaded.out, downloaded.err}) {
        EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
        EXPECT_EQ(text.find('\r'), std::string::npos) << text;
    }

    // A refusal's detail names the version: one line, escaped.
    ToolRun refused = run_as("other", {"--suite-root-folder", elsewhere.path().string(), "download",
                                       "Docs", "--version", "x\ny\x1b[2J"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
    EXPECT_EQ(refused.err.find('\x1b'), std::string::npos) << refused.err;
}

// The warnings of the asset client are the tool's too: a folder that held an older version
// before a change report, an ignore file that create replaces.
TEST_F(AssetsToolTest, WarningsOfTheAssetClientAreShown) {
    authoring.write("Docs/readme.txt", "r\n");
    authoring.write("Docs/.jirignore", "*.tmp\n");
    ToolRun created =
        run_as("author", {"create", (authoring / "Docs").string(), "--type", "Generic"});
    ASSERT_EQ(created.status, 0) << created.err;
    EXPECT_NE(created.err.find("WARNING:jirvane:The ignore file " +
                               (authoring / "Docs/.jirignore").string() +
                               " held other rules than those the asset is created with"),
              std::string::npos)
        << created.err;

    // Gives the other user a copy of the first version, before the author publishes a second. The
    // report further down depends on this order, for it needs a folder that has fallen behind.
    ASSERT_EQ(
        run_as("other", {"--suite-root-folder", elsewhere.path().string(), "download", "Docs"})
            .status,
        0);
    ASSERT_EQ(run_as("author", {"lock", "Docs"}).status, 0);
    authoring.write("Docs/readme.txt", "r2\n");
    ASSERT_EQ(run_as("author", {"save", "Docs"}).status, 0);
    ASSERT_EQ(run_as("author", {"publish", "Docs", "version-2"}).status, 0);
    ASSERT_EQ(run_as("author", {"unlock", "Docs"}).status, 0);

    ToolRun report = run_as(
        "other", {"--suite-root-folder", elsewhere.path().string(), "report-changes", "Docs"});
    ASSERT_EQ(report.status, 0) << report.err;
    // The other user changed nothing: the file differs because the folder still has "r" where
    // version-2 has "r2". The warning on `err` is what tells this apart from an edit of one's own.
    EXPECT_EQ(report.out, "M readme.txt\n");
    EXPECT_NE(report.err.find("WARNING:jirvane:The folder " + (elsewhere / "Docs").string() +
                              " held the version "),
              std::string::npos)
        << report.err;
    ToolRun again = run_as(
        "other", {"--suite-root-folder", elsewhere.path().string(), "report-changes", "Docs"});
    // The same report run a second time prints nothing on `err`, so the warning about the older
    // version is given once and not repeated at every report.
    EXPECT_EQ(again.err, "");
}

}  // namespace
}  // namespace orx::test
