// An asset of the service without its versions: name, identifier, archived flag and type.
// A value; not shared between threads while it changes.
#pragma once

#include <optional>
#include <string>

#include "asset_manager/common/asset_type.hpp"
#include "asset_manager/common/db_rows.hpp"
#include "utils/records/serializable_object.hpp"

namespace orx::asset_manager {

class AssetWithoutVersion : public utils::Record<AssetWithoutVersion> {
  public:
    AssetWithoutVersion() = default;
    explicit AssetWithoutVersion(std::string name_, std::optional<std::string> id_ = std::nullopt,
                                 bool is_archived_ = false,
                                 AssetType asset_type_ = default_asset_type())
        : name(std::move(name_)),
          id(std::move(id_)),
          is_archived(is_archived_),
          asset_type(asset_type_) {}

    std::string name;               // also the name of the asset's folder
    std::optional<std::string> id;  // the service's identifier
    bool is_archived = false;       // an archived asset can be neither downloaded nor changed
    AssetType asset_type = default_asset_type();

    // Sorts by name, in code-point order.
    bool operator<(const AssetWithoutVersion& other) const { return name < other.name; }
    // "AssetWithoutVersion<name>"
    std::string str() const;

    // From the service's stored row. Throws std::invalid_argument when the row's asset type name
    // is no AssetType value.
    static AssetWithoutVersion from_db_asset(const AssetRow& row);

    static const utils::CustomSchema<AssetWithoutVersion>& schema();
};

// The AssetType whose value is `name`. Throws std::invalid_argument.
AssetType asset_type_from_row(const AssetTypeRow& row);

}  // namespace orx::asset_manager
