// A version of an asset, with the asset it belongs to. What the agent reports to the server
// after a download is this record's dump. A value; not shared between threads while it changes.
#pragma once

#include <string>

#include "asset_manager/common/asset_without_version.hpp"
#include "asset_manager/common/version_without_asset.hpp"

namespace orx::asset_manager {

class Version : public utils::Record<Version, VersionWithoutAsset> {
  public:
    Version() = default;
    Version(std::string name_, AssetWithoutVersion asset_, std::string url_,
            utils::UtcDateTime created_, std::string user_)
        : asset(std::move(asset_)) {
        name = std::move(name_);
        url = std::move(url_);
        created = created_;
        user = std::move(user_);
    }

    AssetWithoutVersion asset;

    // Versions of one asset (by name) sort by creation time; versions of different assets sort
    // by asset name.
    bool operator<(const Version& other) const {
        if (asset.name == other.asset.name)
            return created.instant < other.created.instant;
        return asset < other.asset;
    }
    // "Version<asset name:version name>"
    std::string str() const;

    // From the service's stored row, with the asset of the row's associated asset. Throws
    // std::invalid_argument for an unknown asset type name.
    static Version from_db_version(const VersionRow& row);

    static const utils::CustomSchema<Version>& schema();
};

}  // namespace orx::asset_manager
