/*
 * Writes results to one stream in the form json_ picks: indented JSON built from the records' own
 * dumps, or text. The list methods collect raw strings under a header row and leave escaping and
 * alignment to table(). result() writes its line as it comes, so text from outside has to pass
 * through shown() or name_of() before it gets there.
 */
#include "assets_cli/output.hpp"

#include <algorithm>

#include "common/logging.hpp"
#include "utils/records/enum_field.hpp"

namespace orx::assets_cli {
namespace {

// The written form of a record's date field ("2026-12-15T18:00:00.000000+00:00").
std::string date_of(const nlohmann::ordered_json& dump, const char* key) {
    // A missing key and a value that is not a string, such as null, both give an empty cell.
    const auto it = dump.find(key);
    return it != dump.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

void Output::result(const std::string& line, const nlohmann::ordered_json& document) {
    if (json_)
        out_ << document.dump(2) << "\n";
    else
        out_ << line << "\n";
}

std::string Output::name_of(const asset_manager::Version& version) {
    return shown(version.asset.name + " " + version.name);
}

std::string Output::shown(std::string_view text) {
    return logging::escape_controls(text);
}

void Output::assets(const std::vector<asset_manager::Asset>& assets) {
    if (json_) {
        out_ << dumps_of(assets).dump(2) << "\n";
        return;
    }
    std::vector<std::vector<std::string>> rows = {{"ASSET", "TYPE", "LATEST VERSION", "ARCHIVED"}};
    for (const asset_manager::Asset& asset : assets) {
        rows.push_back({asset.name, std::string(utils::enum_value(asset.asset_type)),
                        asset.latest_version ? asset.latest_version->name : "-",
                        asset.is_archived ? "yes" : "no"});
    }
    table(rows);
}

void Output::versions(const std::vector<asset_manager::Version>& versions) {
    if (json_) {
        out_ << dumps_of(versions).dump(2) << "\n";
        return;
    }
    std::vector<std::vector<std::string>> rows = {{"VERSION", "CREATED", "USER"}};
    for (const asset_manager::Version& version : versions)
        rows.push_back({version.name, date_of(version.dump(), "created"), version.user});
    table(rows);
}

void Output::table(const std::vector<std::vector<std::string>>& rows) {
    // The callers put the header in first, so a single row means an empty list.
    if (rows.size() == 1) {
        out_ << "none\n";
        return;
    }
    // Cells are escaped before they are measured, since escaping can change their length.
    std::vector<std::vector<std::string>> cells;
    for (const auto& row : rows) {
        cells.emplace_back();
        for (const auto& cell : row)
            cells.back().push_back(shown(cell));
    }
    // Sized by the header: no row may have more cells than it.
    std::vector<size_t> widths(rows.front().size(), 0);
    for (const auto& row : cells) {
        for (size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], row[c].size());
    }
    for (const auto& row : cells) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            // Pads to the column's width plus a gap of two: in a column 5 wide, a cell of 3 gets 4
            // spaces. The last cell gets no padding.
            if (c + 1 < row.size())
                line += std::string(widths[c] - row[c].size() + 2, ' ');
        }
        out_ << line << "\n";
    }
}

}  // namespace orx::assets_cli
