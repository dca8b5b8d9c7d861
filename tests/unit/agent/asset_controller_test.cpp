// The controller against the stand-in asset service: its state as the server polls it.
#include "agent/assets/asset_controller.hpp"

#include <atomic>
#include <future>
#include <latch>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../asset_manager/asset_service_fixture.hpp"
#include "agent/assets/asset_action_table.hpp"
#include "agent/dispatcher/messageDispatcher.hpp"
#include "asset_manager/client/create_asset_manager.hpp"
#include "fake_engine.hpp"
#include "standin/assets/file_area.hpp"

namespace orx::test {
namespace {

namespace fs = std::filesystem;
using agent::DownloadStatus;
using Json = nlohmann::ordered_json;

// Holds a service with one imported version of eight files and a controller that talks to it. The
// completion callback fills a promise, so a test waits for the end of a download instead of
// polling for it.
struct ControllerFixture : ::testing::Test {
    ControllerFixture() {
        files.install(service.server);
        // f0.bin is 20,480 times "a", f1.bin 20,480 times "b", and so on up to "h" in f7.bin.
        for (int i = 0; i < 8; ++i)
            source.write("f" + std::to_string(i) + ".bin", std::string(20 * 1024, char('a' + i)));
        standin::ImportRequest request("Docs", "version-1", source.path());
        request.asset_type = "Generic";
        version = service.store.import_version(request);
        const std::string url = version["url"];
        // The identifier is what follows the last slash of the version's URL: ".../abc" gives
        // "abc".
        version_id = url.substr(url.rfind('/') + 1);
        // Set before start(), so that no completion can come before there is a callback. A promise
        // takes one value: a test must collect a completion with next_completion() before another
        // download ends.
        controller.download_complete_callback = [this](const agent::DownloadResult& result) {
            completions.set_value(result.to_dict());
        };
        controller.start();
    }

    // The state after the next completion.
    Json next_completion() {
        Json result = completions.get_future().get();
        // A fresh promise for the next download; the used one would throw on a second set_value.
        completions = {};
        return result;
    }

    AssetServiceFixture service;
    standin::FileArea files{service.store};
    TempDir source, assets;
    Json version;
    std::string version_id;
    std::promise<Json> completions;
    // Declared last and so destroyed first, while the service it talks to and the promise its
    // callback fills still exist.
    agent::AssetController controller{
        asset_manager::create_asset_manager(service.address(), false, service.legacy_token)};
};

// The whole object that a poll returns. state(0) is {"status": 0, "error_message": null,
// "version": null}. In these tests 0 is the state before a download, 1 in progress, 2 completed, 3
// failed and 4 cancelled. With ordered_json the order of the members counts in the comparison too.
Json state(int status, Json error = nullptr, Json version = nullptr) {
    return {{"status", status}, {"error_message", error}, {"version", version}};
}

TEST_F(ControllerFixture, PollsFollowTheDownloadFromStartToCompletion) {
    EXPECT_EQ(controller.get_result(), state(0));
    // The slow file keeps the download running while the second request and the poll below are
    // made; without it they might find the download already completed.
    files.set_faults({.slow = "f2.bin"});
    controller.download_asset(assets.path().string(), version_id);
    controller.download_asset(assets.path().string(), version_id);  // dropped: one at a time
    EXPECT_EQ(controller.get_result(), state(1));
    const Json done = next_completion();
    EXPECT_EQ(done["status"], 2);
    EXPECT_EQ(done["version"]["url"], version["url"]);
    EXPECT_EQ(done["version"]["asset"]["name"], "Docs");
    // The poll must return the very object that the callback was given, version included.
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
    // A cancelled download still reports its completion, and it has to be collected here: the next
    // download would otherwise find the promise already used.
    EXPECT_EQ(next_completion(), state(4));

    files.set_faults({});
    controller.download_asset(assets.path().string(), version_id);
    EXPECT_EQ(next_completion()["status"], 2);
    // This is the file that was slow in the cancelled download; its full 20,480 bytes show that
    // the second run left no partial copy in place.
    EXPECT_EQ(fs::file_size(assets.path() / "Docs/f2.bin"), 20u * 1024);
}

// The service holds just the version that the fixture imported, so this identifier leads to a
// failure. The version stays null, and the message is checked for its type alone, not its wording.
TEST_F(ControllerFixture, AFailureIsReportedWithItsMessage) {
    controller.download_asset(assets.path().string(), "00000000-0000-0000-0000-000000000000");
    const Json failed = next_completion();
    EXPECT_EQ(failed["status"], 3);
    EXPECT_TRUE(failed["error_message"].is_string());
    EXPECT_EQ(failed["version"], nullptr);
    EXPECT_EQ(controller.get_result(), failed);
}

// Requests from several threads at the same moment: the check of the state and its change to
// in progress are one step, so one download starts and every file is fetched once.
TEST_F(ControllerFixture, SimultaneousRequestsStartOneDownload) {
    files.set_faults({.slow = "f2.bin"});
    // The latch holds the threads until the eighth arrives, so that the calls overlap as closely
    // as they can.
    std::latch go(8);
    std::vector<std::thread> callers;
    callers.reserve(8);
    for (int i = 0; i < 8; ++i) {
        callers.emplace_back([&] {
            go.arrive_and_wait();
            controller.download_asset(assets.path().string(), version_id);
        });
    }
    for (auto& caller : callers)
        caller.join();
    EXPECT_EQ(next_completion()["status"], 2);
    // Joining first makes the count below final: no download can add a request after it.
    controller.stop();  // a second download, had one started, has run to its end or stopped
    EXPECT_EQ(files.requests().size(), 9u);

    // The same race on the state object alone, without controller or network: begin_download()
    // must return true to exactly one of the eight callers.
    agent::DownloadResult result;
    std::atomic<int> begun{0};
    std::latch together(8);
    std::vector<std::thread> threads;
    threads.reserve(8);
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            together.arrive_and_wait();
            begun += result.begin_download() ? 1 : 0;
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(begun.load(), 1);
    EXPECT_EQ(result.get_status(), DownloadStatus::IN_PROGRESS);
}

TEST_F(ControllerFixture, StopEndsARunningDownloadAndJoins) {
    // At this pace the file is still under way when stop() is called, so the final state has to
    // come from the stop and not from a completed download.
    files.set_faults({.slow = "f2.bin", .slow_pace = std::chrono::milliseconds(1000)});
    controller.download_asset(assets.path().string(), version_id);
    controller.stop();
    // No wait for a completion is needed: once stop() has returned, the state is already final.
    EXPECT_EQ(controller.get_result()["status"], 4);
}

// The three actions through the dispatcher, answered by the reply rule of actions.
TEST_F(ControllerFixture, TheServersAssetActionsAreAnsweredAtOnce) {
    // The dispatcher cannot be built without an engine and an image handler; these give fixed
    // answers, and the asset actions checked here are answered from the controller's state.
    FakeEngine engine{[](const std::string&, const xmlrpc::Value&) {
        return agent::EngineResult{xmlrpc::Value(""), xmlrpc::Value(xmlrpc::Struct{})};
    }};
    agent::ImageHandling images{[] { return std::chrono::system_clock::time_point{}; }};
    std::vector<Json> replies;
    agent::MessageDispatcher dispatcher(
        engine, images, agent::asset_action_table(controller),
        [&](Json message) { replies.push_back(std::move(message)); }, [] {}, false);
    // Sends one request and returns the last reply to it, or null when there was none. It relies
    // on dispatch() replying before it returns, and clears the earlier replies so that none of
    // them is mistaken for the answer.
    const auto ask = [&](const Json& message) {
        replies.clear();
        dispatcher.dispatch(message.dump());
        return replies.empty() ? Json() : replies.back();
    };

    EXPECT_EQ(ask({{"action", "download_asset_progress"}, {"vexDriveMsgIdent", 1}})["msg"],
              state(0));
    files.set_faults({.slow = "f2.bin"});
    const Json started =
        ask({{"action", "download_asset"},
             {"arg", {{"path", assets.path().string()}, {"version_id", version_id}}},
             {"vexDriveMsgIdent", 2}});
    EXPECT_EQ(started["msg"], state(1));
    EXPECT_EQ(started["vexDriveMsgIdent"], 2);
    // Asked while the first download is still running, so it starts nothing and reports the same
    // state 1. Having "deferred" moves the state from "msg" to "results" and brings the value "d"
    // back.
    const Json deferred =
        ask({{"action", "download_asset"},
             {"arg", {{"path", assets.path().string()}, {"version_id", version_id}}},
             {"deferred", "d"},
             {"vexDriveMsgIdent", 3}});
    EXPECT_EQ(deferred["results"], state(1));
    EXPECT_EQ(deferred["deferred"], "d");
    EXPECT_EQ(ask({{"action", "cancel_download_asset"}, {"vexDriveMsgIdent", 4}})["msg"], state(4));
    EXPECT_EQ(ask({{"action", "download_asset_progress"}, {"vexDriveMsgIdent", 5}})["msg"],
              state(4));
    // An "arg" without "version_id" makes dispatch() throw before a reply is sent. ask() has
    // emptied the list beforehand, so the check below is about this request alone.
    EXPECT_THROW(ask({{"action", "download_asset"}, {"arg", {{"path", "x"}}}}), std::exception);
    EXPECT_TRUE(replies.empty());
    // The completion of the download begun by request 2 and cancelled by request 4.
    EXPECT_EQ(next_completion(), state(4));
}

// A version record with an unknown member ~20,000 deep ends the download with status 3 and a
// message, and the agent goes on.
TEST_F(ControllerFixture, AVersionNestedTooDeeplyFailsTheDownloadWithAMessage) {
    standin::AssetFaults faults;
    faults.deep_member = 20000;
    service.service.set_faults(faults);
    controller.download_asset(assets.path().string(), version_id);
    const Json failed = next_completion();
    EXPECT_EQ(failed["status"], 3);
    ASSERT_TRUE(failed["error_message"].is_string());
    EXPECT_NE(failed["error_message"].get<std::string>().find("nested too deeply"),
              std::string::npos)
        << failed;
    // The same controller is used again without the fault, which shows that the failure left it
    // able to download.
    service.service.set_faults({});
    controller.download_asset(assets.path().string(), version_id);
    EXPECT_EQ(next_completion()["status"], 2);
}

// A service that answers 503 with "Retry-After: 120" holds neither a cancel nor the agent's
// shutdown: a download asked for after the cancel runs at once, and stop returns. (The bound only
// says "well before the service's wait was over".)
TEST_F(ControllerFixture, ACancelOrAStopEndsTheWaitOfARetryAfter) {
    // Starts a download and returns once the service has recorded a request from it, so that the
    // cancel or stop that follows does not come before the download has reached the service.
    // Clearing the records first keeps the loop from ending on requests of an earlier round.
    const auto wait_before_retry = [&] {
        service.service.clear_requests();
        service.service.set_faults({1, 120, false, 500, std::chrono::milliseconds(0)});
        controller.download_asset(assets.path().string(), version_id);
        while (service.service.requests().empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    wait_before_retry();
    controller.cancel_download();
    EXPECT_EQ(next_completion()["status"], 4);
    // Runs on a thread of its own so that the wait can be bounded: 60 seconds is half of the 120
    // that the service asks for, so a download still held by that wait would miss the bound.
    auto next = std::async(std::launch::async, [&] {
        controller.download_asset(assets.path().string(), version_id);
        return next_completion();
    });
    ASSERT_EQ(next.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the cancelled download went on waiting for the service";
    EXPECT_EQ(next.get()["status"], 2);

    // The second round puts a new download into the same wait, this time for stop() to end.
    wait_before_retry();
    auto stopped = std::async(std::launch::async, [&] { controller.stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "stop waited for the service";
    EXPECT_EQ(controller.get_result()["status"], 4);
}

// A folder or version that is there but not a text: answered as in progress, and the download
// fails with a message that the next poll shows.
TEST_F(ControllerFixture, ARequestWhosePathOrVersionIsNotATextFailsTheDownload) {
    FakeEngine engine{[](const std::string&, const xmlrpc::Value&) {
        return agent::EngineResult{xmlrpc::Value(""), xmlrpc::Value(xmlrpc::Struct{})};
    }};
    agent::ImageHandling images{[] { return std::chrono::system_clock::time_point{}; }};
    std::vector<Json> replies;
    agent::MessageDispatcher dispatcher(
        engine, images, agent::asset_action_table(controller),
        [&](Json message) { replies.push_back(std::move(message)); }, [] {}, false);
    struct Case {
        Json arg;
        std::string message;
    };
    // Null, a number and an array, in either member. In the last case both members are wrong and
    // the message names "path", so that one is checked first.
    const Case cases[] = {
        {{{"path", assets.path().string()}, {"version_id", nullptr}},
         "The download's \"version_id\" is null, not a text"},
        {{{"path", nullptr}, {"version_id", version_id}},
         "The download's \"path\" is null, not a text"},
        {{{"path", assets.path().string()}, {"version_id", 7}},
         "The download's \"version_id\" is number, not a text"},
        {{{"path", Json::array({"a"})}, {"version_id", Json::object()}},
         "The download's \"path\" is array, not a text"},
    };
    int ident = 1;
    for (const Case& c : cases) {
        replies.clear();
        dispatcher.dispatch(
            Json{{"action", "download_asset"}, {"arg", c.arg}, {"vexDriveMsgIdent", ident}}.dump());
        ASSERT_EQ(replies.size(), 1u) << c.arg;
        // The reply says in progress even though the request cannot succeed; the failure comes
        // afterwards, by way of the completion.
        EXPECT_EQ(replies.back()["msg"], state(1));
        // The identifier goes up here, after its last use in the round, so the four requests carry
        // 1 to 4 and a reply to the wrong one would show.
        EXPECT_EQ(replies.back()["vexDriveMsgIdent"], ident++);
        // Waiting for the completion also makes sure that no download is running when the next
        // case is sent, which would otherwise be dropped.
        EXPECT_EQ(next_completion(), state(3, c.message));
        EXPECT_EQ(controller.get_result(), state(3, c.message));
    }
    // None of the four refused requests may have created anything in the target folder, including
    // those whose path was valid.
    EXPECT_TRUE(fs::is_empty(assets.path()));
}

}  // namespace
}  // namespace orx::test
