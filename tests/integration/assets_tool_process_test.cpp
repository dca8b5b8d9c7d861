// The orx-assets binary: exit statuses and what it prints, against the stand-in asset service in
// compatibility mode (a bearer token given on the command line).
#include <gtest/gtest.h>

#include "agent_process_support.hpp"
#include "common/process/process.hpp"
#include "standin/asset_service.hpp"
#include "standin/asset_store.hpp"
#include "temp_dir.hpp"

namespace orx::test {
namespace {

struct ToolRun {
    int status;
    std::string output;  // stdout and stderr, merged
};

ToolRun run_tool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {ORX_BINARY_DIR "/src/assets_cli/orx-assets"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = process::ChildProcess::spawn(argv, {{"ORX_COMPATIBILITY_MODE", "1"}});
    std::string output;
    while (auto line = child->read_line())
        output += *line + "\n";
    return {child->wait(), output};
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

}  // namespace
}  // namespace orx::test
