// The server's "action" requests on local files: a table from action name to handler, the
// built-in file actions, and the rule that turns an action's result into the reply.
// The table is a plain value: the dispatcher copies the built-in one and adds its own actions
// (the asset actions) before use. Handlers run on the caller's thread; the file handlers keep no
// state and are safe from any thread.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "common/path_style.hpp"

namespace orx::agent {

using path_style::PathStyle;

// A request that cannot be answered: a member that the action reads is missing or of the wrong
// JSON type, a listed or fetched file cannot be read, or saveFile has no folder it can create.
// The dispatcher leaves such a request without a reply.
struct FileActionException : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Runs one action on the request; returns the action's result (a list, an object or a text).
using ActionHandler =
    std::function<nlohmann::ordered_json(const nlohmann::ordered_json& request, PathStyle style)>;
using ActionTable = std::map<std::string, ActionHandler, std::less<>>;

// The file actions: "listQuillet", "listCsv", "fetchFile", "readFile", "saveFile", "delFile",
// "listFiles". A fresh copy each call, for the caller to extend.
ActionTable file_action_table();

// Logs "Performing Action {action}" and runs the action of that name from the table; an action
// the table does not hold gives the empty list. Failures of the handler propagate.
nlohmann::ordered_json run_action(const ActionTable& table, const std::string& action,
                                  const nlohmann::ordered_json& request,
                                  PathStyle style = path_style::host_path_style());

// run_action over the built-in file actions.
nlohmann::ordered_json run_file_action(const std::string& action,
                                       const nlohmann::ordered_json& request,
                                       PathStyle style = path_style::host_path_style());

// The reply to an action request, before the identity fields: with "deferred" in the request,
// {"deferred", "vexDriveMsgIdent", "results"} whatever the result; otherwise {"msg",
// "vexDriveMsgIdent"} when the result is not empty; otherwise no reply. Empty means null, false,
// zero, or an empty text, list or object.
std::optional<nlohmann::ordered_json> action_reply(const nlohmann::ordered_json& request,
                                                   const nlohmann::ordered_json& msgIdent,
                                                   const nlohmann::ordered_json& result);

}  // namespace orx::agent
