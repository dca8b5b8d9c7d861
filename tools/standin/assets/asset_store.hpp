// The stand-in asset service's storage: a folder of its own that holds every asset, version,
// index, lock and stored file, read afresh by every call (so a test or the demo may also fill it
// with import_version while the server runs).
//
//   {root}/{asset id}/asset.json                 {"id", "name", "asset_type", "is_archived"}
//   {root}/{asset id}/lock.json                  {"user", "created", "last_accessed", "expires"}
//   {root}/{asset id}/versions/{version id}/version.json
//                                                {"name", "created", "user", "dependencies":
//                                                 [{"asset_id", "version_id"}, ...]}
//   {root}/{asset id}/versions/{version id}/index.json    the version's index
//   {root}/{asset id}/versions/{version id}/files/...      the contents this version stored
//   {root}/.receiving-{uuid}                     an upload's body while the service takes it in
//
// A version's URL is "/{asset id}/versions/{version id}", so an index entry's remote path
// "{version url}/files/{local path}" names its file below the root: the file area "/assets"
// serves the root as it is. Identifiers are UUIDs. The version named "__UNPUBLISHED__" is seen
// only by the holder of the asset's lock.
//
// Operations answer the JSON bodies of the service, or throw ServiceRefusal with the problem
// type and HTTP status of the refusal. Thread-safe: one mutex serialises every operation.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/async/mutex.hpp"
#include "standin/assets/upload_archive.hpp"
#include "standin/identity/identity_service.hpp"

namespace orx::standin {

struct StoredAsset;
struct HeldVersion;

// A refusal of the service: an HTTP status and a Problem body.
struct ServiceRefusal : std::runtime_error {
    ServiceRefusal(int status_, std::string type_, const std::string& detail_)
        : std::runtime_error(detail_), status(status_), type(std::move(type_)), detail(detail_) {}
    int status;
    std::string type;
    std::string detail;  // whole, also when a name in it holds a NUL
};

struct AssetStoreOptions {
    std::chrono::seconds lock_lifetime{3600};
    // The clock of creation times and lock expiry.
    std::function<std::chrono::system_clock::time_point()> clock;
};

// What import_version stores.
struct ImportRequest {
    ImportRequest(std::string asset_name_, std::string version_name_, std::filesystem::path folder_)
        : asset_name(std::move(asset_name_)),
          version_name(std::move(version_name_)),
          folder(std::move(folder_)) {}

    std::string asset_name;
    std::string version_name = "version-1";
    std::filesystem::path folder;  // its files, but for a ".jir" metadata folder
    // "QRT Suite" or "Generic"; empty: "QRT Suite" when the folder holds a SuiteInfo file.
    std::string asset_type;
    // (asset name, version name) pairs; a version name "" means that asset's latest version.
    std::vector<std::pair<std::string, std::string>> dependencies;
    // With no dependencies given, a suite's helper suites (SuiteInfo) that name stored assets
    // become dependencies on their latest versions, as the client's create does.
    bool dependencies_from_suite_info = true;
    std::string user = "standin";
};

class AssetStore {
  public:
    explicit AssetStore(std::filesystem::path root, AssetStoreOptions options = {});

    const std::filesystem::path& root() const { return root_; }

    // Reads. A caller sees the unpublished version only while it holds the asset's lock.
    Json list_assets(const Caller& caller, bool include_archived,
                     const std::optional<std::string>& asset_name,
                     const std::optional<std::string>& asset_type_name) const;
    Json get_asset(const Caller& caller, const std::string& asset_name) const;
    Json list_versions(const Caller& caller, const std::string& asset_name) const;
    Json get_version(const Caller& caller, const std::string& asset_name,
                     const std::string& version_name) const;
    Json get_latest_version(const Caller& caller, const std::string& asset_name) const;
    Json get_version_by_id(const Caller& caller, const std::string& version_id) const;
    // Refused for an archived asset.
    Json get_index(const Caller& caller, const std::string& asset_name,
                   const std::string& version_name) const;
    Json list_dependencies(const Caller& caller, const std::string& asset_name,
                           const std::string& version_name) const;
    Json list_dependants(const Caller& caller, const std::string& asset_name,
                         const std::string& version_name) const;
    Json get_lock(const Caller& caller, const std::string& asset_name) const;

    // Writes. Creating needs only a token; updating (archiving) and deleting an asset need an
    // administrator; saving, publishing and dependencies need the caller to hold the lock.
    // `archive` is the upload's gzip-compressed tar, in memory or in the upload's file.
    Json create_asset(const Caller& caller, const std::string& asset_name,
                      const std::string& version_name, const std::string& asset_type,
                      const std::vector<std::string>& dependencies, const ArchiveBytes& archive);
    Json update_asset(const Caller& caller, const std::string& asset_name, bool is_archived);
    void delete_asset(const Caller& caller, const std::string& asset_name);
    // Refused when the URL is not the caller's latest version or another user holds the lock.
    Json lock_asset(const Caller& caller, const std::string& asset_name,
                    const std::string& version_url);
    // The holder, an administrator, or anybody once the lock expired; the unpublished version
    // goes with the lock.
    void unlock_asset(const Caller& caller, const std::string& asset_name);
    // Creates or replaces the unpublished version from the latest one and the change set
    // ("added", "deleted", "modified"); the changed files come from the archive.
    Json save_asset(const Caller& caller, const std::string& asset_name, const Json& changes,
                    const ArchiveBytes& archive);
    Json publish_version(const Caller& caller, const std::string& asset_name,
                         const std::string& version_name, const std::string& new_name);
    // Lock, save, publish and unlock in one step.
    Json save_and_publish(const Caller& caller, const std::string& asset_name,
                          const std::string& version_url, const std::string& version_name,
                          const std::vector<std::string>& dependencies, const Json& changes,
                          const ArchiveBytes& archive);
    Json create_dependency(const Caller& caller, const std::string& asset_name,
                           const std::string& version_name, const std::string& depends_on_asset,
                           const std::string& depends_on_version);
    void delete_dependency(const Caller& caller, const std::string& asset_name,
                           const std::string& version_name, const std::string& depends_on_asset,
                           const std::string& depends_on_version);

    // Stores a folder as a new published version (the asset made when it does not exist), with
    // an ignore file when the folder has none (the suite rules for a QRT suite). Returns the
    // Version body. Throws ServiceRefusal (an existing version name, an unknown dependency) or
    // std::filesystem::filesystem_error.
    Json import_version(const ImportRequest& request);

  private:
    // The asset that an operation under the caller's lock works on: it exists, is not archived
    // and the caller holds its lock, which lasts longer from now on. Refuses otherwise.
    StoredAsset held_asset(const Caller& caller, const std::string& asset_name) REQUIRES(mutex_);
    // The same with one of its versions, as the caller sees them.
    HeldVersion held_version(const Caller& caller, const std::string& asset_name,
                             const std::string& version_name) REQUIRES(mutex_);

    // The creation time of a new version: now, and always later than the one before.
    std::string next_creation_time() REQUIRES(mutex_);
    std::chrono::system_clock::time_point now() const { return options_.clock(); }
    std::string now_text(std::chrono::seconds later = std::chrono::seconds(0)) const;

    std::filesystem::path root_;
    AssetStoreOptions options_;
    mutable Mutex mutex_;  // serialises every operation on the folder
    std::chrono::sys_time<std::chrono::microseconds> last_created_ GUARDED_BY(mutex_){};
};

}  // namespace orx::standin
