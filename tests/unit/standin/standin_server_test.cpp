#include "standin/server/standin_server.hpp"

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "common/http/client.hpp"

namespace orx::standin {
namespace {

using namespace std::chrono_literals;

// A service's state may go right after its route's registration: the registration waits for a
// call under way and no call starts after it, so a handler never runs on a destroyed service.
TEST(StandinServerRoutes, ARemovedRouteWaitsForItsCallUnderWayAndIsNeverCalledAgain) {
    StandinServer server{ServerOptions{}};
    std::promise<void> entered, release;
    auto released = release.get_future().share();
    std::atomic<int> calls{0};
    auto route = std::make_unique<Registration>(
        server.add_route([&](const HttpRequest&) -> std::optional<HttpResponse> {
            if (++calls == 1) {
                entered.set_value();
                released.wait();
            }
            return HttpResponse{200, "text/plain", "served", {}, {}};
        }));

    const http::Client client;
    auto first = std::async(std::launch::async, [&] { return client.get(server.base_url()); });
    entered.get_future().wait();

    std::atomic<bool> removed{false};
    std::thread remover([&] {
        route.reset();
        removed = true;
    });
    // The call under way holds the removal back for as long as it runs.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(removed.load());
    release.set_value();
    remover.join();
    EXPECT_TRUE(removed.load());
    EXPECT_EQ(first.get().body, "served");

    // Gone: the next request is not routed to it.
    EXPECT_EQ(client.get(server.base_url()).status, 404);
    EXPECT_EQ(calls.load(), 1);
}

// A handler may remove its own route (it does not wait for itself), and a listener stops hearing
// events once its registration is gone.
TEST(StandinServerRoutes, AHandlerMayRemoveItselfAndAListenerEndsWithItsRegistration) {
    StandinServer server{ServerOptions{}};
    Registration route;
    route = server.add_route([&](const HttpRequest&) -> std::optional<HttpResponse> {
        route.reset();
        return HttpResponse{200, "text/plain", "once", {}, {}};
    });
    std::atomic<int> events{0};
    auto listening = server.on_event([&](const std::string&) { ++events; });

    const http::Client client;
    EXPECT_EQ(client.get(server.base_url()).body, "once");
    EXPECT_EQ(client.get(server.base_url()).status, 404);
    EXPECT_GT(events.load(), 0);

    listening.reset();
    const int heard = events.load();
    EXPECT_EQ(client.get(server.base_url()).status, 404);
    EXPECT_EQ(events.load(), heard);
}

// With no link open, refusing connections leaves the server with nothing to wait for: it must
// still be there to resume.
TEST(StandinServerConnections, RefusedConnectionsResumeWhenNoLinkIsOpen) {
    StandinServer server{ServerOptions{}};
    const http::Client client;
    server.refuse_connections(true);
    EXPECT_THROW(client.get(server.base_url()), http::HttpConnectionError);
    std::this_thread::sleep_for(50ms);  // the I/O thread has handled the closed acceptor
    server.refuse_connections(false);
    EXPECT_EQ(client.get(server.base_url()).status, 404);
}

}  // namespace
}  // namespace orx::standin
