// The service's JSON views of the stored records, and the store's reads.
#include "standin/assets/asset_store.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "asset_manager/common/problem_types.hpp"
#include "standin/assets/asset_store_records.hpp"

namespace orx::standin {

namespace am = asset_manager;

namespace {

// Shared by both views: version_json nests these fields under "asset", while asset_json adds
// "latest_version" to them. Leaving versions out here keeps the nesting one level deep.
Json asset_without_version_json(const StoredAsset& asset) {
    return {{"name", asset.name},
            {"id", asset.id},
            {"is_archived", asset.is_archived},
            {"asset_type", asset.asset_type}};
}

// The counterpart without the asset, so that an asset's latest version does not repeat the asset
// it already sits in. The asset is still needed as an argument because version_url builds the link
// from both records.
Json version_without_asset_json(const StoredAsset& asset, const StoredVersion& version) {
    return {{"name", version.name},
            {"url", version_url(asset, version)},
            {"created", version.created},
            {"user", version.user}};
}

}  // namespace

Json version_json(const StoredAsset& asset, const StoredVersion& version) {
    Json json = version_without_asset_json(asset, version);
    json["asset"] = asset_without_version_json(asset);
    return json;
}

Json asset_json(const StoredAsset& asset, const Caller& caller) {
    Json json = asset_without_version_json(asset);
    // Depends on the caller: a lock holder with an unpublished version gets that one here, while
    // others get the newest published version.
    const auto latest = latest_visible(asset, caller);
    // The key is present even when the caller sees no version; its value is then null.
    json["latest_version"] = latest ? version_without_asset_json(asset, *latest) : Json(nullptr);
    return json;
}

Json lock_json(const StoredAsset& asset, const StoredLock& lock) {
    return {{"asset_name", asset.name},
            {"user", lock.user},
            {"created", lock.created},
            {"last_accessed", lock.last_accessed},
            {"expires", lock.expires}};
}

Json AssetStore::list_assets(const Caller& caller, bool include_archived,
                             const std::optional<std::string>& asset_name,
                             const std::optional<std::string>& asset_type_name) const {
    // Held until the return, so the list and each asset's latest version are read from the same
    // state of the folder.
    MutexLock lock(mutex_);
    // Checked before any asset is read: an unknown type is refused with 404 instead of matching
    // nothing and giving an empty list.
    if (asset_type_name)
        refuse_unknown_type(*asset_type_name);
    Json list = Json::array();
    for (const auto& asset : all_assets(root_)) {
        // The filters combine, so an asset must pass all that are set. Naming an archived asset
        // without include_archived therefore gives an empty list, not a refusal.
        if ((asset.is_archived && !include_archived) || (asset_name && asset.name != *asset_name) ||
            (asset_type_name && asset.asset_type != *asset_type_name)) {
            continue;
        }
        list.push_back(asset_json(asset, caller));
    }
    return list;
}

Json AssetStore::get_asset(const Caller& caller, const std::string& asset_name) const {
    MutexLock lock(mutex_);
    return asset_json(require_asset(root_, asset_name), caller);
}

Json AssetStore::list_versions(const Caller& caller, const std::string& asset_name) const {
    MutexLock lock(mutex_);
    const StoredAsset asset = require_asset(root_, asset_name);
    Json list = Json::array();
    // The order is that of visible_versions, oldest first, and an unpublished version shows up
    // only for the lock's holder.
    for (const auto& version : visible_versions(asset, caller))
        list.push_back(version_json(asset, version));
    return list;
}

Json AssetStore::get_version(const Caller& caller, const std::string& asset_name,
                             const std::string& version_name) const {
    MutexLock lock(mutex_);
    const StoredAsset asset = require_asset(root_, asset_name);
    return version_json(asset, require_version(asset, version_name, caller));
}

Json AssetStore::get_latest_version(const Caller& caller, const std::string& asset_name) const {
    MutexLock lock(mutex_);
    const StoredAsset asset = require_asset(root_, asset_name);
    const auto latest = latest_visible(asset, caller);
    // An asset may exist with nothing the caller can see, for instance when its sole version is
    // unpublished and somebody else holds the lock. That is a 404 of its own, distinct from the
    // one for a missing asset.
    if (!latest) {
        throw ServiceRefusal(404, am::ERROR_VERSION_NOT_FOUND,
                             fmt::format("Asset {} has no version", asset_name));
    }
    return version_json(asset, *latest);
}

Json AssetStore::get_version_by_id(const Caller& caller, const std::string& version_id) const {
    MutexLock lock(mutex_);
    // The id becomes a folder name in the path below, so its form is checked first. Malformed text
    // gives 400, a well-formed id that matches nothing gives 404.
    if (!is_uuid(version_id)) {
        throw ServiceRefusal(400, am::ERROR_INVALID_UUID,
                             fmt::format("{} is not a valid UUID", version_id));
    }
    // The id alone does not tell which asset owns the version, so each asset's versions folder is
    // tried in turn.
    for (const auto& asset : all_assets(root_)) {
        const auto version = load_version(asset.dir / "versions" / version_id);
        // An unpublished version the caller may not see falls through to the same 404 as an
        // unknown id, so the answer does not reveal that it exists.
        if (version && (!version->unpublished() || holds_lock(asset, caller)))
            return version_json(asset, *version);
    }
    throw ServiceRefusal(404, am::ERROR_VERSION_NOT_FOUND,
                         fmt::format("Version {} does not exist", version_id));
}

Json AssetStore::get_index(const Caller& caller, const std::string& asset_name,
                           const std::string& version_name) const {
    MutexLock lock(mutex_);
    const StoredAsset asset = require_asset(root_, asset_name);
    const StoredVersion version = require_version(asset, version_name, caller);
    // Comes after the version lookup, so an unknown version of an archived asset gives 404 and
    // only a visible one gives 409.
    if (asset.is_archived) {
        throw ServiceRefusal(409, am::ERROR_ASSET_ARCHIVED,
                             fmt::format("Asset {} is archived", asset_name));
    }
    return read_json(version.dir / "index.json");
}

Json AssetStore::list_dependencies(const Caller& caller, const std::string& asset_name,
                                   const std::string& version_name) const {
    MutexLock lock(mutex_);
    const StoredAsset asset = require_asset(root_, asset_name);
    const StoredVersion version = require_version(asset, version_name, caller);
    Json list = Json::array();
    for (const auto& [asset_id, version_id] : version.dependencies) {
        // A dependency whose asset or version is gone is left out, so the list can be shorter than
        // the stored one.
        if (const auto target = resolve(root_, asset_id, version_id))
            list.push_back(version_json(target->first, target->second));
    }
    return list;
}

Json AssetStore::list_dependants(const Caller& caller, const std::string& asset_name,
                                 const std::string& version_name) const {
    MutexLock lock(mutex_);
    const StoredAsset asset = require_asset(root_, asset_name);
    const StoredVersion version = require_version(asset, version_name, caller);
    Json list = Json::array();
    // Only the forward edges are stored, so dependants are found by scanning the versions of every
    // asset, archived ones included. The cost grows with the whole store.
    for (const auto& other : all_assets(root_)) {
        for (const auto& candidate : visible_versions(other, caller)) {
            // Same order as the stored pairs, asset id first; swapping the two would match
            // nothing.
            const std::pair<std::string, std::string> edge{asset.id, version.id};
            if (std::find(candidate.dependencies.begin(), candidate.dependencies.end(), edge) !=
                candidate.dependencies.end()) {
                list.push_back(version_json(other, candidate));
            }
        }
    }
    return list;
}

Json AssetStore::get_lock(const Caller&, const std::string& asset_name) const {
    MutexLock lock(mutex_);
    const StoredAsset asset = require_asset(root_, asset_name);
    // The caller is not consulted: the lock's details are shown to everybody, not just to its
    // holder.
    return lock_json(asset, require_lock(asset, asset_name));
}

}  // namespace orx::standin
