#include "asset_manager/client/rest/asset_manager_client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "asset_manager/client/rest/error_handler.hpp"
#include "asset_manager/common/index_utils.hpp"
#include "asset_service_fixture.hpp"
#include "common/files/text_file.hpp"
#include "common/logging.hpp"
#include "log_capture.hpp"
#include "recording_sleeper.hpp"
#include "standin/server/multipart_form.hpp"
#include "tar_writer.hpp"
#include "test_http_server.hpp"

namespace orx::asset_manager {
namespace {

using namespace std::chrono_literals;
using test::AssetServiceFixture;
using test::TokenKind;

// The literal is split because a hex escape takes in every hex digit that follows: written in one
// piece, the b of "bung" would join \x9C and give a value too large for a char. The name below
// needs no split, as n is no hex digit.
const std::string kSuite =
    "\xC3\x9C"
    "bung Suite.suite";  // "Übung Suite.suite"
const std::string kCommon = "Com\xC3\xBAn helpers.suite";

// The message and exact kind of what the operation raises once translated.
template <class Operation>
std::pair<std::string, std::string> failure_of(Operation&& operation) {
    // The client's own exceptions are caught first so that their message() is compared; anything
    // else falls through to what(). An operation that succeeds yields an empty kind and "no
    // failure", which matches no expected pair and reads clearly in the test output.
    try {
        translate_exceptions(operation);
    } catch (const AssetManagerException& e) {
        return {logging::exception_kind(e), e.message()};
    } catch (const std::exception& e) {
        return {logging::exception_kind(e), e.what()};
    }
    return {"", "no failure"};
}

// Kinds are reported with their namespace, so the short names used in the tests are completed
// here. Exceptions from another namespace, such as orx::utils::JsonDecodeError, have to be spelled
// out in full.
std::string kind_of(const char* name) {
    return std::string("orx::asset_manager::") + name;
}

// The parts of the last recorded request as the stand-in read them.
std::vector<standin::FormPart> last_form(const AssetServiceFixture& f) {
    // At least one request must have been recorded, since back() on an empty list is undefined.
    // The header is needed along with the body because the boundary that separates the parts is
    // given in the content type.
    const auto request = f.service.requests().back();
    return standin::parse_multipart_form(request.header("content-type"), request.body);
}

// Order and duplicates are kept, so comparing the result also checks the sequence in which the
// client writes its fields.
std::vector<std::string> part_names(const std::vector<standin::FormPart>& parts) {
    std::vector<std::string> names;
    names.reserve(parts.size());
    for (const auto& p : parts)
        names.push_back(p.name);
    return names;
}

// Carries no state of its own; the parameter only selects the credentials with which the same
// scenario is run again.
class EveryEndpoint : public ::testing::TestWithParam<TokenKind> {};

// The whole REST table, in the order an author meets it, against the stand-in over a real
// socket, with a legacy token and with identity-server client credentials.
TEST_P(EveryEndpoint, WorksAgainstTheStandIn) {
    AssetServiceFixture f;
    const AssetManagerClient client = f.client(GetParam());
    const auto work = f.storage.path() / "work";

    // The extra parentheses keep the preprocessor from taking the comma between the braces as a
    // separator of macro arguments.
    EXPECT_EQ(client.ping(), (nlohmann::ordered_json{{"ping", "pong"}}));

    // create_asset: a helper suite, then a suite that depends on it.
    test::write_tar_gz(work / "Common.suite.tar.gz",
                       {{".jirignore", "Results/\n"}, {"Scripts/common.script", "log 1\n"}});
    // The helper comes first because the suite created next names it as a dependency, and a
    // dependency that does not exist is refused.
    const Version common = client.create_asset(kCommon, "version-1", AssetType::QRT_SUITE, {},
                                               work / "Common.suite.tar.gz");
    EXPECT_EQ(common.name, "version-1");
    EXPECT_EQ(common.asset.name, kCommon);
    test::write_tar_gz(work / "suite.tar.gz", {{".jirignore", "Results/\n"},
                                               {"main.script", "run common\n"},
                                               {"Data/users.csv", "name\nada\n"}});
    // The version name holds a space and the asset name a non-ASCII letter, so the later calls
    // that put them in a path also exercise the encoding.
    const Version first =
        client.create_asset(kSuite, "v 1", AssetType::QRT_SUITE, {kCommon}, work / "suite.tar.gz");
    EXPECT_EQ(first.name, "v 1");
    EXPECT_EQ(first.asset.asset_type, AssetType::QRT_SUITE);
    EXPECT_TRUE(first.url.starts_with("/" + *first.asset.id + "/versions/"));

    // Reads.
    EXPECT_EQ(client.get_asset(kSuite).latest_version->url, first.url);
    EXPECT_EQ(client.list_assets().size(), 2u);
    // The filters narrow the two assets created so far: the name leaves one, and the type
    // "Generic" leaves none because both are suites.
    EXPECT_EQ(client.list_assets(false, kSuite).size(), 1u);
    EXPECT_EQ(client.list_assets(false, std::nullopt, "Generic").size(), 0u);
    EXPECT_EQ(client.get_asset_version(kSuite, "v 1"), first);
    EXPECT_EQ(client.get_latest_asset_version(kSuite), first);
    EXPECT_EQ(client.get_asset_version_by_id(first.id()), first);
    EXPECT_EQ(client.list_asset_versions(kSuite), std::vector<Version>{first});
    // These two calls read the same relation from its two ends: the suite's version lists the
    // helper, and the helper's version lists the suite.
    EXPECT_EQ(client.list_dependencies(kSuite, "v 1"), std::vector<Version>{common});
    EXPECT_EQ(client.list_dependants(kCommon, "version-1"), std::vector<Version>{first});
    const Index index = client.get_index(kSuite, "v 1");
    EXPECT_EQ(index.version_url, first.url);
    // One entry is expected for each of the three files packed into suite.tar.gz, the ignore file
    // included.
    ASSERT_EQ(index.entries.size(), 3u);
    for (const auto& entry : index.entries)
        EXPECT_EQ(entry.remote_path, get_remote_path(entry.local_path, first.url));
    // "name\nada\n" is 5 + 4 = 9 bytes.
    EXPECT_EQ(index.get_entry("Data/users.csv")->size, 9);

    // Lock, save, publish.
    const Lock lock = client.lock_asset(kSuite, first.url);
    EXPECT_EQ(lock.asset_name, kSuite);
    EXPECT_EQ(client.get_asset_lock_details(kSuite), lock);
    // The three lists are new paths, removed entries and changed entries. Only new and changed
    // files travel in the archive; main.script is merely named in the changes and is gone from the
    // saved index.
    const Changes changes({"Data/more.csv"}, {*index.get_entry("main.script")},
                          {*index.get_entry("Data/users.csv")});
    changes.dump_to_file_path(work / "changes.json");
    test::write_tar_gz(work / "changes.tar.gz",
                       {{"Data/more.csv", "x\n"}, {"Data/users.csv", "name\nada\nbob\n"}});
    const Version saved = client.save_asset(kSuite, work / "changes.json", work / "changes.tar.gz");
    // A save creates a version under this placeholder name, and it counts as the latest at once,
    // before it is published.
    EXPECT_EQ(saved.name, "__UNPUBLISHED__");
    EXPECT_EQ(client.get_latest_asset_version(kSuite), saved);
    const Index saved_index = client.get_index(kSuite, "__UNPUBLISHED__");
    EXPECT_FALSE(saved_index.get_entry("main.script"));
    EXPECT_EQ(saved_index.get_entry(".jirignore")->remote_path,
              get_remote_path(".jirignore", first.url));  // unchanged content is not stored again
    // A changed file is stored under the saved version's URL, while the untouched .jirignore above
    // still points into the first version. An index can therefore refer to content of several
    // versions.
    EXPECT_EQ(saved_index.get_entry("Data/users.csv")->remote_path,
              get_remote_path("Data/users.csv", saved.url));
    // Publishing gives the saved version its name and leaves the URL alone, so remote paths
    // derived from that URL stay valid.
    const Version second = client.publish_version(kSuite, "__UNPUBLISHED__", "v 2");
    EXPECT_EQ(second.name, "v 2");
    EXPECT_EQ(second.url, saved.url);

    // Dependencies need the lock too.
    const VersionDependency dependency =
        client.create_dependency(kSuite, "v 2", kCommon, "version-1");
    EXPECT_EQ(dependency.version.name, "v 2");
    EXPECT_EQ(dependency.depends_on_version, common);
    client.delete_dependency(kSuite, "v 2", kCommon, "version-1");
    EXPECT_TRUE(client.list_dependencies(kSuite, "v 2").empty());
    // Saving and publishing did not release the lock; it was still in force for the dependency
    // calls above and is given back explicitly here.
    client.unlock_asset(kSuite);
    EXPECT_EQ(failure_of([&] { return client.get_asset_lock_details(kSuite); }).first,
              kind_of("AssetLockDoesNotExistException"));

    // Save and publish in one request.
    Changes({"extra.txt"}, {}, {}).dump_to_file_path(work / "changes.json");
    test::write_tar_gz(work / "changes.tar.gz", {{"extra.txt", "more"}});
    // No lock is requested before this call. The version the changes are based on is passed by URL
    // instead, here that of v 2.
    const Version third = client.save_and_publish_new_asset_version(
        kSuite, second.url, "v 3", {kCommon}, work / "changes.json", work / "changes.tar.gz");
    EXPECT_EQ(third.name, "v 3");
    EXPECT_EQ(client.list_dependencies(kSuite, "v 3"), std::vector<Version>{common});
    // The three are v 1, v 2 and v 3: publishing renamed the saved version rather than adding
    // another one beside it.
    EXPECT_EQ(client.list_asset_versions(kSuite).size(), 3u);

    // Archive (lock and administrator), unarchive, delete.
    client.lock_asset(kSuite, third.url);
    EXPECT_TRUE(client.update_asset(kSuite, true).is_archived);
    // Archived assets are left out by default, so only the helper is listed. Passing true brings
    // the suite back into the list.
    EXPECT_EQ(client.list_assets().size(), 1u);
    EXPECT_EQ(client.list_assets(true).size(), 2u);
    EXPECT_EQ(
        failure_of([&] { return client.get_index(kSuite, "v 3"); }),
        std::make_pair(kind_of("AssetArchivedException"), "Asset " + kSuite + " is archived"));
    EXPECT_FALSE(client.update_asset(kSuite, false).is_archived);
    // Version v 3 still depends on the helper, so the helper cannot go first. Deleting the suite
    // removes that obstacle, which fixes the order of the two deletions below.
    EXPECT_EQ(failure_of([&] {
                  client.delete_asset(kCommon);
                  return 0;
              }).first,
              kind_of("AssetHasDependantsException"));
    client.delete_asset(kSuite);
    client.delete_asset(kCommon);
    EXPECT_EQ(failure_of([&] { return client.get_asset(kSuite); }),
              std::make_pair(kind_of("AssetDoesNotExistException"),
                             "Asset " + kSuite + " does not exist"));
    EXPECT_TRUE(client.list_assets(true).empty());
}

INSTANTIATE_TEST_SUITE_P(BothTokenKinds, EveryEndpoint,
                         ::testing::Values(TokenKind::Legacy, TokenKind::IdentityServer),
                         [](const auto& param_info) {
                             // GoogleTest requires these suffixes to be unique and made of
                             // letters, digits and underscores only.
                             return param_info.param == TokenKind::Legacy ? "LegacyToken"
                                                                          : "ClientCredentials";
                         });

TEST(AssetManagerClient, SendsNamesEncodedAndBodiesInTheServicesForms) {
    AssetServiceFixture f;
    const AssetManagerClient client = f.client(TokenKind::Legacy);
    const auto work = f.storage.path() / "work";
    test::write_tar_gz(work / "A.tar.gz", {{"a.txt", "a"}});
    const Version created =
        client.create_asset(kSuite, "v1", AssetType::GENERIC, {}, work / "A.tar.gz");

    // The multipart form as the stand-in reads it: every field, the empty dependencies included.
    auto form = last_form(f);
    // The comparison covers the order of the parts too, and the indexes used below rely on that
    // order.
    EXPECT_EQ(part_names(form),
              (std::vector<std::string>{"asset_name", "version_name", "asset_type", "dependencies",
                                        "asset_files_tar"}));
    EXPECT_EQ(form[0].content, kSuite);
    EXPECT_EQ(form[2].content, "Generic");
    EXPECT_EQ(form[3].content, "");
    // The dependencies are a plain field, so they carry no file name; only the archive is sent as
    // a file, under the last component of its path.
    EXPECT_FALSE(form[3].filename);
    EXPECT_EQ(form[4].filename, "A.tar.gz");
    EXPECT_EQ(form[4].content, text_file::read_bytes(work / "A.tar.gz"));

    client.lock_asset(kSuite, created.url);
    // Bodies are compared as text, not as parsed JSON, so the space after the colon is part of
    // what is expected.
    EXPECT_EQ(f.service.requests().back().body, R"({"version_url": ")" + created.url + R"("})");
    EXPECT_EQ(f.service.requests().back().header("content-type"), "application/json");
    client.update_asset(kSuite, true);
    EXPECT_EQ(f.service.requests().back().body, R"({"is_archived": true})");
    // The asset is taken out of the archive and locked again, because the save below needs an
    // asset that is open to changes and locked by the caller.
    client.update_asset(kSuite, false);
    client.lock_asset(kSuite, created.url);

    // With nothing changed, both parts are still sent: a changes file without entries and an
    // archive without members.
    Changes().dump_to_file_path(work / "changes.json");
    test::write_tar_gz(work / "empty.tar.gz", {});
    client.save_asset(kSuite, work / "changes.json", work / "empty.tar.gz");
    form = last_form(f);
    EXPECT_EQ(part_names(form), (std::vector<std::string>{"changes", "changed_files_tar"}));
    EXPECT_EQ(form[0].filename, "changes.json");
    EXPECT_EQ(form[0].content, text_file::read_bytes(work / "changes.json"));
    EXPECT_EQ(form[1].filename, "empty.tar.gz");

    // A published name that needs encoding; the unpublished name passes unchanged.
    EXPECT_EQ(client.get_asset_version(kSuite, "__UNPUBLISHED__").name, "__UNPUBLISHED__");
    // The two UTF-8 bytes of the first letter become %C3%9C and the space %20, while underscores
    // need no encoding.
    EXPECT_TRUE(f.service.requests().back().target.ends_with(
        "/assets/%C3%9Cbung%20Suite.suite/versions/__UNPUBLISHED__"));
    client.publish_version(kSuite, "__UNPUBLISHED__", "r\xC3\xA9lease #2");
    EXPECT_EQ(f.service.requests().back().body, R"({"version_name": "r\u00e9lease #2"})");
    EXPECT_EQ(client.get_asset_version(kSuite, "r\xC3\xA9lease #2").name, "r\xC3\xA9lease #2");
    EXPECT_TRUE(f.service.requests().back().target.ends_with("/versions/r%C3%A9lease%20%232"));

    client.list_assets();
    // The flag is written with a capital letter, and filters that were not given are absent from
    // the query rather than sent empty.
    EXPECT_EQ(f.service.requests().back().target,
              "/asset_manager/api/v1/assets?include_archived=False");
    client.list_assets(true, kSuite, "Generic");
    EXPECT_EQ(
        f.service.requests().back().target,
        "/asset_manager/api/v1/assets?include_archived=True&asset_name=%C3%9Cbung%20Suite.suite"
        "&asset_type_name=Generic");

    test::write_tar_gz(work / "B.tar.gz", {{"b.txt", "b"}});
    client.create_asset("B", "v1", AssetType::GENERIC, {}, work / "B.tar.gz");
    client.create_dependency(kSuite, "r\xC3\xA9lease #2", "B", "v1");
    // Creating names the dependency in the body, while deleting puts its asset and version into
    // the path.
    EXPECT_EQ(f.service.requests().back().body, R"({"asset": "B", "version": "v1"})");
    client.delete_dependency(kSuite, "r\xC3\xA9lease #2", "B", "v1");
    EXPECT_TRUE(f.service.requests().back().target.ends_with(
        "/versions/r%C3%A9lease%20%232/dependencies/B/v1"));

    const Version latest = client.get_latest_asset_version(kSuite);
    // The missing dependency is detected by the service, not by the client, so the refused request
    // was sent in full and its form can still be examined below.
    EXPECT_EQ(failure_of([&] {
                  return client.save_and_publish_new_asset_version(
                      kSuite, latest.url, "v9", {"B", "Missing.suite"}, work / "changes.json",
                      work / "empty.tar.gz");
              }),
              std::make_pair(kind_of("AssetDependencyDoesNotExistException"),
                             std::string("Dependency asset Missing.suite does not exist")));
    form = last_form(f);
    EXPECT_EQ(part_names(form),
              (std::vector<std::string>{"version_url", "version_name", "dependencies", "changes",
                                        "changed_files_tar"}));
    EXPECT_EQ(form[0].content, latest.url);
    // Several dependencies share one field, joined by a vertical bar.
    EXPECT_EQ(form[2].content, "B|Missing.suite");
}

TEST(AssetManagerClient, NamesWithSlashesBecomeSegmentsAndReachNothing) {
    AssetServiceFixture f;
    const AssetManagerClient client = f.client(TokenKind::Legacy);
    // A slash in a name is not encoded, so "release/2" becomes two path segments and matches no
    // endpoint. The answer is then the general "Not Found" and not a statement about an asset or
    // version.
    EXPECT_EQ(failure_of([&] { return client.get_asset_version("A", "release/2"); }),
              std::make_pair(kind_of("AssetManagerException"), std::string("Not Found")));
    EXPECT_TRUE(f.service.requests().back().target.ends_with("/assets/A/versions/release/2"));
    EXPECT_EQ(failure_of([&] { return client.get_asset("team/A"); }).second, "Not Found");
    EXPECT_TRUE(f.service.requests().back().target.ends_with("/assets/team/A"));
    // Two dots stay as they are instead of being resolved to the parent path, so the service looks
    // for an asset of that name and reports that it does not exist.
    EXPECT_EQ(failure_of([&] { return client.get_asset(".."); }).first,
              kind_of("AssetDoesNotExistException"));
    EXPECT_TRUE(f.service.requests().back().target.ends_with("/assets/.."));
    // The lengths are given because a string built from a plain literal would end at the zero
    // byte. The name has 3 bytes and the message 6 + 3 + 15 = 24.
    EXPECT_EQ(failure_of([&] { return client.get_asset(std::string("a\0b", 3)); }).second,
              std::string("Asset a\0b does not exist", 24));
}

TEST(AssetManagerClient, ServiceRefusalsArriveAsTheirNamedExceptions) {
    AssetServiceFixture f;
    // The two clients act as different users, which the messages below reveal: the author appears
    // as service-account-agent, the other as legacy-admin.
    const AssetManagerClient author = f.client(TokenKind::IdentityServer);
    const AssetManagerClient other = f.client(TokenKind::Legacy);
    const auto work = f.storage.path() / "work";
    test::write_tar_gz(work / "A.tar.gz", {{"a.txt", "a"}});
    const Version v1 = author.create_asset("A", "v1", AssetType::GENERIC, {}, work / "A.tar.gz");
    // The author holds this lock throughout the table, so its own refusals come from the arguments
    // and not from a missing lock, while the other client runs into the lock itself.
    author.lock_asset("A", v1.url);
    // One refusal to provoke: the call, the exception name without its namespace and the full
    // message. The function type discards whatever the client method returns.
    struct Case {
        std::function<void()> operation;
        const char* kind;
        std::string message;
    };
    // Each call is refused and so leaves the service as it was, which lets every case start from
    // the same state.
    const Case cases[] = {
        {[&] { other.lock_asset("A", v1.url); }, "AssetLockedException",
         "Asset A is locked by service-account-agent"},
        {[&] { author.lock_asset("A", "/not/the/latest"); }, "VersionIsNotLatestException",
         "/not/the/latest is not the latest version of asset A"},
        {[&] { other.create_asset("A", "v1", AssetType::GENERIC, {}, work / "A.tar.gz"); },
         "AssetAlreadyExistsException", "Asset A already exists"},
        {[&] { author.get_asset_version("A", "v7"); }, "VersionDoesNotExistException",
         "Version v7 of asset A does not exist"},
        {[&] { author.get_asset_version_by_id("not-a-uuid"); }, "InvalidUUIDException",
         "not-a-uuid is not a valid UUID"},
        {[&] { author.list_assets(false, std::nullopt, "Spreadsheet"); },
         "AssetTypeDoesNotExistException", "Asset type Spreadsheet does not exist"},
        {[&] { author.create_dependency("A", "v1", "A", "v1"); }, "IllegalDependencyException",
         "Asset A cannot depend on itself"},
        {[&] { author.delete_dependency("A", "v1", "B", "v1"); },
         "VersionDependencyDoesNotExistException",
         "Version v1 of asset A does not depend on version v1 of asset B"},
        {[&] { author.publish_version("A", "v1", "v2"); }, "AssetManagerException",
         "Version v1 of asset A is published already"},
    };
    for (const Case& c : cases) {
        const auto [kind, message] = failure_of([&] {
            c.operation();
            return 0;
        });
        // The expected message is printed with a mismatch, since the loop alone would not tell
        // which case failed.
        EXPECT_EQ(kind, kind_of(c.kind)) << c.message;
        EXPECT_EQ(message, c.message);
    }
    // The member path climbs out of the directory the archive would be unpacked into. The asset
    // name B is still free, so the refusal cannot come from an existing asset.
    test::write_tar_gz(work / "evil.tar.gz", {{"../outside.txt", "x"}});
    EXPECT_EQ(failure_of([&] {
                  return other.create_asset("B", "v1", AssetType::GENERIC, {},
                                            work / "evil.tar.gz");
              }).first,
              kind_of("IllegalTarException"));
    Changes().dump_to_file_path(work / "changes.json");
    // Both steps share one operation: if unlocking another user's lock failed, a different kind
    // would show up. Once the lock is gone, the save is refused because the caller does not hold
    // it.
    EXPECT_EQ(failure_of([&] {
                  other.unlock_asset("A");  // an administrator may
                  other.save_asset("A", work / "changes.json", work / "A.tar.gz");
                  return 0;
              }),
              std::make_pair(kind_of("AssetLockRequiredException"),
                             std::string("Asset A must be locked by legacy-admin first")));
    AssetManagerSettings anonymous = f.settings(TokenKind::Legacy);
    anonymous.auth_token = "not-a-token-the-service-knows";
    EXPECT_EQ(
        failure_of([&] { return AssetServiceFixture::client(anonymous).get_asset("A"); }),
        std::make_pair(kind_of("AuthorizationException"), std::string("Invalid or expired token")));
    // An unknown token and no token at all give the same exception kind; only the message tells
    // them apart.
    anonymous.auth_token.reset();
    EXPECT_EQ(failure_of([&] { return AssetServiceFixture::client(anonymous).get_asset("A"); }),
              std::make_pair(kind_of("AuthorizationException"), std::string("Not authenticated")));
}

TEST(AssetManagerClient, AFixedTokenWinsOverTheAuthenticatorWhichIsAskedForEveryRequest) {
    // Tokens that live less than the authenticator's leeway: every request needs a new one.
    AssetServiceFixture f(10);
    // Both sources of credentials are set at once. The fixed token must appear in each request,
    // and the identity server must not be contacted at all.
    AssetManagerSettings both = f.settings(TokenKind::IdentityServer);
    both.auth_token = f.legacy_token;
    const AssetManagerClient fixed = AssetServiceFixture::client(both);
    fixed.list_assets();
    fixed.list_assets();
    for (const auto& request : f.service.requests())
        EXPECT_EQ(request.header("authorization"), "Bearer " + f.legacy_token);
    EXPECT_EQ(f.identity.token_requests(), 0);

    // Starting from an empty record makes the indexes 0 to 2 below refer to the second client's
    // requests alone.
    f.service.clear_requests();
    const AssetManagerClient fresh = f.client(TokenKind::IdentityServer);
    fresh.list_assets();
    fresh.list_assets();
    fresh.list_assets();
    const auto requests = f.service.requests();
    // An ASSERT stops the test here if a request is missing, because the lines below index the
    // list.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(f.identity.token_requests(), 3);
    EXPECT_NE(requests[0].header("authorization"), requests[1].header("authorization"));
    EXPECT_NE(requests[1].header("authorization"), requests[2].header("authorization"));
}

TEST(AssetManagerClient, RetriesUnavailableAnswersAsTheServiceAsksAndNothingElse) {
    AssetServiceFixture f;
    auto sleeper = std::make_shared<test::RecordingSleeper>();
    const AssetManagerClient client = f.client(TokenKind::Legacy, sleeper);
    const auto work = f.storage.path() / "work";
    test::write_tar_gz(work / "A.tar.gz", {{"a.txt", "a"}});

    // 503 three times with Retry-After: an upload is retried too, after the waits asked for.
    f.service.set_faults({3, 7, false, 500, 0ms});
    EXPECT_EQ(client.create_asset("A", "v1", AssetType::GENERIC, {}, work / "A.tar.gz").name, "v1");
    EXPECT_EQ(f.service.requests().size(), 4u);
    EXPECT_EQ(sleeper->waits(), (std::vector<std::chrono::milliseconds>{7s, 7s, 7s}));

    // Without a hint: the back-off of factor 1, then the last answer once the retries are spent.
    f.service.clear_requests();
    // One hundred failures are more than the client will ever ask for, so it runs out of retries
    // and has to report the last answer.
    f.service.set_faults({100, std::nullopt, false, 500, 0ms});
    EXPECT_EQ(failure_of([&] { return client.get_asset("A"); }),
              std::make_pair(kind_of("AssetManagerException"),
                             std::string("The service is unavailable")));
    EXPECT_EQ(f.service.requests().size(), 6u);  // the first attempt and max_retries (5) retries
    const auto waits = sleeper->waits();
    // The sleeper still holds the three waits of the upload, hence only the last five are
    // compared. The first retry comes without delay, then the wait doubles from 2 to 16 seconds.
    EXPECT_EQ(std::vector<std::chrono::milliseconds>(waits.end() - 5, waits.end()),
              (std::vector<std::chrono::milliseconds>{0s, 2s, 4s, 8s, 16s}));

    // A 500 is not repeated; its HTML page is no Problem.
    f.service.clear_requests();
    f.service.set_faults({0, std::nullopt, true, 500, 0ms});
    test::LogCapture log;
    const std::string url = "http://" + f.address() + "/asset_manager/api/v1/assets/A";
    // With no readable problem body, the message is built from the status line and the URL, and
    // the failed reading is logged as an error.
    EXPECT_EQ(failure_of([&] { return client.get_asset("A"); }),
              std::make_pair(kind_of("AssetManagerException"),
                             "500 Server Error: Internal Server Error for url: " + url));
    EXPECT_EQ(f.service.requests().size(), 1u);
    EXPECT_TRUE(log.contains("[ERROR][jirvane]")) << log.text();
    EXPECT_TRUE(log.contains("Failed to deserialize exception")) << log.text();
}

TEST(AssetManagerClient, AServiceThatHangsOrIsNotThereEndsInTheNamedFailures) {
    AssetServiceFixture f;
    const auto work = f.storage.path() / "work";
    test::write_tar_gz(work / "A.tar.gz", {{"a.txt", "a"}});
    AssetManagerSettings settings = f.settings(TokenKind::Legacy);
    // Ordinary calls and uploads have separate limits. The service holds its answers for 60
    // seconds, so both expire long before one arrives.
    settings.rest_timeout = 200ms;
    settings.upload_timeout = 1s;
    const AssetManagerClient client = AssetServiceFixture::client(settings);
    f.service.set_faults({0, std::nullopt, false, 500, 60s});
    const std::string url =
        "http://" + f.address() + "/asset_manager/api/v1/assets?include_archived=False";
    const auto timed_out = failure_of([&] { return client.list_assets(); });
    EXPECT_EQ(timed_out.first, kind_of("TimeoutException"));
    // Only the beginning is compared; the library's reason follows the URL, and whatever detail
    // comes after it is left open.
    EXPECT_TRUE(timed_out.second.starts_with("Request timed out: " + url + ": Timeout was reached"))
        << timed_out.second;
    EXPECT_EQ(failure_of([&] {
                  return client.create_asset("My Suite", "v1", AssetType::GENERIC, {},
                                             work / "A.tar.gz");
              }),
              std::make_pair(kind_of("TimeoutException"),
                             std::string("Failed to upload asset My Suite. Request timed out")));
    EXPECT_EQ(f.service.requests().size(), 2u);  // time-outs are not repeated

    // Nothing listens on this port, so the connection is refused at once instead of timing out.
    settings.address = "127.0.0.1:" + std::to_string(test::TestHttpServer::unused_port());
    auto sleeper = std::make_shared<test::RecordingSleeper>();
    const AssetManagerClient absent = AssetServiceFixture::client(settings, sleeper);
    const auto refused = failure_of([&] { return absent.get_asset("My Suite"); });
    EXPECT_EQ(refused.first, kind_of("ConnectionException"));
    EXPECT_TRUE(refused.second.starts_with("Failed to connect to http://" + settings.address +
                                           "/asset_manager/api/v1/assets/My%20Suite: "
                                           "Couldn't connect to server"))
        << refused.second;
    // Five waits stand for five retries after the first attempt, the same count as for an
    // unavailable service.
    EXPECT_EQ(sleeper->waits().size(), 5u);  // a refused connection is tried again
}

TEST(AssetManagerClient, SuccessfulBodiesThatBreakTheRecordPassUntranslated) {
    // A ping gets HTML where JSON is due. Any other path gets valid JSON whose fields break the
    // record: a number as the name and an enum value in the wrong case, "generic" for "Generic".
    test::TestHttpServer server([](const test::RecordedRequest& r) {
        if (r.target.ends_with("/ping"))
            return test::Reply{200, "<html>ok</html>", "text/html", {}};
        return test::Reply{200, R"({"name": 5, "asset_type": "generic"})", "application/json", {}};
    });
    AssetManagerSettings settings;
    settings.address = server.host_port();
    const AssetManagerClient client = AssetServiceFixture::client(settings);
    try {
        // Both field errors are expected in one exception, so validation goes on after the first
        // bad field. The exception passes through the translation with its own type.
        translate_exceptions([&] { return client.get_asset("A"); });
        FAIL() << "a broken body loaded";
    } catch (const utils::ValidationError& e) {
        EXPECT_TRUE(e.messages().contains("name"));
        EXPECT_EQ(e.messages()["asset_type"][0], "Invalid enum value generic");
    }
    EXPECT_THROW(translate_exceptions([&] { return client.ping(); }), utils::JsonDecodeError);
    // Without a token source no Authorization header is sent at all.
    EXPECT_FALSE(server.requests().back().header("Authorization"));
}

// A hostile service nests an unknown member ~20,000 deep before the real members of its answers:
// a version, an index, an error body. Each read ends in the client's usual failure for a
// malformed answer, and nothing overflows.
TEST(AssetManagerClient, AnswersNestedTooDeeplyAreMalformedAnswers) {
    AssetServiceFixture f;
    test::TempDir source;
    source.write("a.txt", "a");
    standin::ImportRequest request("Docs", "version-1", source.path());
    request.asset_type = "Generic";
    // The version is put straight into the store, without an upload, so the deep nesting switched
    // on afterwards affects only the answers that are read.
    const standin::Json version = f.store.import_version(request);
    const std::string url = version["url"];
    const AssetManagerClient client = f.client(TokenKind::Legacy);
    standin::AssetFaults faults;
    faults.deep_member = 20000;
    f.service.set_faults(faults);
    const std::string decode_error = "orx::utils::JsonDecodeError";
    EXPECT_EQ(failure_of([&] {
                  // The version's id is the last segment of its URL, so everything after the final
                  // slash is passed.
                  return client.get_asset_version_by_id(url.substr(url.rfind('/') + 1));
              }).first,
              decode_error);
    EXPECT_EQ(failure_of([&] { return client.get_index("Docs", "version-1"); }).first,
              decode_error);
    // A refusal whose problem body cannot be read gives its status line.
    EXPECT_EQ(failure_of([&] { return client.get_asset("Missing"); }),
              std::make_pair(kind_of("AssetManagerException"),
                             "404 Client Error: Not Found for url: http://" + f.address() +
                                 "/asset_manager/api/v1/assets/Missing"));
    // With the fault switched off, the same index loads, which shows that the nesting alone caused
    // the failures above.
    f.service.set_faults({});
    EXPECT_EQ(client.get_index("Docs", "version-1").version_url, url);
}

// An answer beyond the size allowed ends its call with AnswerTooLargeException, as soon as the
// excess arrives: a record, an error body, and an index under its own, larger limit.
TEST(AssetManagerClient, AnswersBeyondTheirSizeLimitAreRefused) {
    // Builds an answer that never ends by itself. The status line is captured by value because the
    // writer runs after this function has returned, when the parameter no longer exists.
    auto endless = [](const std::string& status_line) {
        test::Reply reply;
        reply.raw = [status_line](const std::function<bool(std::string_view)>& write) {
            if (!write(status_line + "\r\nContent-Type: application/json\r\n"
                                     "Transfer-Encoding: chunked\r\n\r\n"))
                return;
            // A chunk starts with its size in hex: 400 is 1024 bytes. Two chunks reach the limit
            // of 2048 exactly and the third exceeds it. Chunked encoding announces no total
            // length, so the client has to count as it reads, and the loop ends once writing
            // fails.
            const std::string chunk = "400\r\n" + std::string(0x400, ' ') + "\r\n";
            while (write(chunk)) {
            }
        };
        return reply;
    };
    // The padding is whitespace inside an empty array, so the body of 3055 bytes remains valid
    // JSON. It is over both limits set first, 1024 and 2048, but under the 4096 used at the end.
    const std::string index_body =
        R"({"asset_name": "A", "version_url": "/v", "entries": [)" + std::string(3000, ' ') + "]}";
    // The handler refers to index_body and endless by reference, so both are declared before the
    // server and outlive it.
    test::TestHttpServer server([&](const test::RecordedRequest& r) {
        if (r.target.ends_with("/index"))
            return test::Reply{200, index_body, "application/json", {}};
        if (r.target.ends_with("/Refused"))
            return endless("HTTP/1.1 409 Conflict");
        return endless("HTTP/1.1 200 OK");
    });
    AssetManagerSettings settings;
    settings.address = server.host_port();
    // The two limits differ so that the number in each message shows which one was applied.
    settings.max_answer_size = 2048;
    settings.max_index_answer_size = 1024;
    settings.max_retries = 0;
    const AssetManagerClient small = AssetServiceFixture::client(settings);
    const std::string api = "http://" + server.host_port() + "/asset_manager/api/v1/";
    EXPECT_EQ(
        failure_of([&] { return small.get_asset("A"); }),
        std::make_pair(kind_of("AnswerTooLargeException"),
                       "The answer of " + api + "assets/A is too large: more than 2048 bytes"));
    // The limit holds for the body of a refusal too: the 409 is not translated, as its body is
    // already too large to be read.
    EXPECT_EQ(failure_of([&] { return small.get_asset("Refused"); }).first,
              kind_of("AnswerTooLargeException"));
    EXPECT_EQ(failure_of([&] { return small.get_index("A", "v"); }),
              std::make_pair(kind_of("AnswerTooLargeException"),
                             "The answer of " + api +
                                 "assets/A/versions/v/index is too large: more than 1024 bytes"));
    settings.max_index_answer_size = 4096;  // the index's own limit, not the records'
    EXPECT_EQ(AssetServiceFixture::client(settings).get_index("A", "v").version_url, "/v");
}

}  // namespace
}  // namespace orx::asset_manager
