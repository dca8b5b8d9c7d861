/*
 * Turns the two reports into JSON objects; ordered_json keeps the keys in the order written here,
 * where plain nlohmann::json would sort them by name.
 */
#include "asset_manager/client/authoring/authoring_reports.hpp"

namespace orx::asset_manager {

nlohmann::ordered_json ChangeReport::to_json() const {
    return {{"added", added}, {"deleted", deleted}, {"modified", modified}};
}

nlohmann::ordered_json DependencyCheck::to_json() const {
    return {{"existing_asset_dependencies", existing},
            {"required_asset_dependencies", required},
            {"missing_asset_dependencies", missing},
            {"extra_asset_dependencies", extra}};
}

}  // namespace orx::asset_manager
