// The stand-in asset service's REST side below "/asset_manager/api/v1": every endpoint of the
// service over an AssetStore, bearer tokens checked by the IdentityService (the tokens it issued,
// or configured legacy tokens), refusals answered as Problem bodies ("application/problem+json")
// with the service's problem types and fitting HTTP statuses. "ping" needs no token.
//
// Fault switches act before anything else, as a proxy in front of the service would: the next N
// requests answer 503 (with or without "Retry-After"), every request answers an HTML error page,
// or every request is held for a while before its answer.
//
// Thread-safe: the switches and the record of requests may be used from any thread while the
// server's I/O thread serves requests.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "common/async/mutex.hpp"
#include "standin/assets/asset_store.hpp"
#include "standin/identity/identity_service.hpp"
#include "standin/server/standin_server.hpp"

namespace orx::standin {

inline constexpr const char* kAssetApiPrefix = "/asset_manager/api/v1";

struct AssetFaults {
    int unavailable_requests = 0;            // the next N requests answer 503
    std::optional<int> retry_after_seconds;  // ... with this "Retry-After"
    bool html_error_page = false;            // every request answers an HTML page
    int html_error_status = 500;             // ... with this status
    std::chrono::milliseconds hang{0};       // every request waits this long before its answer
    // Every JSON object answer (records, lists' elements aside, indexes, problems) begins with an
    // unknown member whose value is arrays nested this deep, the real members following it.
    std::size_t deep_member = 0;
};

class AssetService {
  public:
    // Both must outlive the service.
    AssetService(AssetStore& store, const IdentityService& identity);

    // Adds the REST routes to the server.
    void install(StandinServer& server);

    void set_faults(const AssetFaults& faults);

    // Every request below the prefix so far, as received (bodies included), oldest first.
    std::vector<HttpRequest> requests() const;
    void clear_requests();

  private:
    std::optional<HttpResponse> handle(const HttpRequest& request);
    std::optional<HttpResponse> fault() EXCLUDES(mutex_);
    HttpResponse dispatch(const HttpRequest& request, const std::vector<std::string>& segments);

    AssetStore& store_;
    const IdentityService& identity_;
    mutable Mutex mutex_;
    AssetFaults faults_ GUARDED_BY(mutex_);
    std::vector<HttpRequest> requests_ GUARDED_BY(mutex_);
    // Last, so that the route goes (and a call under way returns) before the state it uses.
    Registration route_;
};

}  // namespace orx::standin
