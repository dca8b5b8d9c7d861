// The server's asset actions: "download_asset", "download_asset_progress" and
// "cancel_download_asset", served by the agent's AssetController. Handlers run on the link's
// thread; the controller must outlive the table.
#pragma once

#include "agent/assets/asset_controller.hpp"
#include "agent/dispatcher/actionTable.hpp"

namespace orx::agent {

// "download_asset" reads "arg"."path" and "arg"."version_id" (a request without them fails and
// gets no reply; one where either is not a text fails the download, as the next poll shows) and
// answers the in-progress state; "download_asset_progress" answers the
// controller's state; "cancel_download_asset" answers the cancelled state.
ActionTable asset_action_table(AssetController& controller);

}  // namespace orx::agent
