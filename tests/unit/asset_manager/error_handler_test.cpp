/*
 * Checks how failed HTTP requests turn into the client's own exceptions. An error is built with a
 * chosen status and body, translated, and held as an exception pointer, whose exact class, message
 * and cause are then examined. The first tests cover bodies that describe a problem, with and
 * without a reason, and bodies that cannot be read as one. The last test runs whole operations
 * through the wrapper, where transport failures are translated as well, and other exceptions and
 * return values pass through unchanged.
 */
#include "asset_manager/client/rest/error_handler.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <typeinfo>

#include "log_capture.hpp"

namespace orx::asset_manager {
namespace {

// The reason phrase is derived from the status and the URL is fixed, because the status-line
// messages expected below are made of these three: 404 gives "404 Client Error: Not Found for url:
// " and then this URL.
http::HttpStatusError status_error(long status, std::string body) {
    http::Response response;
    response.status = status;
    response.reason = std::string(http::reason_phrase(status));
    response.url = "http://svc.test/asset_manager/api/v1/assets/A?x=1";
    response.body = std::move(body);
    return http::HttpStatusError(std::move(response));
}

// The exception that translating the error raises.
std::exception_ptr translated(const http::HttpStatusError& error) {
    try {
        translate_exception(error);
    } catch (...) {
        return std::current_exception();
    }
    // Reached only when nothing was thrown; callers see it as a null pointer.
    return nullptr;
}

// True only for E itself. typeid on the caught reference gives the dynamic type, so a subclass
// raised where the base is expected does not pass, as it would with a plain catch of the base. The
// pointer must not be null, since rethrowing a null one is undefined.
template <class E>
bool is_exactly(const std::exception_ptr& raised) {
    try {
        std::rethrow_exception(raised);
    } catch (const std::exception& e) {
        return typeid(e) == typeid(E);
    }
}

struct Entry {
    // Null leaves the "type" key out of the body altogether.
    const char* type;
    std::function<bool(const std::exception_ptr&)> is_expected;
};

TEST(TranslateException, EachProblemTypeRaisesItsExceptionWithTheDetailAndTheCause) {
    const Entry entries[] = {
        {"error/version/not_latest", is_exactly<VersionIsNotLatestException>},
        {"error/version/not_found", is_exactly<VersionDoesNotExistException>},
        {"error/lock/not_found", is_exactly<AssetLockDoesNotExistException>},
        {"error/asset/not_found", is_exactly<AssetDoesNotExistException>},
        {"error/asset/already_exists", is_exactly<AssetAlreadyExistsException>},
        {"error/version/already_exists", is_exactly<VersionAlreadyExistsException>},
        {"error/asset/lock_required", is_exactly<AssetLockRequiredException>},
        {"error/asset/locked", is_exactly<AssetLockedException>},
        {"error/authorization", is_exactly<AuthorizationException>},
        {"error/illegal_tar", is_exactly<IllegalTarException>},
        {"error/illegal_dependency", is_exactly<IllegalDependencyException>},
        {"error/asset/archived", is_exactly<AssetArchivedException>},
        {"error/admin_required", is_exactly<AdminRequiredException>},
        {"error/asset_type/not_found", is_exactly<AssetTypeDoesNotExistException>},
        {"error/asset_dependency/not_found", is_exactly<AssetDependencyDoesNotExistException>},
        {"error/version_dependency/not_found", is_exactly<VersionDependencyDoesNotExistException>},
        {"error/invalid_uuid", is_exactly<InvalidUUIDException>},
        {"error/asset/has_dependants", is_exactly<AssetHasDependantsException>},
        // Not in the table, or no type at all: the base.
        {"error/asset/exploded", is_exactly<AssetManagerException>},
        {nullptr, is_exactly<AssetManagerException>},
    };
    // The last two rows are deliberately not in the map, so 20 rows stand for 18 mapped types. A
    // type added to the map without a row here makes this fail.
    EXPECT_EQ(ERROR_TO_EXCEPTION_MAP.size(), std::size(entries) - 2);
    for (const Entry& entry : entries) {
        // The key order is kept as inserted, and the same dump is compared with the cause's body
        // later, so the body must reach the cause byte for byte.
        nlohmann::ordered_json body = {{"title", "Refused"},
                                       {"detail", "Asset 'A' is locked by bob"},
                                       {"status", 409},
                                       {"instance", "/x"}};
        if (entry.type)
            body["type"] = entry.type;
        const auto error = status_error(409, body.dump());
        const auto raised = translated(error);
        const std::string label = entry.type ? entry.type : "(no type)";
        // Stops the test here, because the checks below rethrow the pointer and need it to be set.
        ASSERT_TRUE(raised) << label;
        EXPECT_TRUE(entry.is_expected(raised)) << label;
        try {
            std::rethrow_exception(raised);
        } catch (const AssetManagerException& e) {
            EXPECT_STREQ(e.what(), "Asset 'A' is locked by bob") << label;
            try {
                // The cause is the HTTP error itself, still with its status and raw body, so a
                // caller can get at what the server sent.
                std::rethrow_exception(e.cause());
            } catch (const http::HttpStatusError& cause) {
                EXPECT_EQ(cause.status(), 409) << label;
                EXPECT_EQ(cause.body(), body.dump()) << label;
            }
        }
    }
}

// A problem that names its kind but gives no reason (no detail, or an empty one) reads as the
// status line, never as an empty message.
TEST(TranslateException, AProblemWithoutDetailGivesTheStatusLine) {
    for (const char* body : {R"({"type": "error/asset/not_found"})",
                             R"({"type": "error/asset/not_found", "detail": ""})"}) {
        const auto raised = translated(status_error(404, body));
        // The type still picks the class; only the message falls back to the status line.
        EXPECT_TRUE(is_exactly<AssetDoesNotExistException>(raised)) << body;
        try {
            std::rethrow_exception(raised);
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(),
                         "404 Client Error: Not Found for url: "
                         "http://svc.test/asset_manager/api/v1/assets/A?x=1")
                << body;
        }
    }
    // With neither a type nor a detail, both fallbacks apply together, and the title is not used
    // as the message.
    const auto untyped = translated(status_error(500, R"({"title": "Oops"})"));
    EXPECT_TRUE(is_exactly<AssetManagerException>(untyped));
    try {
        std::rethrow_exception(untyped);
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(),
                     "500 Server Error: Internal Server Error for url: "
                     "http://svc.test/asset_manager/api/v1/assets/A?x=1");
    }
}

TEST(TranslateException, BodiesThatAreNotProblemsAreLoggedAndRaiseTheBaseWithTheStatusText) {
    // Several of these name a known type and still end as the base class: a byte-order mark in
    // front, a null detail or a status given as text makes the whole body unreadable as a problem,
    // so its type is not used either.
    const char* bodies[] = {
        "<html><body><h1>502 Bad Gateway</h1></body></html>", "",
        "\xEF\xBB\xBF{\"type\": \"error/asset/locked\"}",     "[\"error/asset/locked\"]",
        R"({"type": "error/asset/locked", "detail": null})",  R"({"type": 423})",
        R"({"type": "error/asset/locked", "status": "423"})",
    };
    for (const char* body : bodies) {
        // One capture for each body, so that each has to produce its own log line.
        test::LogCapture log;
        const auto raised = translated(status_error(500, body));
        EXPECT_TRUE(is_exactly<AssetManagerException>(raised)) << body;
        try {
            std::rethrow_exception(raised);
        } catch (const AssetManagerException& e) {
            EXPECT_STREQ(e.what(),
                         "500 Server Error: Internal Server Error for url: "
                         "http://svc.test/asset_manager/api/v1/assets/A?x=1")
                << body;
            // The HTTP error stays reachable even when its body could not be read.
            EXPECT_TRUE(e.cause());
        }
        EXPECT_TRUE(log.contains("[ERROR][jirvane]")) << log.text();
        EXPECT_TRUE(log.contains("Failed to deserialize exception")) << log.text();
    }
}

TEST(TranslateExceptions, TransportFailuresBecomeTheClientsExceptionsAndOthersPass) {
    const std::string url = "http://svc.test:81/asset_manager/api/v1/assets?include_archived=False";
    // Runs the operation and gives the caught class and its message as one string, so that a
    // single comparison checks both. Handlers are tried in order, so the general ones stand last;
    // a transport error that was not translated would show up as "HttpError: ...".
    auto message_of = [](const std::function<int()>& operation) -> std::string {
        try {
            translate_exceptions(operation);
        } catch (const ConnectionException& e) {
            EXPECT_TRUE(e.cause());
            return std::string("ConnectionException: ") + e.what();
        } catch (const TimeoutException& e) {
            EXPECT_TRUE(e.cause());
            return std::string("TimeoutException: ") + e.what();
        } catch (const AssetLockedException& e) {
            return std::string("AssetLockedException: ") + e.what();
        } catch (const http::HttpError& e) {
            return std::string("HttpError: ") + e.what();
        } catch (const std::exception& e) {
            return std::string("other: ") + e.what();
        }
        return "returned";
    };
    // The cause in the transport's words follows the URL.
    EXPECT_EQ(message_of([&]() -> int {
                  // The three arguments are the full message, the URL and the bare cause. The
                  // expected text is put together from the last two, so the URL does not appear
                  // twice.
                  throw http::HttpConnectionError("refused for url: " + url, url, "refused");
              }),
              "ConnectionException: Failed to connect to " + url + ": refused");
    // A failed TLS handshake is reported as a connection failure too, with its own cause text.
    EXPECT_EQ(message_of([&]() -> int {
                  throw http::TlsError("x for url: " + url, url, "bad certificate");
              }),
              "ConnectionException: Failed to connect to " + url + ": bad certificate");
    EXPECT_EQ(message_of(
                  [&]() -> int { throw http::HttpTimeoutError("x for url: " + url, url, "slow"); }),
              "TimeoutException: Request timed out: " + url + ": slow");
    // An error status goes through the same translation as in the tests above, so the problem's
    // detail becomes the message.
    EXPECT_EQ(message_of([&]() -> int {
                  throw status_error(423, R"({"type": "error/asset/locked", "detail": "held"})");
              }),
              "AssetLockedException: held");
    // A plain HttpError is neither a connection failure, a timeout nor a status, so it keeps its
    // class and message.
    EXPECT_EQ(message_of([&]() -> int { throw http::HttpError("Malformed URL", url); }),
              "HttpError: Malformed URL");
    // An exception that is already the client's own is not wrapped a second time.
    EXPECT_EQ(message_of([&]() -> int { throw AssetLockedException("already ours"); }),
              "AssetLockedException: already ours");
    EXPECT_EQ(message_of([&]() -> int { throw std::invalid_argument("bad"); }), "other: bad");
    EXPECT_EQ(translate_exceptions([] { return 42; }), 42);
}

}  // namespace
}  // namespace orx::asset_manager
