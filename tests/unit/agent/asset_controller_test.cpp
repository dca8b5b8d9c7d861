// The controller against the stand-in asset service: its state as the server polls it.
#include "agent/assets/asset_controller.hpp"

#include <future>

#include <gtest/gtest.h>

#include "../asset_manager/asset_service_fixture.hpp"
#include "agent/assets/create_asset_manager.hpp"
#include "standin/file_area.hpp"

namespace orx::test {
namespace {

namespace fs = std::filesystem;
using agent::DownloadStatus;
using Json = nlohmann::ordered_json;

struct ControllerFixture : ::testing::Test {
    ControllerFixture() {
        files.install(service.server);
        for (int i = 0; i < 8; ++i)
            source.write("f" + std::to_string(i) + ".bin", std::string(20 * 1024, char('a' + i)));
        standin::ImportRequest request("Docs", "version-1", source.path());
        request.asset_type = "Generic";
        version = service.store.import_version(request);
        const std::string url = version["url"];
        version_id = url.substr(url.rfind('/') + 1);
        controller.download_complete_callback = [this](const agent::DownloadResult& result) {
            completions.set_value(result.to_dict());
        };
        controller.start();
    }

    // The state after the next completion.
    Json next_completion() {
        Json result = completions.get_future().get();
        completions = {};
        return result;
    }

    AssetServiceFixture service;
    standin::FileArea files{service.store};
    TempDir source, assets;
    Json version;
    std::string version_id;
    std::promise<Json> completions;
    agent::AssetController controller{
        agent::create_asset_manager(service.address(), false, service.legacy_token)};
};

Json state(int status, Json error = nullptr, Json version = nullptr) {
    return {{"status", status}, {"error_message", error}, {"version", version}};
}

TEST_F(ControllerFixture, PollsFollowTheDownloadFromStartToCompletion) {
    EXPECT_EQ(controller.get_result(), state(0));
    files.set_faults({.slow = "f2.bin"});
    controller.download_asset(assets.path().string(), version_id);
    controller.download_asset(assets.path().string(), version_id);  // dropped: one at a time
    EXPECT_EQ(controller.get_result(), state(1));
    const Json done = next_completion();
    EXPECT_EQ(done["status"], 2);
    EXPECT_EQ(done["version"]["url"], version["url"]);
    EXPECT_EQ(done["version"]["asset"]["name"], "Docs");
    EXPECT_EQ(controller.get_result(), done);
    EXPECT_EQ(files.requests().size(), 9u);  // the ignore file and eight files, once each
}

TEST_F(ControllerFixture, CancelIsSeenAtOnceAndANewDownloadMayFollow) {
    controller.cancel_download();
    EXPECT_EQ(controller.get_result(), state(4));  // also with nothing running

    files.set_faults({.slow = "f2.bin"});
    controller.download_asset(assets.path().string(), version_id);
    controller.cancel_download();
    EXPECT_EQ(controller.get_result(), state(4));
    EXPECT_EQ(next_completion(), state(4));

    files.set_faults({});
    controller.download_asset(assets.path().string(), version_id);
    EXPECT_EQ(next_completion()["status"], 2);
    EXPECT_EQ(fs::file_size(assets.path() / "Docs/f2.bin"), 20u * 1024);
}

TEST_F(ControllerFixture, AFailureIsReportedWithItsMessage) {
    controller.download_asset(assets.path().string(), "00000000-0000-0000-0000-000000000000");
    const Json failed = next_completion();
    EXPECT_EQ(failed["status"], 3);
    EXPECT_TRUE(failed["error_message"].is_string());
    EXPECT_EQ(failed["version"], nullptr);
    EXPECT_EQ(controller.get_result(), failed);
}

TEST_F(ControllerFixture, StopEndsARunningDownloadAndJoins) {
    files.set_faults({.slow = "f2.bin", .slow_pace = std::chrono::milliseconds(1000)});
    controller.download_asset(assets.path().string(), version_id);
    controller.stop();
    EXPECT_EQ(controller.get_result()["status"], 4);
}

}  // namespace
}  // namespace orx::test
