// The stand-in asset service's file area below "/assets": the stored files of every version,
// "/assets/{asset id}/versions/{version id}/files/{local path}" (each name percent-decoded), read
// from the AssetStore's folder; a large file is sent from the disk, never held whole. No token is
// needed, as on the service. Anything else below "/assets" (other store files, "." or ".."
// names, folders) answers 404.
//
// Fault switches pick files by their local path: one answers 404, one is sent slowly, one is cut
// off mid-body by a closed connection, one is sent with a byte changed (same length, another
// checksum).
//
// Thread-safe: the switches and the record of requests may be used from any thread while the
// server's I/O thread serves requests.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/async/mutex.hpp"
#include "standin/assets/asset_store.hpp"
#include "standin/server/standin_server.hpp"

namespace orx::standin {

inline constexpr const char* kFileAreaPrefix = "/assets";

struct FileFaults {
    std::string not_found{};  // this local path answers 404
    std::string slow{};       // this one goes out 1 KiB per slow_pace
    std::chrono::milliseconds slow_pace{20};
    std::string dropped{};  // this one's connection closes after half its body
    std::string corrupt{};  // this one has its first byte changed
};

class FileArea {
  public:
    explicit FileArea(const AssetStore& store);  // the store must outlive the area
    void install(StandinServer& server);
    void set_faults(const FileFaults& faults);
    // Every request below "/assets" so far (targets and headers), oldest first.
    std::vector<HttpRequest> requests() const;
    void clear_requests();

  private:
    std::optional<HttpResponse> handle(const HttpRequest& request);

    const AssetStore& store_;
    mutable Mutex mutex_;
    FileFaults faults_ GUARDED_BY(mutex_);
    std::vector<HttpRequest> requests_ GUARDED_BY(mutex_);
    // Last, so that the route goes (and a call under way returns) before the state it uses.
    Registration route_;
};

}  // namespace orx::standin
