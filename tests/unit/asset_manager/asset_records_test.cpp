/*
 * Pins down how the asset records behave as values: their JSON text, equality, hashing, ordering,
 * schema errors and construction from database rows. Most tests build a record directly or through
 * loads(), then compare it with a literal or with a second record built another way. Expected JSON
 * is compared as exact text where dumps() is under test, and as parsed JSON where validation
 * messages are. The tests share only a constant version text and a small builder, so they can run
 * in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "asset_manager/common/asset.hpp"
#include "asset_manager/common/asset_without_version.hpp"
#include "asset_manager/common/constants.hpp"
#include "asset_manager/common/lock.hpp"
#include "asset_manager/common/version.hpp"
#include "asset_manager/common/version_dependency.hpp"
#include "asset_manager/common/version_without_asset.hpp"
#include "validation_messages.hpp"

namespace orx::asset_manager {
namespace {

using utils::Json;
using utils::parse_iso_datetime;

// Keys stand in alphabetical order at both levels, with a space after each comma and colon,
// because the first test compares this text with dumps() character for character. Other tests rely
// on its values too, such as the final URL segment 42, and one embeds it whole as a nested object.
const char* kVersionText =
    R"({"asset": {"asset_type": "QRT Suite", "id": "17", "is_archived": false, "name": "Login.suite"}, )"
    R"("created": "2024-05-01T12:00:00+00:00", "name": "version-1", )"
    R"("url": "/assets/17/versions/42", "user": "ann"})";

// Asset id and user are fixed, so records from here differ only in asset name, version name,
// creation time and the URL built from the names: asset "B" with version "b2" gives "/a/B/b2".
Version version(const std::string& asset, const std::string& name, const std::string& created) {
    return Version(name, AssetWithoutVersion(asset, "1"), "/a/" + asset + "/" + name,
                   parse_iso_datetime(created), "ann");
}

TEST(AssetRecords, VersionTextFormListsSortedKeysWithUtcOffset) {
    Version v = Version::loads(kVersionText);
    EXPECT_EQ(v.dumps(), kVersionText);
    EXPECT_EQ(v.asset.asset_type, AssetType::QRT_SUITE);
    EXPECT_EQ(v.str(), "Version<Login.suite:version-1>");
    // Registration order: the version's own members, then its asset.
    std::vector<std::string> keys;
    // The schema keeps registration order, which differs from the sorted order of the dumped text:
    // "asset" comes last here but first in kVersionText.
    for (const auto& f : Version::schema().fields())
        keys.push_back(f.json_key);
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "url", "created", "user", "asset"}));

    // An offset is converted, not kept: 14:00 at +02:00 is 12:00 UTC. The fraction .250 is written
    // with six digits as .250000.
    Version zoned = Version::loads(
        R"({"name": "v", "url": "/x", "created": "2024-05-01T14:00:00.250+02:00", "user": "u",
            "asset": {"name": "A", "id": "1", "asset_type": "Generic"}})");
    EXPECT_EQ(zoned.dump()["created"], "2024-05-01T12:00:00.250000+00:00");
}

TEST(AssetRecords, AssetRoundTripsWithItsLatestVersion) {
    // The creation time carries a single microsecond, so a round trip that kept only milliseconds
    // would lose it and fail the comparisons below.
    Asset asset("Login.suite", "17", true, AssetType::GENERIC,
                VersionWithoutAsset("v2", "/assets/17/versions/43",
                                    parse_iso_datetime("2024-06-01T08:30:00.000001Z"), "bob"));
    const Asset again = Asset::loads(asset.dumps());
    EXPECT_EQ(again, asset);
    EXPECT_EQ(again.hash(), asset.hash());
    EXPECT_EQ(asset.dumps(),
              R"({"asset_type": "Generic", "id": "17", "is_archived": true, )"
              R"("latest_version": {"created": "2024-06-01T08:30:00.000001+00:00", "name": "v2", )"
              R"("url": "/assets/17/versions/43", "user": "bob"}, "name": "Login.suite"})");
    EXPECT_EQ(asset.str(), "Asset<Login.suite>");

    // The same members make unequal records of different types.
    AssetWithoutVersion plain("Login.suite", "17", true, AssetType::GENERIC);
    // The latest version is left out, so this asset holds the same four values as the plain record
    // and only the type sets them apart.
    Asset without_latest("Login.suite", "17", true, AssetType::GENERIC);
    EXPECT_FALSE(plain == without_latest);
    EXPECT_EQ(plain.str(), "AssetWithoutVersion<Login.suite>");
    // A member never given dumps as null.
    EXPECT_EQ(AssetWithoutVersion("x").dump()["id"], nullptr);
    EXPECT_EQ(AssetWithoutVersion("x").asset_type, AssetType::QRT_SUITE);
}

TEST(AssetRecords, LoadsDefaultsAndRefusesWhatBreaksTheSchema) {
    const AssetWithoutVersion loaded =
        AssetWithoutVersion::loads(R"({"name": "A", "id": "1", "asset_type": "Generic"})");
    EXPECT_FALSE(loaded.is_archived);

    // Each load is expected to fail validation, and its collected messages must equal the given
    // JSON. Both sides are compared as parsed JSON, so the line breaks inside the literals don't
    // matter.
    struct Case {
        std::function<void()> load;
        const char* messages;
    };
    const Case cases[] = {
        {[] { AssetWithoutVersion::loads(R"({"name": "A", "id": "1", "asset_type": "generic"})"); },
         R"({"asset_type": ["Invalid enum value generic"]})"},
        {[] {
             // An explicit null gets its own message, distinct from the one for an absent key.
             AssetWithoutVersion::loads(R"({"name": "A", "asset_type": "QRT Suite", "id": null})");
         },
         R"({"id": ["Field may not be null."]})"},
        {[] {
             // Validation doesn't stop at the first problem: two malformed values and the absent
             // user are reported together.
             VersionWithoutAsset::loads(R"({"name": "v", "url": "versions/1", "created": "x"})");
         },
         R"({"url": ["Not a valid URL."], "created": ["Not a valid datetime."],
             "user": ["Missing data for required field."]})"},
        {[] {
             // 30 February has the right format but is no real date. The message is nested under
             // the key of the inner record.
             Asset::loads(R"({"name": "A", "id": "1", "asset_type": "Generic",
                               "latest_version": {"name": "v", "url": "/v", "user": "u",
                                                  "created": "2024-02-30T00:00:00"}})");
         },
         R"({"latest_version": {"created": ["Not a valid datetime."]}})"},
        {[] { Asset::loads(R"({"name": "A", "id": "1", "asset_type": "Generic"})"); },
         R"({"latest_version": ["Missing data for required field."]})"},
        {[] {
             // The valid "version" adds no entry. In the other record the number 3 is a type
             // error, while the four absent members are each reported as missing.
             VersionDependency::loads(std::string(R"({"version": )") + kVersionText +
                                      R"(, "depends_on_version": {"name": 3}})");
         },
         R"({"depends_on_version": {"name": ["Not a valid string."],
             "url": ["Missing data for required field."],
             "created": ["Missing data for required field."],
             "user": ["Missing data for required field."],
             "asset": ["Missing data for required field."]}})"},
        {[] {
             Lock::loads(R"({"asset_name": "A", "user": "u", "created": "2024-01-01T00:00:00Z",
                              "last_accessed": "2024-01-01T00:00:00Z", "expires": true})");
         },
         R"({"expires": ["Not a valid datetime."]})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(test::validation_messages(c.load), Json::parse(c.messages)) << c.messages;
}

TEST(AssetRecords, VersionIdAndRelativePathComeFromTheUrl) {
    Version v = Version::loads(kVersionText);
    EXPECT_EQ(v.id(), "42");
    EXPECT_EQ(v.relative_path(), "assets/17/versions/42");
    VersionWithoutAsset plain("v", "no-slash", {}, "u");
    EXPECT_EQ(plain.id(), "no-slash");
    // Paths are normalised by text: repeated slashes, "." and a trailing slash vanish, and ".."
    // removes the segment before it. With nothing left the result is ".", and a ".." with no
    // segment before it stays.
    const std::pair<const char*, const char*> paths[] = {
        {"/a//b/./c/", "a/b/c"}, {"/a/b/../c", "a/c"}, {"/", "."}, {"/..", ".."}};
    for (const auto& [url, relative] : paths)
        EXPECT_EQ(VersionWithoutAsset("v", url, {}, "u").relative_path(), relative) << url;
}

TEST(AssetRecords, VersionsSortByAssetNameThenCreation) {
    std::vector<Version> versions = {
        version("B", "b2", "2024-03-01T00:00:00Z"), version("A", "a2", "2024-02-01T00:00:00Z"),
        version("B", "b1", "2024-01-01T00:00:00Z"), version("A", "a1", "2023-01-01T00:00:00Z"),
        version("A", "a3", "2025-01-01T00:00:00Z")};
    // By creation alone the order would be a1, b1, a2, b2, a3, so the expected list shows that the
    // asset name is compared first.
    std::sort(versions.begin(), versions.end());
    std::vector<std::string> names;
    names.reserve(versions.size());
    for (const auto& v : versions)
        names.push_back(v.name);
    EXPECT_EQ(names, (std::vector<std::string>{"a1", "a2", "a3", "b1", "b2"}));

    // After the sort these are b2, a1 and a3. Converted to records without an asset, they order as
    // a1 (2023), b2 (2024), a3 (2025), whereas asset names would have put b2 last.
    std::vector<VersionWithoutAsset> plain = {versions[4], versions[0], versions[2]};
    std::sort(plain.begin(), plain.end());
    EXPECT_EQ(plain.front().name, "a1");
    EXPECT_EQ(plain.back().name, "a3");  // by creation alone
    EXPECT_TRUE(AssetWithoutVersion("Alpha") < AssetWithoutVersion("beta"));
    EXPECT_FALSE(AssetWithoutVersion("beta") < AssetWithoutVersion("Beta"));
}

TEST(AssetRecords, LockExpiryIsNeitherComparedNorHashedButDecidesHasExpired) {
    const auto expires = parse_iso_datetime("2024-05-01T12:00:00Z");
    Lock lock("A", "ann", parse_iso_datetime("2024-05-01T10:00:00Z"),
              parse_iso_datetime("2024-05-01T11:00:00Z"), expires);
    Lock later = lock;
    later.expires = parse_iso_datetime("2030-01-01T00:00:00Z");
    EXPECT_EQ(lock, later);
    EXPECT_EQ(lock.hash(), later.hash());
    // Last access does count towards equality, unlike the expiry changed above.
    later.last_accessed = expires;
    EXPECT_FALSE(lock == later);

    EXPECT_FALSE(lock.has_expired(expires.instant - std::chrono::minutes(1)));
    // The limit is exclusive: at the exact expiry instant the lock still holds.
    EXPECT_FALSE(lock.has_expired(expires.instant));
    EXPECT_TRUE(lock.has_expired(expires.instant + std::chrono::minutes(1)));
    EXPECT_EQ(lock.str(), "Lock<asset=A, user=ann>");
    EXPECT_EQ(Lock::loads(lock.dumps()).dump()["expires"], "2024-05-01T12:00:00+00:00");
}

TEST(AssetRecords, RowConstructorsReadTheStoredRows) {
    AssetRow asset_row{"Login.suite", "7f3e", true, {"Generic"}, {}};
    VersionRow latest{
        "v2", "/assets/7f3e/versions/2", parse_iso_datetime("2024-02-01T00:00:00Z"), "bob", {}};
    asset_row.versions = {latest};
    VersionRow row = latest;
    // The version row needs its asset attached, since from_db_version builds the nested asset
    // record from it.
    row.associated_asset = asset_row;

    EXPECT_EQ(AssetWithoutVersion::from_db_asset(asset_row),
              AssetWithoutVersion("Login.suite", "7f3e", true, AssetType::GENERIC));
    const Asset asset = Asset::from_db_asset(asset_row);
    // Stops the test here if the optional is empty, before the next check dereferences it.
    ASSERT_TRUE(asset.latest_version);
    EXPECT_EQ(*asset.latest_version,
              VersionWithoutAsset("v2", "/assets/7f3e/versions/2", latest.created, "bob"));
    EXPECT_EQ(Version::from_db_version(row),
              Version("v2", AssetWithoutVersion("Login.suite", "7f3e", true, AssetType::GENERIC),
                      "/assets/7f3e/versions/2", latest.created, "bob"));

    // Differs from the valid name only in the case of one letter, so type names must match
    // exactly.
    asset_row.asset_type.name = "QRT suite";
    EXPECT_THROW(AssetWithoutVersion::from_db_asset(asset_row), std::invalid_argument);
    // A valid type is restored first, so the next exception can only come from the empty version
    // list: an Asset needs at least one version row.
    asset_row.asset_type.name = "QRT Suite";
    asset_row.versions.clear();
    EXPECT_THROW(Asset::from_db_asset(asset_row), std::invalid_argument);
}

TEST(AssetRecords, DependenciesAndConstants) {
    const Version main = Version::loads(kVersionText);
    const VersionDependency dependency(main, version("Helper.suite", "v1", "2024-01-01T00:00:00Z"));
    EXPECT_EQ(VersionDependency::loads(dependency.dumps()), dependency);
    // The values are spelled out so that changing a constant fails here. EXPECT_STREQ compares
    // characters, not pointers.
    EXPECT_STREQ(UNPUBLISHED_VERSION_NAME, "__UNPUBLISHED__");
    EXPECT_STREQ(DEFAULT_FIRST_VERSION_NAME, "version-1");
    EXPECT_STREQ(SERVICE_NAME, "jirvane");
    EXPECT_EQ(default_asset_type(), AssetType::QRT_SUITE);
}

}  // namespace
}  // namespace orx::asset_manager
