/*
 * Turns one stored AssetManagerSettings into the bearer token, the HTTP client's settings and the
 * service's URLs. The URL builders nest: each puts its fixed segments before the caller's and
 * passes the longer list to a more general builder, until url_with_path joins and encodes the
 * whole path once. The stored token is the only state that changes after construction, so a URL
 * depends on nothing but the settings and its arguments.
 */
#include "asset_manager/client/rest/asset_manager_config.hpp"

#include <utility>

#include "common/http/url.hpp"

namespace orx::asset_manager {
namespace {

// Copies views, not text: the strings behind both lists must outlive the use of the result. The
// builders meet this by consuming the list within the same full expression.
std::vector<std::string_view> concat(std::vector<std::string_view> head,
                                     const std::vector<std::string_view>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

}  // namespace

AssetManagerConfig::AssetManagerConfig(AssetManagerSettings settings)
    : settings_(std::move(settings)) {}

AssetManagerConfig::AssetManagerConfig(std::string address, std::string scheme,
                                       std::optional<std::string> auth_token,
                                       std::shared_ptr<utils::Authenticator> authenticator)
    : AssetManagerConfig([&] {
          // Fields not named here keep the struct's defaults, for instance 5 retries and a 30 s
          // rest_timeout.
          AssetManagerSettings settings;
          settings.address = std::move(address);
          settings.scheme = std::move(scheme);
          settings.auth_token = std::move(auth_token);
          settings.authenticator = std::move(authenticator);
          return settings;
      }()) {}

http::ClientSettings AssetManagerConfig::http_client_settings() const {
    http::ClientSettings client;
    client.retry.total = settings_.max_retries;
    client.retry.backoff_factor = 1;
    client.retry.status_forcelist = {429, 502, 503, 504};
    client.retry.allowed_methods = {"GET", "POST", "PUT", "DELETE"};
    client.retry.retry_connection_errors = true;
    // A time-out has used up the request's time limit already; the caller hears of it at once.
    client.retry.retry_timeouts = false;
    client.retry.respect_retry_after = true;
    client.verify_tls = settings_.verify_ssl_cert;
    client.default_headers = settings_.extra_headers;
    return client;
}

std::optional<std::string> AssetManagerConfig::auth_token() const {
    const auto& stored = settings_.auth_token;
    // An empty stored token counts as absent only when an authenticator is set; without one it is
    // returned as it is, empty but present.
    if (settings_.authenticator && (!stored || stored->empty()))
        return settings_.authenticator->service_token();
    return stored;
}

void AssetManagerConfig::set_auth_token(std::optional<std::string> token) {
    // Storing nothing or an empty string hands the choice back to the authenticator, if there is
    // one, from the next auth_token call on.
    settings_.auth_token = std::move(token);
}

std::string AssetManagerConfig::base_url() const {
    return settings_.scheme + "://" + settings_.address;
}

std::string AssetManagerConfig::url_with_path(const std::vector<std::string_view>& segments) const {
    url::Url url = url::Url::parse(base_url());
    // The segments are encoded here and nowhere earlier; a builder that encoded its own would have
    // its "%" encoded again, as "%25".
    url.set_path("/" + detail::_join_path_segments(segments));
    return url.str();
}

std::string AssetManagerConfig::api_url(const std::vector<std::string_view>& segments) const {
    return url_with_path(concat({API_URL_PATH}, segments));
}

std::string AssetManagerConfig::api_asset_url(std::string_view asset_name,
                                              const std::vector<std::string_view>& segments) const {
    // With asset "car" and segments {"lock"} the list grows to {"assets", "car", "lock"}, and
    // api_url makes the path "/asset_manager/api/v1/assets/car/lock" of it.
    return api_url(concat({"assets", asset_name}, segments));
}

std::string AssetManagerConfig::api_version_url(
    std::string_view asset_name, std::string_view version_name,
    const std::vector<std::string_view>& segments) const {
    return api_asset_url(asset_name, concat({"versions", version_name}, segments));
}

std::string AssetManagerConfig::api_version_dependant_url(
    std::string_view asset_name, std::string_view version_name,
    const std::vector<std::string_view>& segments) const {
    return api_version_url(asset_name, version_name, concat({"dependants"}, segments));
}

std::string AssetManagerConfig::api_version_dependency_url(
    std::string_view asset_name, std::string_view version_name,
    const std::vector<std::string_view>& segments) const {
    return api_version_url(asset_name, version_name, concat({"dependencies"}, segments));
}

std::string AssetManagerConfig::download_url(std::string_view version_url,
                                             const std::vector<std::string_view>& segments) const {
    // Goes straight to url_with_path because the file area does not lie under API_URL_PATH.
    return url_with_path(concat({"assets", version_url}, segments));
}

std::string detail::_join_path_segments(const std::vector<std::string_view>& segments) {
    std::string joined;
    bool first = true;
    for (std::string_view segment : segments) {
        // A segment of slashes alone ends up empty here but still yields one empty piece below:
        // {"a/", "", "b//c"} becomes "a//b//c".
        while (!segment.empty() && segment.front() == '/')
            segment.remove_prefix(1);
        while (!segment.empty() && segment.back() == '/')
            segment.remove_suffix(1);
        // Every piece between slashes, empty ones included, becomes one path segment.
        for (;;) {
            // The flag is needed because an empty `joined` does not prove that no piece came
            // before: {"", "a"} must give "/a", not "a".
            if (!first)
                joined.push_back('/');
            first = false;
            const size_t slash = segment.find('/');
            // Without a slash, `slash` is npos and substr takes the whole rest, which is the
            // segment's last piece.
            joined.append(segment.substr(0, slash));
            if (slash == std::string_view::npos)
                break;
            segment.remove_prefix(slash + 1);
        }
    }
    // Encoding comes after joining, with "/" exempt, so separators survive while a "?" or "#" in a
    // name cannot begin a query or fragment.
    return url::percent_encode(joined, "/");
}

}  // namespace orx::asset_manager
