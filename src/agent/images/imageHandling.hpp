// Screenshots named in engine results: finds the image files an engine result names, reads and
// encodes them under paths unique on the server, and rewrites the names inside the result map.
// Also remembers the current session folder. Mixed into Top; not thread-safe (one request at a
// time, on the link's thread).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/files/path_style.hpp"
#include "common/xmlrpc/value.hpp"

namespace orx::agent {

class ImageHandling {
  public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    explicit ImageHandling(Clock clock = std::chrono::system_clock::now,
                           path_style::PathStyle style = path_style::host_path_style());

    // For a "StartSession" request with an "arg": remembers the folder and names the session
    // after its last component and the local time. Throws std::invalid_argument when "arg" is
    // not a text.
    void sessionLocationSetup(const nlohmann::ordered_json& request);

    // The image map (name -> {"fullpath", "uniquePath", "contents"}) of the images the result's
    // "Output" names. Never throws; problems are logged and leave images out.
    nlohmann::ordered_json imageFileProcess(const xmlrpc::Value& resultMap);

    // The newest file of the name below the session's "Results" folder, or "".
    std::string findLatestInSessionDirectory(const std::string& fileName);

    // The image's server path: session name, "/", file name with "_<uniqId>" before ".png".
    // Advances uniqId.
    std::string constructUniquePathName(const std::string& imagePath);

    // Rewrites image names in the map's texts, at every level of nested maps, to the names'
    // unique paths (whitespace in them as "%20").
    void replaceImageFileNamesDict(const nlohmann::ordered_json& imageMap, xmlrpc::Value& map);

    std::string sessionDirectory;
    std::string uniqueSessionName;
    int64_t uniqId = 0;

  private:
    std::string local_time_stamp() const;
    // The steps of imageFileProcess: the log folder the result names ("" for none), the full
    // path of an image named without a folder, and the image's entry in the map.
    std::string logDirectoryOf(const xmlrpc::Value& resultMap) const;
    std::string imagePath(const std::string& original, const std::string& tail,
                          const std::string& logDirectory);
    void addImage(nlohmann::ordered_json& images, const std::string& tail, const std::string& path);

    Clock clock_;
    path_style::PathStyle style_;
};

}  // namespace orx::agent
