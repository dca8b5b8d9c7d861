/*
 * Puts the connection settings into one shared AssetManagerConfig and hands it to a new
 * AssetManager; ssl does nothing here but select the URL scheme.
 */
#include "asset_manager/client/create_asset_manager.hpp"

namespace orx::asset_manager {

std::shared_ptr<AssetManager> create_asset_manager(
    const std::string& server, bool ssl, std::optional<std::string> token,
    std::shared_ptr<utils::Authenticator> authenticator) {
    auto config = std::make_shared<AssetManagerConfig>(server, ssl ? "https" : "http",
                                                       std::move(token), std::move(authenticator));
    return std::make_shared<AssetManager>(std::move(config));
}

}  // namespace orx::asset_manager
