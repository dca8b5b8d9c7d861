// The orx-assets binary: exit statuses and what it prints, against the stand-in asset service in
// compatibility mode (a bearer token given on the command line).
#include <gtest/gtest.h>

#include <optional>

#include "agent_process_support.hpp"
#include "common/process/process.hpp"
#include "standin/assets/asset_service.hpp"
#include "standin/assets/asset_store.hpp"
#include "temp_dir.hpp"

namespace orx::test {
namespace {

struct ToolRun {
    int status;
    std::string output;  // stdout and stderr, merged
};

ToolRun run_argv(const std::vector<std::string>& argv) {
    auto child = process::ChildProcess::spawn(argv, {{"ORX_COMPATIBILITY_MODE", "1"}});
    std::string output;
    while (auto line = child->read_line())
        output += *line + "\n";
    return {child->wait(), output};
}

ToolRun run_tool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {ORX_BINARY_DIR "/src/assets_cli/orx-assets"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_argv(argv);
}

// The command line that runs `argv` where the machine's root file system is read-only (a private
// mount namespace), so that a command pointed at the root folder cannot write there whatever it
// does; nothing when this machine does not allow such a namespace.
std::optional<std::vector<std::string>> with_read_only_root(std::vector<std::string> argv) {
    const std::vector<std::string> prefix = {
        "unshare",
        "--mount",
        "--propagation",
        "private",
        "sh",
        "-c",
        "mount -o remount,bind,ro / && ! touch /.orx-read-only-probe 2>/dev/null && exec \"$@\"",
        "sh"};
    std::vector<std::string> probe = prefix;
    probe.push_back("true");
    if (run_argv(probe).status != 0)
        return std::nullopt;
    argv.insert(argv.begin(), prefix.begin(), prefix.end());
    return argv;
}

TEST(AssetsToolProcess, StatusIsZeroOneOrTwoAndARefusalIsOneLine) {
    TempDir storage;
    PlainStandin standin;
    standin::AssetStore store(storage / "service");
    standin::AssetService service(store, standin.identity);
    service.install(standin.server);
    const std::vector<std::string> connection = {
        "-s",
        "127.0.0.1:" + std::to_string(standin.server.port()),
        "--no-ssl",
        "--token",
        standin.token,
        "--suite-root-folder",
        storage.path().string()};
    auto with = [&](std::vector<std::string> args) {
        args.insert(args.begin(), connection.begin(), connection.end());
        return args;
    };

    const ToolRun listed = run_tool(with({"list-assets"}));
    EXPECT_EQ(listed.status, 0) << listed.output;
    EXPECT_EQ(listed.output, "none\n");

    const ToolRun refused = run_tool(with({"download", "Missing"}));
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_TRUE(refused.output.starts_with("orx-assets: AssetDoesNotExistException: "))
        << refused.output;
    EXPECT_EQ(std::count(refused.output.begin(), refused.output.end(), '\n'), 1) << refused.output;
    EXPECT_EQ(refused.output.find(standin.token), std::string::npos);

    const ToolRun usage = run_tool(with({"publish", "Suite"}));
    EXPECT_EQ(usage.status, 2) << usage.output;
    EXPECT_NE(usage.output.find("publish takes 2 arguments"), std::string::npos) << usage.output;
}

// A service that nests an unknown member ~20,000 deep in its answers (the version record and
// the error bodies alike) gets one line and status 1, not a crash.
TEST(AssetsToolProcess, AnswersNestedTooDeeplyEndInOneLineAndStatusOne) {
    TempDir storage;
    PlainStandin standin;
    standin::AssetStore store(storage / "service");
    standin::AssetService service(store, standin.identity);
    service.install(standin.server);
    TempDir source;
    source.write("a.txt", "a");
    standin::ImportRequest request("Docs", "version-1", source.path());
    request.asset_type = "Generic";
    store.import_version(request);
    standin::AssetFaults faults;
    faults.deep_member = 20000;
    service.set_faults(faults);
    for (const std::string asset : {"Docs", "Missing"}) {
        const ToolRun run = run_tool({"-s", "127.0.0.1:" + std::to_string(standin.server.port()),
                                      "--no-ssl", "--token", standin.token, "--suite-root-folder",
                                      storage.path().string(), "download", asset});
        EXPECT_EQ(run.status, 1) << asset << ": " << run.output;
        // One line of refusal, last (an unreadable error body is also logged, as always).
        const size_t last = run.output.rfind('\n', run.output.size() - 2);
        const std::string last_line = run.output.substr(last == std::string::npos ? 0 : last + 1);
        EXPECT_TRUE(last_line.starts_with("orx-assets: ")) << run.output;
        EXPECT_EQ(run.output.find("orx-assets: "), run.output.rfind("orx-assets: ")) << run.output;
    }
    EXPECT_FALSE(std::filesystem::exists(storage / "Docs/a.txt"));
}

// The root folder has no name to give an asset: refused before anything is written or sent.
// The tool runs with the root file system read-only, so that even a tool that took the root
// folder for an asset could not write into it.
TEST(AssetsToolProcess, TheRootFolderIsNoAsset) {
    TempDir storage;
    PlainStandin standin;
    standin::AssetStore store(storage / "service");
    standin::AssetService service(store, standin.identity);
    service.install(standin.server);
    const std::string tool = ORX_BINARY_DIR "/src/assets_cli/orx-assets";
    const auto argv = with_read_only_root(
        {tool, "-s", "127.0.0.1:" + std::to_string(standin.server.port()), "--no-ssl", "--token",
         standin.token, "--suite-root-folder", storage.path().string(), "create", "/"});
    if (!argv)
        GTEST_SKIP() << "no private mount namespace with a read-only root on this machine";
    const ToolRun refused = run_argv(*argv);
    EXPECT_EQ(refused.status, 1) << refused.output;
    // The root folder holds every suite root: the tool refuses it as such.
    EXPECT_EQ(refused.output,
              "orx-assets: IllegalAssetNameException: / is the suite root folder or holds it, "
              "not an asset folder\n");
    EXPECT_TRUE(service.requests().empty());
}

}  // namespace
}  // namespace orx::test
