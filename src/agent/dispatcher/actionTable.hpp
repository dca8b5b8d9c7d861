// The server's "action" requests: a table from action name to handler. The dispatcher holds one
// table made of the rooms' tables (the file actions, the asset actions); each handler gives the
// action's result, which the dispatcher turns into the reply. Handlers run on the link's thread.
#pragma once

#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "common/files/path_style.hpp"

namespace orx::agent {

// Runs one action on the request; returns the action's result (a list, an object or a text).
using ActionHandler = std::function<nlohmann::ordered_json(const nlohmann::ordered_json& request,
                                                           path_style::PathStyle style)>;
using ActionTable = std::map<std::string, ActionHandler, std::less<>>;

// Logs "Performing Action {action}" and runs the action of that name from the table; an action
// the table does not hold gives the empty list. Failures of the handler propagate.
nlohmann::ordered_json run_action(const ActionTable& table, const std::string& action,
                                  const nlohmann::ordered_json& request,
                                  path_style::PathStyle style = path_style::host_path_style());

}  // namespace orx::agent
