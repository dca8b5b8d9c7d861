// The server's "action" requests on local files: the file actions as a table for the dispatcher.
// The handlers keep no state and are safe from any thread.
#pragma once

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/dispatcher/actionTable.hpp"
#include "common/files/path_style.hpp"

namespace orx::agent {

using path_style::PathStyle;

// A request that cannot be answered: a member that the action reads is missing or of the wrong
// JSON type, a listed or fetched file cannot be read, or saveFile has no folder it can create.
// The dispatcher leaves such a request without a reply.
struct FileActionException : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The file actions: "listQuillet", "listCsv", "fetchFile", "readFile", "saveFile", "delFile",
// "listFiles". A fresh copy each call, for the dispatcher's table.
ActionTable file_action_table();

// run_action over the file actions.
nlohmann::ordered_json run_file_action(const std::string& action,
                                       const nlohmann::ordered_json& request,
                                       PathStyle style = path_style::host_path_style());

}  // namespace orx::agent
