/*
 * Finds an action's handler by name and runs it on the caller's thread with the request and path
 * style; an unknown name is no error.
 */
#include "agent/dispatcher/actionTable.hpp"

#include "common/logging.hpp"

namespace orx::agent {

nlohmann::ordered_json run_action(const ActionTable& table, const std::string& action,
                                  const nlohmann::ordered_json& request,
                                  path_style::PathStyle style) {
    LOG_INFO(logging::root(), "Performing Action {}", action);
    auto it = table.find(action);
    if (it == table.end())
        return nlohmann::ordered_json::array();
    return it->second(request, style);
}

}  // namespace orx::agent
