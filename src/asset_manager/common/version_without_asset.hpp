// A version of an asset without the asset: name, URL, creation time and creator.
// A value; not shared between threads while it changes.
#pragma once

#include <string>

#include "asset_manager/common/db_rows.hpp"
#include "utils/records/serializable_object.hpp"

namespace orx::asset_manager {

class VersionWithoutAsset : public utils::Record<VersionWithoutAsset> {
  public:
    VersionWithoutAsset() = default;
    VersionWithoutAsset(std::string name_, std::string url_, utils::UtcDateTime created_,
                        std::string user_)
        : name(std::move(name_)), url(std::move(url_)), created(created_), user(std::move(user_)) {}

    std::string name;
    std::string url;  // unique; a reference beginning with "/" whose last segment is the id
    utils::UtcDateTime created;
    std::string user;

    // The text after the last "/" of the URL (the whole URL when it has none).
    std::string id() const;
    // The URL without its first character, normalised as a local path of this system
    // ("." when nothing is left).
    std::string relative_path() const;

    // Sorts by creation time.
    bool operator<(const VersionWithoutAsset& other) const {
        return created.instant < other.created.instant;
    }
    // "VersionWithoutAsset<name>"
    std::string str() const;

    static VersionWithoutAsset from_db_version(const VersionRow& row);

    static const utils::CustomSchema<VersionWithoutAsset>& schema();
};

// The two computed members, shared with Version.
std::string version_id_of_url(const std::string& url);
std::string relative_path_of_url(const std::string& url);

}  // namespace orx::asset_manager
