// How orx-assets prints its results on stdout: readable lines, or one JSON document (--json)
// made of the records as the service writes them. Names and texts from the service or the
// folder are shown in the lines with their control characters escaped (shown()), so that they
// can neither command the terminal nor forge lines; JSON keeps them exact. Used from the main
// thread only.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "asset_manager/common/asset.hpp"
#include "asset_manager/common/lock.hpp"
#include "asset_manager/common/version.hpp"

namespace orx::assets_cli {

class Output {
  public:
    Output(std::ostream& out, bool json) : out_(out), json_(json) {}

    bool json() const { return json_; }

    // A result: `line` in text mode, `document` in JSON mode.
    void result(const std::string& line, const nlohmann::ordered_json& document);
    // A list of records: a table in text mode (a header and one row per item; "none" when
    // empty), the JSON array of the records otherwise.
    void assets(const std::vector<asset_manager::Asset>& assets);
    void versions(const std::vector<asset_manager::Version>& versions);

    // "asset version" of a version, as lines name it (escaped).
    static std::string name_of(const asset_manager::Version& version);
    // Text from outside as a line shows it: control characters escaped.
    static std::string shown(std::string_view text);
    // The JSON array of the records' dumps.
    template <class Record>
    static nlohmann::ordered_json dumps_of(const std::vector<Record>& records) {
        nlohmann::ordered_json array = nlohmann::ordered_json::array();
        for (const Record& record : records)
            array.push_back(record.dump());
        return array;
    }

  private:
    void table(const std::vector<std::vector<std::string>>& rows);

    std::ostream& out_;
    bool json_;
};

}  // namespace orx::assets_cli
