// Reads and replaces the two suite lists of a suite's settings: "helperSuitesInfo" (the suites
// whose scripts this one uses) and "helpedSuitesInfo" (the suites that use this one). It edits
// the settings it was given in place, so the caller sees the changes; they must outlive it.
// Not synchronised.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "asset_manager/client/suite_info/suite_info_dict.hpp"
#include "common/files/path_style.hpp"

namespace orx::asset_manager {

class SuiteInfoModifier {
  public:
    explicit SuiteInfoModifier(SuiteInfoDict& dict) : suite_info_dict(dict) {}

    // The "filePath" of each element of the list, in file order. Throws
    // UnableToLoadSuiteInfoException "Unable to read helper suites from SuiteInfo" ("... helped
    // suites ...") when the key is missing; SuiteInfoParseError when an element's braces close
    // more than they open, std::out_of_range when an element has no "filePath".
    std::vector<std::string> get_helper_suites() const;
    std::vector<std::string> get_helped_suites() const;

    // The same paths with every backslash made "/".
    static std::vector<std::string> replace_backslash_in_path_list(std::vector<std::string> paths);

    // Sets both lists: "()" for none, else ({filePath = "p"; }, {filePath = "q"; }) with the
    // paths unchanged. A missing key is added at the end.
    void replace_help_suite_paths(const std::vector<std::string>& helper_paths = {},
                                  const std::vector<std::string>& helped_paths = {});

    // Backslashes made "/", both lists set, then the whole settings written to output_path
    // (ReadWriteSuiteInfo::write_to_file).
    void update_help_suite_paths(const std::filesystem::path& output_path,
                                 const std::vector<std::string>& helper_paths = {},
                                 const std::vector<std::string>& helped_paths = {},
                                 path_style::PathStyle style = path_style::host_path_style());

    SuiteInfoDict& suite_info_dict;
};

}  // namespace orx::asset_manager
