// Where and how the asset client reaches the asset service: address and scheme, the bearer token
// (fixed, or read from an Authenticator for every request), time limits, retries, TLS
// verification and extra headers, and the service's URLs built from them.
// Settings are fixed at construction; only the stored token can be replaced afterwards. Not
// synchronised: one AssetManager and its config are used from one thread at a time (the
// Authenticator it reads tokens from is itself thread-safe).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/http/client.hpp"
#include "utils/auth/authenticator.hpp"

namespace orx::asset_manager {

// The path prefix of every REST endpoint of the service.
inline constexpr const char* API_URL_PATH = "asset_manager/api/v1";

struct AssetManagerSettings {
    std::string address;  // host, optionally ":" and a port
    std::string scheme = "http";
    std::optional<std::string> auth_token;  // a fixed bearer token for every REST request
    int max_connections = 6;                // per host, for the file transfers of one version
    std::chrono::milliseconds upload_timeout = std::chrono::seconds(300);
    std::chrono::milliseconds download_timeout = std::chrono::seconds(300);
    std::chrono::milliseconds rest_timeout = std::chrono::seconds(30);
    int max_retries = 5;
    bool verify_ssl_cert = true;
    // The most bytes a REST answer of the service may hold (error answers and the ignore file
    // included); a larger one ends its request with AnswerTooLargeException, as soon as the
    // excess arrives, so that a hostile or broken service cannot fill the memory.
    std::uint64_t max_answer_size = std::uint64_t{16} << 20;  // 16 MiB
    // The same bound for a version's index, which lists every file of the version (a million
    // files make about 200 MB of JSON).
    std::uint64_t max_index_answer_size = std::uint64_t{1} << 30;  // 1 GiB
    std::shared_ptr<utils::Authenticator> authenticator;           // source of fresh service tokens
    http::Headers extra_headers;  // added to every request, REST and file transfer alike
};

class AssetManagerConfig {
  public:
    explicit AssetManagerConfig(AssetManagerSettings settings);
    AssetManagerConfig(std::string address, std::string scheme = "http",
                       std::optional<std::string> auth_token = std::nullopt,
                       std::shared_ptr<utils::Authenticator> authenticator = nullptr);

    const std::string& address() const { return settings_.address; }
    const std::string& scheme() const { return settings_.scheme; }
    int max_connections() const { return settings_.max_connections; }
    std::chrono::milliseconds upload_timeout() const { return settings_.upload_timeout; }
    std::chrono::milliseconds download_timeout() const { return settings_.download_timeout; }
    std::chrono::milliseconds rest_timeout() const { return settings_.rest_timeout; }
    int max_retries() const { return settings_.max_retries; }
    bool verify_ssl_cert() const { return settings_.verify_ssl_cert; }
    std::uint64_t max_answer_size() const { return settings_.max_answer_size; }
    std::uint64_t max_index_answer_size() const { return settings_.max_index_answer_size; }
    const std::shared_ptr<utils::Authenticator>& authenticator() const {
        return settings_.authenticator;
    }
    const http::Headers& extra_headers() const { return settings_.extra_headers; }

    // How the one blocking HTTP client of an AssetManager is set up: at most max_retries
    // retries of GET, POST, PUT and DELETE (uploads included) on 429, 502, 503 and 504 and on
    // connection failures, never on time-outs; back-off factor 1 s (0, 2, 4, 8, ... s, at most
    // 120 s) unless the answer's "Retry-After" names the wait; TLS verified as verify_ssl_cert
    // says; extra_headers sent with every request.
    http::ClientSettings http_client_settings() const;

    // The bearer token of the next request: the stored token, unless it is absent or empty and an
    // authenticator is set, whose current service token is then asked for anew on every call
    // (so a refreshed token serves the next request). A fixed token wins over the authenticator.
    // Throws what Authenticator::service_token throws.
    std::optional<std::string> auth_token() const;
    void set_auth_token(std::optional<std::string> token);

    // URLs of the service. Every `segments` list is appended to the path as _join_path_segments
    // joins and encodes it; the results have no query and no fragment. Throws url::UrlError when
    // the scheme and address do not make a URL.
    std::string base_url() const;  // "{scheme}://{address}"
    std::string api_url(const std::vector<std::string_view>& segments = {}) const;
    std::string api_asset_url(std::string_view asset_name,
                              const std::vector<std::string_view>& segments = {}) const;
    std::string api_version_url(std::string_view asset_name, std::string_view version_name,
                                const std::vector<std::string_view>& segments = {}) const;
    std::string api_version_dependant_url(std::string_view asset_name,
                                          std::string_view version_name,
                                          const std::vector<std::string_view>& segments = {}) const;
    std::string api_version_dependency_url(
        std::string_view asset_name, std::string_view version_name,
        const std::vector<std::string_view>& segments = {}) const;
    // The file area: "assets", then the version URL, then the segments.
    std::string download_url(std::string_view version_url,
                             const std::vector<std::string_view>& segments = {}) const;

  private:
    // base_url, "/", then the joined and encoded segments.
    std::string url_with_path(const std::vector<std::string_view>& segments) const;

    AssetManagerSettings settings_;
};

namespace detail {

// Each segment loses every "/" at both ends and is split at the "/" inside it; the pieces
// are joined by "/" and every byte but ASCII letters, digits, "-", ".", "_", "~" and "/" is
// written as "%XX" (upper-case hexadecimal). So a "/" inside a name separates segments and
// an empty segment leaves an empty piece.
std::string _join_path_segments(const std::vector<std::string_view>& segments);

}  // namespace detail

}  // namespace orx::asset_manager
