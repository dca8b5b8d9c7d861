// The asset service's REST client: one operation per endpoint, each one request through the
// shared blocking HTTP client with the bearer token of the moment, the service's answer read into
// its record. Refusals (status 400 to 599) are raised as http::HttpStatusError, transport failures
// as the HTTP client's errors, an answer larger than allowed (the config's max_answer_size, or
// max_index_answer_size for an index) as AnswerTooLargeException; translating them into the asset
// client's exceptions is the caller's step (translate_exceptions), but for the upload time-outs,
// which become TimeoutException "Failed to upload asset {name}. Request timed out" here. Holds only
// shared, unchanging parts; used from one thread at a time, like its AssetManager.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "asset_manager/client/rest/asset_manager_config.hpp"
#include "asset_manager/common/asset.hpp"
#include "asset_manager/common/asset_type.hpp"
#include "asset_manager/common/index.hpp"
#include "asset_manager/common/lock.hpp"
#include "asset_manager/common/version.hpp"
#include "asset_manager/common/version_dependency.hpp"
#include "common/http/client.hpp"

namespace orx::asset_manager {

// Per-call request settings; what is not given takes the request defaults.
struct CallOptions {
    // Limit on the whole request; neither limit given means the config's rest_timeout.
    std::optional<std::chrono::milliseconds> timeout;
    // Limit on a stall (uploads, whose length depends on their size).
    std::optional<std::chrono::milliseconds> idle_timeout;
    http::Headers headers;
    // A stop request ends the call at once with TaskCancelled (a download being cancelled), also
    // while it waits before a retry.
    std::stop_token stop;
    // The most bytes the answer may hold; not given means the config's max_answer_size. A larger
    // answer ends the call with AnswerTooLargeException.
    std::optional<std::uint64_t> max_answer_size;
    // When set, the body of a success answer goes here as it arrives instead of into the
    // response (http::Request::body_reader).
    http::BodyReader* body_reader = nullptr;
};

// The body of a POST or PUT: nothing, a JSON object, or a multipart form.
struct RequestBody {
    std::optional<nlohmann::ordered_json> json;
    std::vector<http::MultipartPart> multipart;
};

class AssetManagerClient {
  public:
    AssetManagerClient(std::shared_ptr<const AssetManagerConfig> config,
                       std::shared_ptr<const http::Client> session);

    Asset get_asset(const std::string& asset_name) const;
    // `include_archived` is always sent ("True"/"False"); the filters only when given.
    std::vector<Asset> list_assets(
        bool include_archived = false, const std::optional<std::string>& asset_name = std::nullopt,
        const std::optional<std::string>& asset_type_name = std::nullopt) const;
    // Uploads a new asset from its archive (multipart: asset_name, version_name, asset_type,
    // dependencies joined by "|", asset_files_tar).
    Version create_asset(const std::string& asset_name, const std::string& version_name,
                         AssetType asset_type, const std::vector<std::string>& dependencies,
                         const std::filesystem::path& tar_path) const;
    Asset update_asset(const std::string& asset_name, bool is_archived) const;
    void delete_asset(const std::string& asset_name) const;
    Lock lock_asset(const std::string& asset_name, const std::string& version_url) const;
    void unlock_asset(const std::string& asset_name) const;
    Lock get_asset_lock_details(const std::string& asset_name) const;
    // The calls of a download take its stop token: a stop request ends them with TaskCancelled.
    Version get_asset_version(const std::string& asset_name, const std::string& version_name,
                              std::stop_token stop = {}) const;
    Version get_latest_asset_version(const std::string& asset_name,
                                     std::stop_token stop = {}) const;
    Version get_asset_version_by_id(const std::string& version_id, std::stop_token stop = {}) const;
    Index get_index(const std::string& asset_name, const std::string& version_name,
                    std::stop_token stop = {}) const;
    std::vector<Version> list_asset_versions(const std::string& asset_name) const;
    // Gives the version (normally the unpublished one) its published name.
    Version publish_version(const std::string& asset_name, const std::string& version_name,
                            const std::string& new_name) const;
    // Uploads a change set and the archive of the changed files (multipart: changes,
    // changed_files_tar).
    Version save_asset(const std::string& asset_name, const std::filesystem::path& changes_path,
                       const std::filesystem::path& tar_path) const;
    // Lock, save, publish and unlock in one request (multipart: version_url, version_name,
    // dependencies, changes, changed_files_tar).
    Version save_and_publish_new_asset_version(const std::string& asset_name,
                                               const std::string& version_url,
                                               const std::string& version_name,
                                               const std::vector<std::string>& dependencies,
                                               const std::filesystem::path& changes_path,
                                               const std::filesystem::path& tar_path) const;
    VersionDependency create_dependency(const std::string& asset_name,
                                        const std::string& version_name,
                                        const std::string& depends_on_asset,
                                        const std::string& depends_on_version) const;
    void delete_dependency(const std::string& asset_name, const std::string& version_name,
                           const std::string& depends_on_asset,
                           const std::string& depends_on_version) const;
    std::vector<Version> list_dependants(const std::string& asset_name,
                                         const std::string& version_name) const;
    std::vector<Version> list_dependencies(const std::string& asset_name,
                                           const std::string& version_name,
                                           std::stop_token stop = {}) const;
    // The service's JSON answer, unchanged.
    nlohmann::ordered_json ping() const;

    // "Bearer {token}" with the config's token of this moment; nothing when there is none.
    std::optional<std::string> get_authorization_header() const;

    const AssetManagerConfig& config() const { return *config_; }

  private:
    // The names joined by "|" ("" for none).
    static std::string _join_dependencies(const std::vector<std::string>& names);

    // The request steps: the defaults applied, the request sent, a status of 400 to 599 raised
    // as http::HttpStatusError.
    http::Response _get(const std::string& url, const CallOptions& options = {}) const;
    http::Response _post(const std::string& url, const RequestBody& body,
                         const CallOptions& options = {}) const;
    http::Response _put(const std::string& url, const RequestBody& body,
                        const CallOptions& options = {}) const;
    http::Response _delete(const std::string& url, const CallOptions& options = {}) const;

    // The body read into a record, or a list of them, by the record's schema. Throws
    // utils::JsonDecodeError or utils::ValidationError.
    template <class R>
    static R _deserialize(const http::Response& response) {
        return R::loads(response.body);
    }
    template <class R>
    static std::vector<R> _deserialize_list(const http::Response& response) {
        return R::loads_many(response.body);
    }

    http::Response send(const std::string& method, const std::string& url, const RequestBody& body,
                        const CallOptions& options) const;
    // Uploads are limited by stalls of upload_timeout, not by their whole length.
    CallOptions upload_options() const;
    static CallOptions stoppable(std::stop_token stop);
    // An upload whose time limit runs out becomes TimeoutException for the asset.
    template <class Operation>
    auto upload(const std::string& asset_name, Operation&& operation) const
        -> decltype(operation());

    std::shared_ptr<const AssetManagerConfig> config_;
    std::shared_ptr<const http::Client> session_;
};

}  // namespace orx::asset_manager
