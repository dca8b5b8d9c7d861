/*
 * Maps each operation of the asset service to one HTTP request and turns the answer into a typed
 * object. The public methods choose URL, body and options; the verb helpers pass them to send,
 * which fills in limits, headers and the token and throws on an error status. Archive uploads also
 * run inside upload, which translates their exceptions for the asset concerned. The index is the
 * exception on the way back: its body goes to a loader piece by piece instead of being kept as
 * text.
 */
#include "asset_manager/client/rest/asset_manager_client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <string_view>

#include "asset_manager/client/rest/error_handler.hpp"
#include "asset_manager/client/rest/exceptions.hpp"
#include "asset_manager/common/asset_folder_names.hpp"
#include "asset_manager/common/index_loader.hpp"
#include "common/http/url.hpp"
#include "common/text/json_text.hpp"
#include "common/text/strings.hpp"

namespace orx::asset_manager {
namespace {

using Json = nlohmann::ordered_json;

// HTTP header names ignore case, so "authorization" and "Authorization" are the same header.
bool is_authorization(const std::string& name) {
    return text::iequals(name, "authorization");
}

RequestBody json_body(Json object) {
    RequestBody body;
    body.json = std::move(object);
    return body;
}

// The part carries just the last component of the path, so local folder names are not sent.
http::MultipartPart archive_part(const std::string& name, const std::filesystem::path& tar_path) {
    return http::MultipartPart::file_part(name, tar_path, tar_path.filename().string(),
                                          "application/gzip");
}

// The file goes out under the fixed name CHANGES_FILE_NAME, whatever it is called on disk.
http::MultipartPart changes_part(const std::filesystem::path& changes_path) {
    return http::MultipartPart::file_part("changes", changes_path, CHANGES_FILE_NAME,
                                          "application/json");
}

// The body of an index answer, loaded as it arrives.
struct IndexAnswer : http::BodyReader {
    IndexLoader loader;

    // Restarting the loader drops what an earlier, broken-off body left, so its pieces do not mix
    // with those of a new one.
    void begin() override { loader.restart(); }
    void take(std::string_view piece) override { loader.feed(piece); }
};

}  // namespace

AssetManagerClient::AssetManagerClient(std::shared_ptr<const AssetManagerConfig> config,
                                       std::shared_ptr<const http::Client> session)
    : config_(std::move(config)), session_(std::move(session)) {}

// Without a token there is no value at all, rather than a "Bearer " with nothing behind it; send
// then leaves the caller's headers alone.
std::optional<std::string> AssetManagerClient::get_authorization_header() const {
    const auto token = config_->auth_token();
    if (!token)
        return std::nullopt;
    return "Bearer " + *token;
}

// The common path of every call here. Values set in the options win over the configuration, and an
// answer is returned only when its status is below 400.
http::Response AssetManagerClient::send(const std::string& method, const std::string& url,
                                        const RequestBody& body, const CallOptions& options) const {
    http::Request request;
    request.method = method;
    request.url = url;
    // With an idle limit the configured REST limit is not applied: unless the caller sets a total,
    // zero is passed. A large upload is thus bounded by how long it stalls, not by how long it
    // takes.
    if (options.idle_timeout) {
        request.idle_timeout = *options.idle_timeout;
        request.timeout = options.timeout.value_or(std::chrono::milliseconds{0});
    } else {
        request.timeout = options.timeout.value_or(config_->rest_timeout());
    }
    request.headers = options.headers;
    request.stop = options.stop;
    // The configured maximum holds unless the call brings its own, as get_index does for its
    // larger answers.
    request.max_body_size = options.max_answer_size.value_or(config_->max_answer_size());
    request.body_reader = options.body_reader;
    // A JSON body brings its own content type; multipart bodies are handed over as parts, and no
    // type is set for them here.
    if (body.json) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = json_text::compact_form(*body.json);
    }
    request.multipart = body.multipart;
    // Asked for anew for every request, so that a refreshed token serves the next one.
    if (auto authorization = get_authorization_header()) {
        // A header given by the caller is removed first, in any spelling, so that the request
        // carries a single Authorization value.
        std::erase_if(request.headers,
                      [](const auto& header) { return is_authorization(header.first); });
        request.headers.emplace_back("Authorization", std::move(*authorization));
    }
    http::Response response = bounded_answer([&] { return session_->send(request); });
    // Throws for 400 and above, so callers can deserialize without looking at the status. Lower
    // ones, a 304 included, are returned as they are.
    if (response.status >= 400)
        response.raise_for_status();
    return response;
}

http::Response AssetManagerClient::_get(const std::string& url, const CallOptions& options) const {
    return send("GET", url, {}, options);
}

http::Response AssetManagerClient::_post(const std::string& url, const RequestBody& body,
                                         const CallOptions& options) const {
    return send("POST", url, body, options);
}

http::Response AssetManagerClient::_put(const std::string& url, const RequestBody& body,
                                        const CallOptions& options) const {
    return send("PUT", url, body, options);
}

http::Response AssetManagerClient::_delete(const std::string& url,
                                           const CallOptions& options) const {
    return send("DELETE", url, {}, options);
}

// Sets nothing but the stop token; the unset limits make send fall back to the configuration.
CallOptions AssetManagerClient::stoppable(std::stop_token stop) {
    CallOptions options;
    options.stop = std::move(stop);
    return options;
}

// The upload time limit is used as an idle limit, and the total stays unset, which send turns into
// zero.
CallOptions AssetManagerClient::upload_options() const {
    CallOptions options;
    options.idle_timeout = config_->upload_timeout();
    return options;
}

// The operation covers both the request and the reading of its answer, so a failure in either is
// translated with the asset's name at hand. It returns whatever the operation returns.
template <class Operation>
auto AssetManagerClient::upload(const std::string& asset_name, Operation&& operation) const
    -> decltype(operation()) {
    return translate_exceptions(std::forward<Operation>(operation),
                                {ServiceCall::Kind::Upload, asset_name});
}

// Gives "a|b" for {"a", "b"}, "a" for a single name and an empty text for none. Names are not
// escaped, so they must not contain "|" themselves.
std::string AssetManagerClient::_join_dependencies(const std::vector<std::string>& names) {
    std::string joined;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            joined += '|';
        joined += names[i];
    }
    return joined;
}

Asset AssetManagerClient::get_asset(const std::string& asset_name) const {
    return _deserialize<Asset>(_get(config_->api_asset_url(asset_name)));
}

std::vector<Asset> AssetManagerClient::list_assets(
    bool include_archived, const std::optional<std::string>& asset_name,
    const std::optional<std::string>& asset_type_name) const {
    url::Url url = url::Url::parse(config_->api_url({"assets"}));
    // The flag is sent in both cases, spelled with a capital letter. The two filters below are
    // left out when unset, but a set, empty text is still sent as a parameter.
    url.append_query("include_archived", include_archived ? "True" : "False");
    if (asset_name)
        url.append_query("asset_name", *asset_name);
    if (asset_type_name)
        url.append_query("asset_type_name", *asset_type_name);
    return _deserialize_list<Asset>(_get(url.str()));
}

Version AssetManagerClient::create_asset(const std::string& asset_name,
                                         const std::string& version_name, AssetType asset_type,
                                         const std::vector<std::string>& dependencies,
                                         const std::filesystem::path& tar_path) const {
    // Built outside the lambda, which refers to it; the archive is given by path, so the file must
    // stay in place until the call returns.
    RequestBody body;
    body.multipart = {
        http::MultipartPart::text("asset_name", asset_name),
        http::MultipartPart::text("version_name", version_name),
        http::MultipartPart::text("asset_type", std::string(utils::enum_value(asset_type))),
        http::MultipartPart::text("dependencies", _join_dependencies(dependencies)),
        archive_part("asset_files_tar", tar_path),
    };
    return upload(asset_name, [&] {
        return _deserialize<Version>(_post(config_->api_url({"assets"}), body, upload_options()));
    });
}

// The body holds the archive flag alone, so no other property of the asset is named in the
// request.
Asset AssetManagerClient::update_asset(const std::string& asset_name, bool is_archived) const {
    return _deserialize<Asset>(
        _put(config_->api_asset_url(asset_name), json_body({{"is_archived", is_archived}})));
}

// The answer's body is dropped; returning without an exception is the sign of success.
void AssetManagerClient::delete_asset(const std::string& asset_name) const {
    _delete(config_->api_asset_url(asset_name));
}

// Locking, unlocking and reading the lock share one URL and differ by verb: POST, DELETE and GET.
// The version URL travels in the body.
Lock AssetManagerClient::lock_asset(const std::string& asset_name,
                                    const std::string& version_url) const {
    return _deserialize<Lock>(_post(config_->api_asset_url(asset_name, {"lock"}),
                                    json_body({{"version_url", version_url}})));
}

void AssetManagerClient::unlock_asset(const std::string& asset_name) const {
    _delete(config_->api_asset_url(asset_name, {"lock"}));
}

Lock AssetManagerClient::get_asset_lock_details(const std::string& asset_name) const {
    return _deserialize<Lock>(_get(config_->api_asset_url(asset_name, {"lock"})));
}

// The stop token goes into the request itself, so a stop can reach a call that is already waiting
// for its answer.
Version AssetManagerClient::get_asset_version(const std::string& asset_name,
                                              const std::string& version_name,
                                              std::stop_token stop) const {
    return _deserialize<Version>(
        _get(config_->api_version_url(asset_name, version_name), stoppable(stop)));
}

Version AssetManagerClient::get_latest_asset_version(const std::string& asset_name,
                                                     std::stop_token stop) const {
    return _deserialize<Version>(
        _get(config_->api_asset_url(asset_name, {"latest_version"}), stoppable(stop)));
}

// Needs no asset name: the id is looked up under "versions" at the top of the API.
Version AssetManagerClient::get_asset_version_by_id(const std::string& version_id,
                                                    std::stop_token stop) const {
    return _deserialize<Version>(_get(config_->api_url({"versions", version_id}), stoppable(stop)));
}

Index AssetManagerClient::get_index(const std::string& asset_name, const std::string& version_name,
                                    std::stop_token stop) const {
    // Read as it arrives: an index of many files is never held as its whole text.
    IndexAnswer answer;
    CallOptions options = stoppable(std::move(stop));
    // Indexes have a limit of their own, apart from the one for ordinary answers.
    options.max_answer_size = config_->max_index_answer_size();
    // A plain pointer to a local object: this works because _get blocks until the request is over,
    // while answer is still alive.
    options.body_reader = &answer;
    // The returned response is ignored, since the body went to the loader. An error status throws
    // here, so finish is not reached with an error answer.
    _get(config_->api_version_url(asset_name, version_name, {"index"}), options);
    return answer.loader.finish();
}

std::vector<Version> AssetManagerClient::list_asset_versions(const std::string& asset_name) const {
    return _deserialize_list<Version>(_get(config_->api_asset_url(asset_name, {"versions"})));
}

// The URL names the version by its present name and the body carries the new one, so the old name
// has to be passed even though it is being replaced.
Version AssetManagerClient::publish_version(const std::string& asset_name,
                                            const std::string& version_name,
                                            const std::string& new_name) const {
    return _deserialize<Version>(_put(config_->api_version_url(asset_name, version_name),
                                      json_body({{"version_name", new_name}})));
}

// Sends just the changes file and the archive to "versions". Giving a version name and
// dependencies at the same time is what save_and_publish_new_asset_version does, through
// "new_version".
Version AssetManagerClient::save_asset(const std::string& asset_name,
                                       const std::filesystem::path& changes_path,
                                       const std::filesystem::path& tar_path) const {
    RequestBody body;
    body.multipart = {changes_part(changes_path), archive_part("changed_files_tar", tar_path)};
    return upload(asset_name, [&] {
        return _deserialize<Version>(
            _post(config_->api_asset_url(asset_name, {"versions"}), body, upload_options()));
    });
}

// The version URL goes along as a form field beside the new name, while the asset is named in the
// request's URL. Dependencies are joined as in create_asset.
Version AssetManagerClient::save_and_publish_new_asset_version(
    const std::string& asset_name, const std::string& version_url, const std::string& version_name,
    const std::vector<std::string>& dependencies, const std::filesystem::path& changes_path,
    const std::filesystem::path& tar_path) const {
    RequestBody body;
    body.multipart = {
        http::MultipartPart::text("version_url", version_url),
        http::MultipartPart::text("version_name", version_name),
        http::MultipartPart::text("dependencies", _join_dependencies(dependencies)),
        changes_part(changes_path),
        archive_part("changed_files_tar", tar_path),
    };
    return upload(asset_name, [&] {
        return _deserialize<Version>(
            _post(config_->api_asset_url(asset_name, {"new_version"}), body, upload_options()));
    });
}

// The asset and version depended on travel in the JSON body here, whereas delete_dependency puts
// both into the URL, its request having no body.
VersionDependency AssetManagerClient::create_dependency(
    const std::string& asset_name, const std::string& version_name,
    const std::string& depends_on_asset, const std::string& depends_on_version) const {
    return _deserialize<VersionDependency>(
        _post(config_->api_version_dependency_url(asset_name, version_name),
              json_body({{"asset", depends_on_asset}, {"version", depends_on_version}})));
}

void AssetManagerClient::delete_dependency(const std::string& asset_name,
                                           const std::string& version_name,
                                           const std::string& depends_on_asset,
                                           const std::string& depends_on_version) const {
    _delete(config_->api_version_dependency_url(asset_name, version_name,
                                                {depends_on_asset, depends_on_version}));
}

// Looks the other way from list_dependencies: it asks for the versions that depend on this one,
// through a separate URL.
std::vector<Version> AssetManagerClient::list_dependants(const std::string& asset_name,
                                                         const std::string& version_name) const {
    return _deserialize_list<Version>(
        _get(config_->api_version_dependant_url(asset_name, version_name)));
}

std::vector<Version> AssetManagerClient::list_dependencies(const std::string& asset_name,
                                                           const std::string& version_name,
                                                           std::stop_token stop) const {
    return _deserialize_list<Version>(
        _get(config_->api_version_dependency_url(asset_name, version_name), stoppable(stop)));
}

// Returns the parsed JSON as it came, with its keys in order, instead of mapping it to a type. An
// unreachable service or an error status shows as an exception from send.
nlohmann::ordered_json AssetManagerClient::ping() const {
    return utils::parse_json_text(_get(config_->api_url({"ping"})).body);
}

}  // namespace orx::asset_manager
