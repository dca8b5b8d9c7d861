// The records an AssetStore keeps in its folder (see asset_store.hpp for the layout), how they
// are read, looked up and written, and the service's JSON views of them. Internal to the store:
// every function is called while the store's mutex is held, and reads the folder afresh.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "asset_manager/common/constants.hpp"
#include "standin/assets/asset_store.hpp"

namespace orx::standin {

inline constexpr const char* kQrtSuite = "QRT Suite";
inline constexpr const char* kGeneric = "Generic";

struct StoredAsset {
    std::string id;
    std::string name;
    std::string asset_type;
    bool is_archived = false;
    std::filesystem::path dir;
};

struct StoredVersion {
    std::string id;
    std::string name;
    std::string created;
    std::string user;
    std::vector<std::pair<std::string, std::string>> dependencies;  // asset id, version id
    std::filesystem::path dir;

    bool unpublished() const { return name == asset_manager::UNPUBLISHED_VERSION_NAME; }
};

struct StoredLock {
    std::string user;
    std::string created;
    std::string last_accessed;
    std::string expires;
};

// An asset with one of its versions.
struct HeldVersion {
    StoredAsset asset;
    StoredVersion version;
};

Json read_json(const std::filesystem::path& file);
void write_json(const std::filesystem::path& file, const Json& value);
std::string new_uuid();
bool is_uuid(const std::string& text);
// An instant as the service writes it (UTC, microseconds).
std::string time_text(std::chrono::system_clock::time_point when);

// Assets, by name ascending.
std::optional<StoredAsset> load_asset(const std::filesystem::path& dir);
void write_asset(const StoredAsset& asset);
std::vector<StoredAsset> all_assets(const std::filesystem::path& root);
std::optional<StoredAsset> find_asset(const std::filesystem::path& root, const std::string& name);
// Refuses (404) an asset that does not exist.
StoredAsset require_asset(const std::filesystem::path& root, const std::string& name);

// Versions, oldest first.
std::optional<StoredVersion> load_version(const std::filesystem::path& dir);
void save_version(const StoredVersion& version);
std::vector<StoredVersion> all_versions(const StoredAsset& asset);
// The versions the caller may see: the unpublished one only while the caller holds the lock.
std::vector<StoredVersion> visible_versions(const StoredAsset& asset, const Caller& caller);
// Refuses (404) a version the caller does not see.
StoredVersion require_version(const StoredAsset& asset, const std::string& name,
                              const Caller& caller);
// The holder's unpublished version when there is one, else the newest published version.
std::optional<StoredVersion> latest_visible(const StoredAsset& asset, const Caller& caller);
// A version of another asset by name, as everybody sees it (never an unpublished one).
StoredVersion published_version(const StoredAsset& asset, const std::string& name);
std::string version_url(const StoredAsset& asset, const StoredVersion& version);
// The asset and version that a stored dependency names, when both still exist.
std::optional<std::pair<StoredAsset, StoredVersion>> resolve(const std::filesystem::path& root,
                                                             const std::string& asset_id,
                                                             const std::string& version_id);

// Locks.
std::optional<StoredLock> load_lock(const StoredAsset& asset);
// The asset's lock; refused (404) when it has none.
StoredLock require_lock(const StoredAsset& asset, const std::string& asset_name);
void write_lock(const StoredAsset& asset, const StoredLock& lock);
bool holds_lock(const StoredAsset& asset, const Caller& caller);
bool lock_expired(const StoredLock& lock, std::chrono::system_clock::time_point now);
// The lock goes, and the unpublished version with it.
void release_lock(const StoredAsset& asset);

// Refusals that several operations share.
void refuse_unknown_type(const std::string& asset_type);  // 404 but for the two types
void refuse_taken_version_name(const StoredAsset& asset, const std::string& name);  // 409

// The JSON bodies of the service.
Json version_json(const StoredAsset& asset, const StoredVersion& version);
Json asset_json(const StoredAsset& asset, const Caller& caller);  // with the caller's latest
Json lock_json(const StoredAsset& asset, const StoredLock& lock);

}  // namespace orx::standin
