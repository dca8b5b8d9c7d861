// An asset of the service with its latest version. A value; not shared between threads while
// it changes.
#pragma once

#include <optional>
#include <string>

#include "asset_manager/common/asset_without_version.hpp"
#include "asset_manager/common/version_without_asset.hpp"

namespace orx::asset_manager {

class Asset : public utils::Record<Asset, AssetWithoutVersion> {
  public:
    Asset() = default;
    explicit Asset(std::string name_, std::optional<std::string> id_ = std::nullopt,
                   bool is_archived_ = false, AssetType asset_type_ = default_asset_type(),
                   std::optional<VersionWithoutAsset> latest_version_ = std::nullopt)
        : latest_version(std::move(latest_version_)) {
        name = std::move(name_);
        id = std::move(id_);
        is_archived = is_archived_;
        asset_type = asset_type_;
    }

    std::optional<VersionWithoutAsset> latest_version;

    // "Asset<name>"
    std::string str() const;

    // From the service's stored row; the latest version is the row's first version. Throws
    // std::invalid_argument for an unknown asset type name or a row without versions.
    static Asset from_db_asset(const AssetRow& row);

    static const utils::CustomSchema<Asset>& schema();
};

}  // namespace orx::asset_manager
