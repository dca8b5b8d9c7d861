// Builds the agent's asset client from its server settings. Stateless.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "asset_manager/client/asset_manager.hpp"
#include "utils/auth/authenticator.hpp"

namespace orx::agent {

// AssetManager over AssetManagerConfig(server, "https" when ssl else "http", token,
// authenticator).
std::shared_ptr<asset_manager::AssetManager> create_asset_manager(
    const std::string& server, bool ssl, std::optional<std::string> token = std::nullopt,
    std::shared_ptr<utils::Authenticator> authenticator = nullptr);

}  // namespace orx::agent
