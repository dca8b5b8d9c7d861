// What the asset client reports about a local asset folder: the files changed against the latest
// version (report_changes), and the helper suites a suite names against the dependencies the
// service records (check_dependencies). Values; not shared between threads while they change.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orx::asset_manager {

// Relative paths ("/"-joined), each list sorted by character code.
struct ChangeReport {
    std::vector<std::string> added;
    std::vector<std::string> deleted;
    std::vector<std::string> modified;

    // {"added": [...], "deleted": [...], "modified": [...]}
    nlohmann::ordered_json to_json() const;
};

// Asset names, each list sorted by character code.
struct DependencyCheck {
    std::vector<std::string> existing;  // the assets the version depends on in the service
    std::vector<std::string> required;  // the helper suites of the local SuiteInfo
    std::vector<std::string> missing;   // required, not existing
    std::vector<std::string> extra;     // existing, not required

    // {"existing_asset_dependencies", "required_asset_dependencies",
    //  "missing_asset_dependencies", "extra_asset_dependencies"}, in that order.
    nlohmann::ordered_json to_json() const;
};

}  // namespace orx::asset_manager
