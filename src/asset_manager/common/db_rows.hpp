// The service's stored asset and version rows, as far as the records' row constructors read
// them (AssetWithoutVersion::from_db_asset, VersionWithoutAsset::from_db_version, ...). The
// agent never holds them; the stand-in service builds its records from them. Plain values.
#pragma once

#include <string>
#include <vector>

#include "utils/records/utc_datetime_field.hpp"

namespace orx::asset_manager {

struct AssetTypeRow {
    std::string name;  // an AssetType value: "Generic" or "QRT Suite"
};

struct VersionRow;

struct AssetRow {
    std::string name;
    std::string url_id;  // the asset's identifier in text form
    bool is_archived = false;
    AssetTypeRow asset_type;
    std::vector<VersionRow> versions;  // latest first
};

struct VersionRow {
    std::string name;
    std::string full_url;
    utils::UtcDateTime created;
    std::string user;
    AssetRow associated_asset;
};

}  // namespace orx::asset_manager
