#include "common/http/transfer_batch.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

#include "test_http_server.hpp"

namespace orx::http {
namespace {

using namespace std::chrono_literals;

// Work that a transfer's callback hands to another thread keeps the batch running until it has
// come back and run on the batch's thread; what it throws ends the batch.
TEST(TransferBatch, AnnouncedWorkRunsOnTheBatchThreadBeforeRunReturns) {
    test::TestHttpServer server([](const test::RecordedRequest&) {
        return test::Reply{200, "x", "text/plain", {}};
    });
    for (const bool throws : {false, true}) {
        TransferBatch batch(TransferBatchSettings{});
        std::vector<std::string> events;
        std::thread::id ran_on;
        std::thread helper;
        batch.add_group(
            1, 3,  // one connection: the test server answers one at a time
            [&](std::size_t i) {
                Transfer transfer;
                transfer.url = server.base_url() + "/f" + std::to_string(i);
                transfer.on_done = [&, i](long) {
                    events.push_back("done " + std::to_string(i));
                    if (i != 1)
                        return;
                    batch.announce_work();
                    helper = std::thread([&batch, &events, &ran_on, throws] {
                        std::this_thread::sleep_for(200ms);  // long after the transfers ended
                        batch.post_work([&events, &ran_on, throws] {
                            ran_on = std::this_thread::get_id();
                            events.push_back("work");
                            if (throws)
                                throw std::runtime_error("posted work failed");
                        });
                    });
                };
                return transfer;
            },
            [&] { events.push_back("group done"); });
        if (throws) {
            EXPECT_THROW(
                {
                    try {
                        batch.run({});
                    } catch (const std::runtime_error& e) {
                        EXPECT_STREQ(e.what(), "posted work failed");
                        throw;
                    }
                },
                std::runtime_error);
        } else {
            batch.run({});
        }
        helper.join();
        EXPECT_EQ(ran_on, std::this_thread::get_id());
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), "work");
        EXPECT_EQ(std::count(events.begin(), events.end(), "work"), 1);
    }
}

// A file transfer fails as a REST call of the blocking client fails: a CA bundle that cannot be
// read, a certificate that does not verify and a refused connection are the same kinds, and a
// header that would split the request is refused before anything is sent.
TEST(TransferBatch, FailuresAreNamedAsTheBlockingClientNamesThem) {
    auto cert = test::TestCertificate::make();
    test::TestHttpServer server([](const test::RecordedRequest&) { return test::Reply{}; }, cert);
    const std::string missing_bundle = (cert.folder / "no-such-bundle.pem").string();
    struct Case {
        std::string name;
        std::string url;
        std::string ca_bundle;
        bool tls;  // TlsError expected, else HttpConnectionError that is not one
    };
    const std::vector<Case> cases = {
        {"unreadable CA bundle", server.base_url() + "/f", missing_bundle, true},
        {"untrusted certificate", server.base_url() + "/f", "/etc/ssl/certs/ca-certificates.crt",
         true},
        {"refused connection",
         "http://127.0.0.1:" + std::to_string(test::TestHttpServer::unused_port()) + "/f", "",
         false},
    };
    for (const auto& c : cases) {
        TransferBatchSettings settings;
        settings.ca_bundle = c.ca_bundle;
        TransferBatch batch(settings);
        batch.add_group(1, 1, [&](std::size_t) {
            Transfer transfer;
            transfer.url = c.url;
            return transfer;
        });
        Request request;
        request.url = c.url;
        request.ca_bundle = c.ca_bundle;
        bool rest_tls = false;
        try {
            Client().send(request);
            ADD_FAILURE() << c.name << ": the REST call succeeded";
        } catch (const TlsError&) {
            rest_tls = true;
        } catch (const HttpConnectionError&) {
        }
        EXPECT_EQ(rest_tls, c.tls) << c.name;
        try {
            batch.run({});
            ADD_FAILURE() << c.name << ": the transfer succeeded";
        } catch (const TlsError& e) {
            EXPECT_TRUE(c.tls) << c.name << ": " << e.what();
        } catch (const HttpConnectionError& e) {
            EXPECT_FALSE(c.tls) << c.name << ": " << e.what();
            EXPECT_EQ(e.url(), c.url);
        }
    }
    std::filesystem::remove_all(cert.folder);

    for (const std::string& bad :
         {std::string("a\r\nX-Forged: 1"), std::string("a\0b", 3), std::string("a\nb")}) {
        TransferBatchSettings settings;
        settings.headers = {{"X-Extra", bad}};
        EXPECT_THROW(TransferBatch batch(settings), HttpError);
        settings.headers = {{bad, "value"}};
        EXPECT_THROW(TransferBatch batch(settings), HttpError);
    }
}

}  // namespace
}  // namespace orx::http
