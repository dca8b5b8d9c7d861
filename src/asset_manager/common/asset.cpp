/*
 * Builds an asset together with its latest version from a stored row, and extends the schema of
 * the asset without versions by one required field.
 */
#include "asset_manager/common/asset.hpp"

#include <stdexcept>

namespace orx::asset_manager {

std::string Asset::str() const {
    return "Asset<" + name + ">";
}

Asset Asset::from_db_asset(const AssetRow& row) {
    // Calling front() on an empty list is undefined, so this check has to come first.
    if (row.versions.empty())
        throw std::invalid_argument("asset row " + row.name + " has no versions");
    return Asset(row.name, row.url_id, row.is_archived, asset_type_from_row(row.asset_type),
                 VersionWithoutAsset::from_db_version(row.versions.front()));
}

const utils::CustomSchema<Asset>& Asset::schema() {
    static const utils::CustomSchema<Asset> schema = utils::CustomSchema<Asset>::derived_from(
        AssetWithoutVersion::schema(),
        {
            utils::field("latest_version", &Asset::latest_version).required(),
        });
    return schema;
}

}  // namespace orx::asset_manager
