#include "agent/assets/asset_action_table.hpp"

#include "agent/assets/download_result.hpp"

namespace orx::agent {

using Json = nlohmann::ordered_json;

ActionTable asset_action_table(AssetController& controller) {
    ActionTable table;
    table["download_asset"] = [&controller](const Json& request, path_style::PathStyle) {
        const Json& arg = request.at("arg");
        controller.download_asset(arg.at("path").get<std::string>(),
                                  arg.at("version_id").get<std::string>());
        return DownloadResult(DownloadStatus::IN_PROGRESS).to_dict();
    };
    table["download_asset_progress"] = [&controller](const Json&, path_style::PathStyle) {
        return controller.get_result();
    };
    table["cancel_download_asset"] = [&controller](const Json&, path_style::PathStyle) {
        controller.cancel_download();
        return DownloadResult(DownloadStatus::CANCELLED).to_dict();
    };
    return table;
}

}  // namespace orx::agent
