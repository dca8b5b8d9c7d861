// Builds an asset client from a server's settings (the agent's and orx-assets'). Stateless.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "asset_manager/client/asset_manager.hpp"
#include "utils/auth/authenticator.hpp"

namespace orx::asset_manager {

// AssetManager over AssetManagerConfig(server, "https" when ssl else "http", token,
// authenticator).
std::shared_ptr<AssetManager> create_asset_manager(
    const std::string& server, bool ssl, std::optional<std::string> token = std::nullopt,
    std::shared_ptr<utils::Authenticator> authenticator = nullptr);

}  // namespace orx::asset_manager
