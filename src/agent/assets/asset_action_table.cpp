#include "agent/assets/asset_action_table.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "agent/assets/download_result.hpp"

namespace orx::agent {

using Json = nlohmann::ordered_json;

ActionTable asset_action_table(AssetController& controller) {
    ActionTable table;
    table["download_asset"] = [&controller](const Json& request, path_style::PathStyle) {
        // A request without these members has no reply; members that are there but not texts
        // are answered like any request and fail the download, as the poll then shows.
        const Json& arg = request.at("arg");
        const Json& path = arg.at("path");
        const Json& version_id = arg.at("version_id");
        if (path.is_string() && version_id.is_string()) {
            controller.download_asset(path.get<std::string>(), version_id.get<std::string>());
        } else {
            const char* name = path.is_string() ? "version_id" : "path";
            const Json& value = path.is_string() ? version_id : path;
            controller.fail_download(std::make_exception_ptr(std::invalid_argument(
                fmt::format("The download's \"{}\" is {}, not a text", name, value.type_name()))));
        }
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
