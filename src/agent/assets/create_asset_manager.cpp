/*
 * Wraps the server settings in a shared configuration and gives that to a new asset client, which
 * the caller owns; nothing is kept between calls.
 */
#include "agent/assets/create_asset_manager.hpp"

namespace orx::agent {

std::shared_ptr<asset_manager::AssetManager> create_asset_manager(
    const std::string& server, bool ssl, std::optional<std::string> token,
    std::shared_ptr<utils::Authenticator> authenticator) {
    auto config = std::make_shared<asset_manager::AssetManagerConfig>(
        server, ssl ? "https" : "http", std::move(token), std::move(authenticator));
    return std::make_shared<asset_manager::AssetManager>(std::move(config));
}

}  // namespace orx::agent
