/*
 * Converts a stored row into an asset record without versions and describes the record's fields
 * for serialization. The row's type name goes through a look-up that throws, so no record is made
 * from an unknown type.
 */
#include "asset_manager/common/asset_without_version.hpp"

#include <stdexcept>

namespace orx::asset_manager {

std::string AssetWithoutVersion::str() const {
    return "AssetWithoutVersion<" + name + ">";
}

AssetType asset_type_from_row(const AssetTypeRow& row) {
    // Compares the text value, so "QRT Suite" is found while the enumerator's name "QRT_SUITE" is
    // not.
    if (auto type = utils::enum_from_value<AssetType>(row.name))
        return *type;
    throw std::invalid_argument("'" + row.name + "' is not a valid AssetType");
}

AssetWithoutVersion AssetWithoutVersion::from_db_asset(const AssetRow& row) {
    return AssetWithoutVersion(row.name, row.url_id, row.is_archived,
                               asset_type_from_row(row.asset_type));
}

const utils::CustomSchema<AssetWithoutVersion>& AssetWithoutVersion::schema() {
    using utils::field;
    static const utils::CustomSchema<AssetWithoutVersion> schema({
        field("name", &AssetWithoutVersion::name).required(),
        field("id", &AssetWithoutVersion::id).required(),
        field("is_archived", &AssetWithoutVersion::is_archived).load_default(false),
        field("asset_type", &AssetWithoutVersion::asset_type).required(),
    });
    return schema;
}

}  // namespace orx::asset_manager
