/*
 * Extends the version record with its asset, in the display text, in the conversion from a stored
 * row and in the schema.
 */
#include "asset_manager/common/version.hpp"

namespace orx::asset_manager {

std::string Version::str() const {
    return "Version<" + asset.name + ":" + name + ">";
}

Version Version::from_db_version(const VersionRow& row) {
    return Version(row.name, AssetWithoutVersion::from_db_asset(row.associated_asset), row.full_url,
                   row.created, row.user);
}

const utils::CustomSchema<Version>& Version::schema() {
    // Starts from the base record's fields, so a field added to that schema appears here too.
    static const utils::CustomSchema<Version> schema = utils::CustomSchema<Version>::derived_from(
        VersionWithoutAsset::schema(), {utils::field("asset", &Version::asset).required()});
    return schema;
}

}  // namespace orx::asset_manager
