// The store and the persistence of its records: reading, looking up and writing them.
#include "standin/assets/asset_store.hpp"

#include <fmt/format.h>

#include <algorithm>

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_generators.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "asset_manager/common/problem_types.hpp"
#include "common/files/text_file.hpp"
#include "common/text/json_text.hpp"
#include "standin/assets/asset_store_records.hpp"
#include "utils/records/utc_datetime_field.hpp"

namespace orx::standin {

namespace fs = std::filesystem;
namespace am = asset_manager;

namespace {

// Timestamps are compared as instants, not as text, so the order does not depend on how a time is
// spelled.
utils::UtcDateTime::Micros instant_of(const std::string& created) {
    return utils::parse_iso_datetime(created).instant;
}

}  // namespace

// Throws when the content is not valid JSON, unlike the parsing of request bodies; during a
// request, a damaged record thus ends as a 500 in AssetService::handle.
Json read_json(const fs::path& file) {
    return Json::parse(text_file::read_bytes(file));
}

void write_json(const fs::path& file, const Json& value) {
    text_file::replace_file(file, json_text::compact_form(value));
}

std::string new_uuid() {
    // One generator per thread: it is set up once and not shared, since Boost's random_generator
    // must not be used from two threads at once.
    static thread_local boost::uuids::random_generator generate;
    return boost::uuids::to_string(generate());
}

// Accepts hexadecimal digits of either case with dashes at positions 8, 13, 18 and 23; the version
// and variant digits are not checked.
bool is_uuid(const std::string& text) {
    if (text.size() != 36)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

// A directory without asset.json gives nullopt, which all_assets uses to skip it. A file that
// exists but lacks id, name or asset_type throws; a missing is_archived reads as false.
std::optional<StoredAsset> load_asset(const fs::path& dir) {
    std::error_code ec;
    if (!fs::is_regular_file(dir / "asset.json", ec))
        return std::nullopt;
    const Json json = read_json(dir / "asset.json");
    return StoredAsset{json.at("id"), json.at("name"), json.at("asset_type"),
                       json.value("is_archived", false), dir};
}

void write_asset(const StoredAsset& asset) {
    write_json(asset.dir / "asset.json", {{"id", asset.id},
                                          {"name", asset.name},
                                          {"asset_type", asset.asset_type},
                                          {"is_archived", asset.is_archived}});
}

std::vector<StoredAsset> all_assets(const fs::path& root) {
    std::vector<StoredAsset> assets;
    std::error_code ec;
    // The error_code overloads make a missing or unreadable root end the loop with what was found
    // so far instead of throwing.
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (auto asset = load_asset(it->path()))
            assets.push_back(std::move(*asset));
    }
    std::sort(assets.begin(), assets.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    return assets;
}

// Reads the records of all assets on each call, because resolve's directories go by id and the
// name stands only inside asset.json. Archived assets are found too.
std::optional<StoredAsset> find_asset(const fs::path& root, const std::string& name) {
    for (auto& asset : all_assets(root)) {
        if (asset.name == name)
            return std::move(asset);
    }
    return std::nullopt;
}

StoredAsset require_asset(const fs::path& root, const std::string& name) {
    if (auto asset = find_asset(root, name))
        return std::move(*asset);
    throw ServiceRefusal(404, am::ERROR_ASSET_NOT_FOUND,
                         fmt::format("Asset {} does not exist", name));
}

std::optional<StoredVersion> load_version(const fs::path& dir) {
    std::error_code ec;
    if (!fs::is_regular_file(dir / "version.json", ec))
        return std::nullopt;
    const Json json = read_json(dir / "version.json");
    // The version's id is not in the file: it is the directory's name, and save_version leaves it
    // out likewise. Renaming the directory would break stored dependencies, which refer to it by
    // that id.
    StoredVersion version{
        dir.filename().string(), json.at("name"), json.at("created"), json.at("user"), {}, dir};
    for (const auto& dependency : json.value("dependencies", Json::array()))
        version.dependencies.emplace_back(dependency.at("asset_id"), dependency.at("version_id"));
    return version;
}

void save_version(const StoredVersion& version) {
    Json dependencies = Json::array();
    for (const auto& [asset_id, version_id] : version.dependencies)
        dependencies.push_back({{"asset_id", asset_id}, {"version_id", version_id}});
    write_json(version.dir / "version.json", {{"name", version.name},
                                              {"created", version.created},
                                              {"user", version.user},
                                              {"dependencies", dependencies}});
}

// Every version of the asset, oldest first.
std::vector<StoredVersion> all_versions(const StoredAsset& asset) {
    std::vector<StoredVersion> versions;
    std::error_code ec;
    for (fs::directory_iterator it(asset.dir / "versions", ec), end; !ec && it != end;
         it.increment(ec)) {
        if (auto version = load_version(it->path()))
            versions.push_back(std::move(*version));
    }
    // Directory iteration has no fixed order, so this sort is what puts the oldest first;
    // latest_visible relies on it when it takes the last element.
    std::sort(versions.begin(), versions.end(), [](const auto& a, const auto& b) {
        return instant_of(a.created) < instant_of(b.created);
    });
    return versions;
}

std::optional<StoredLock> load_lock(const StoredAsset& asset) {
    std::error_code ec;
    if (!fs::is_regular_file(asset.dir / "lock.json", ec))
        return std::nullopt;
    const Json json = read_json(asset.dir / "lock.json");
    return StoredLock{json.at("user"), json.at("created"), json.at("last_accessed"),
                      json.at("expires")};
}

StoredLock require_lock(const StoredAsset& asset, const std::string& asset_name) {
    auto held = load_lock(asset);
    if (!held) {
        throw ServiceRefusal(404, am::ERROR_LOCK_NOT_FOUND,
                             fmt::format("Asset {} is not locked", asset_name));
    }
    return std::move(*held);
}

// True only when a lock file exists and names the caller. The expiry is not considered here;
// lock_expired compares it separately.
bool holds_lock(const StoredAsset& asset, const Caller& caller) {
    const auto lock = load_lock(asset);
    return lock && lock->user == caller.user;
}

// The versions the caller may see, oldest first.
std::vector<StoredVersion> visible_versions(const StoredAsset& asset, const Caller& caller) {
    const bool holder = holds_lock(asset, caller);
    std::vector<StoredVersion> versions = all_versions(asset);
    std::erase_if(versions, [&](const auto& v) { return v.unpublished() && !holder; });
    return versions;
}

// Searches only what the caller may see, so somebody else's unpublished version gives the same 404
// as one that does not exist.
StoredVersion require_version(const StoredAsset& asset, const std::string& name,
                              const Caller& caller) {
    for (auto& version : visible_versions(asset, caller)) {
        if (version.name == name)
            return std::move(version);
    }
    throw ServiceRefusal(404, am::ERROR_VERSION_NOT_FOUND,
                         fmt::format("Version {} of asset {} does not exist", name, asset.name));
}

// The holder's unpublished version when there is one, else the newest published version.
std::optional<StoredVersion> latest_visible(const StoredAsset& asset, const Caller& caller) {
    auto versions = visible_versions(asset, caller);
    // For callers without the lock this loop finds nothing, since visible_versions has removed the
    // unpublished versions, and the last element is then the newest published one.
    for (auto& version : versions) {
        if (version.unpublished())
            return std::move(version);
    }
    if (versions.empty())
        return std::nullopt;
    return std::move(versions.back());
}

std::string version_url(const StoredAsset& asset, const StoredVersion& version) {
    return "/" + asset.id + "/versions/" + version.id;
}

// The asset and version that a stored dependency names, when both still exist.
std::optional<std::pair<StoredAsset, StoredVersion>> resolve(const fs::path& root,
                                                             const std::string& asset_id,
                                                             const std::string& version_id) {
    // The ids become path components below. This check limits them to 36 hexadecimal digits and
    // dashes, so no separator or ".." can lead out of the root.
    if (!is_uuid(asset_id) || !is_uuid(version_id))
        return std::nullopt;
    auto asset = load_asset(root / asset_id);
    if (!asset)
        return std::nullopt;
    auto version = load_version(asset->dir / "versions" / version_id);
    if (!version)
        return std::nullopt;
    return std::make_pair(std::move(*asset), std::move(*version));
}

void write_lock(const StoredAsset& asset, const StoredLock& lock) {
    write_json(asset.dir / "lock.json", {{"user", lock.user},
                                         {"created", lock.created},
                                         {"last_accessed", lock.last_accessed},
                                         {"expires", lock.expires}});
}

bool lock_expired(const StoredLock& lock, std::chrono::system_clock::time_point now) {
    // Strictly later: at the very instant of expires the lock has not yet expired.
    return now > instant_of(lock.expires);
}

// The lock goes, and the unpublished version with it.
void release_lock(const StoredAsset& asset) {
    std::error_code ec;
    // fs::remove does not treat a missing file as an error, so an asset without a lock can pass
    // through here too.
    fs::remove(asset.dir / "lock.json", ec);
    // all_versions is needed here: with lock.json gone nobody is the holder, so visible_versions
    // would hide exactly the versions that have to be removed. The list is complete before the
    // first removal, so the directory is not changed while it is being iterated.
    for (const auto& version : all_versions(asset)) {
        if (version.unpublished())
            fs::remove_all(version.dir, ec);
    }
}

std::string time_text(std::chrono::system_clock::time_point when) {
    return utils::format_utc(
        utils::UtcDateTime{std::chrono::floor<std::chrono::microseconds>(when), {}});
}

// A version of another asset by name, as everybody sees it (never an unpublished one).
StoredVersion published_version(const StoredAsset& asset, const std::string& name) {
    return require_version(asset, name, Caller{"", false});
}

AssetStore::AssetStore(fs::path root, AssetStoreOptions options)
    : root_(std::move(root)), options_(std::move(options)) {
    if (!options_.clock)
        options_.clock = [] { return std::chrono::system_clock::now(); };
    // Creates missing parents too and leaves an existing directory and its records alone, so a
    // store can be opened again on an earlier root.
    fs::create_directories(root_);
}

std::string AssetStore::now_text(std::chrono::seconds later) const {
    return time_text(now() + later);
}

std::string AssetStore::next_creation_time() {
    auto instant = std::chrono::floor<std::chrono::microseconds>(now());
    // Creation times must differ, or the sort in all_versions could not tell which version is
    // newer. With last_created_ at 100 microseconds, a clock that gives 100 again yields 101, and
    // one set back to 50 then yields 102. last_created_ lives in memory, so the rule holds within
    // one store object, and calls must not overlap because it is read and then written.
    if (instant <= last_created_)
        instant = last_created_ + std::chrono::microseconds(1);
    last_created_ = instant;
    return utils::format_utc(utils::UtcDateTime{instant, std::chrono::minutes(0)});
}

}  // namespace orx::standin
