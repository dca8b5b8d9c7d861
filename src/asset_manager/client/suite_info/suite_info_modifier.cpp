/*
 * Reads the helper and helped suite lists out of a settings map and puts new ones in. Each list is
 * a single raw value text: reading peels off its parentheses, then each element's braces, then the
 * quotes of its filePath, and writing builds the same layers. The getters leave the map alone, the
 * replacing methods change the caller's map through the held reference, and
 * update_help_suite_paths then writes that whole map to a file.
 */
#include "asset_manager/client/suite_info/suite_info_modifier.hpp"

#include <algorithm>
#include <stdexcept>

#include "asset_manager/client/rest/exceptions.hpp"
#include "asset_manager/client/suite_info/read_write_suite_info.hpp"
#include "asset_manager/client/suite_info/suite_info_utils.hpp"
#include "common/text/utf8.hpp"

namespace orx::asset_manager {
namespace {

constexpr const char* kHelperSuites = "helperSuitesInfo";
constexpr const char* kHelpedSuites = "helpedSuitesInfo";

// The file paths of a list value "({filePath = "a"; }, {filePath = "b"; })".
std::vector<std::string> read_suite_list(const SuiteInfoDict& dict, const std::string& key,
                                         const char* missing_message) {
    const std::string* value = dict.find(key);
    if (!value)
        throw UnableToLoadSuiteInfoException(missing_message);
    const std::string_view list = drop_first_and_last_character(*value);
    // Elements end at commas outside braces; this count ignores quotes and backslashes.
    std::vector<std::string_view> elements;
    long depth = 0;
    size_t start = 0;
    for (size_t i = 0; i <= list.size(); ++i) {
        // The loop runs one step past the end so that the last element, which no comma follows, is
        // closed too. The end test must stay first, because list[i] is out of range there.
        if (i == list.size() || (list[i] == ',' && depth == 0)) {
            const std::string_view element = utf8::strip_white_space(list.substr(start, i - start));
            // "()" leaves an empty text, which would otherwise count as one element; skipping it
            // gives an empty result.
            if (!element.empty())
                elements.push_back(element);
            start = i + 1;
        } else if (list[i] == '{') {
            ++depth;
        } else if (list[i] == '}') {
            --depth;
        }
    }
    std::vector<std::string> paths;
    for (const std::string_view element : elements) {
        // For {filePath = "a"; } the braces go first, parse_dict then yields the raw value "a"
        // with its quotes, and the second drop leaves a.
        const SuiteInfoDict fields = parse_dict(drop_first_and_last_character(element));
        const std::string* file_path = fields.find("filePath");
        // This type does not derive from AssetManagerException, so a handler for that base does
        // not catch it.
        if (!file_path)
            throw std::out_of_range("'filePath'");
        // The path is copied into a string here because the view points into fields, which ends
        // with this iteration.
        paths.emplace_back(drop_first_and_last_character(*file_path));
    }
    return paths;
}

std::string write_suite_list(const std::vector<std::string>& paths) {
    std::string value = "(";
    for (size_t i = 0; i < paths.size(); ++i) {
        if (i > 0)
            value += ", ";
        // The " = " before the opening quote and the "; " after the closing one are what
        // parse_dict recognises quotes by, so this spacing matters.
        value += "{filePath = \"" + paths[i] + "\"; }";
    }
    return value + ")";
}

}  // namespace

std::vector<std::string> SuiteInfoModifier::get_helper_suites() const {
    return read_suite_list(suite_info_dict, kHelperSuites,
                           "Unable to read helper suites from SuiteInfo");
}

std::vector<std::string> SuiteInfoModifier::get_helped_suites() const {
    return read_suite_list(suite_info_dict, kHelpedSuites,
                           "Unable to read helped suites from SuiteInfo");
}

std::vector<std::string> SuiteInfoModifier::replace_backslash_in_path_list(
    std::vector<std::string> paths) {
    for (auto& path : paths)
        std::replace(path.begin(), path.end(), '\\', '/');
    return paths;
}

void SuiteInfoModifier::replace_help_suite_paths(const std::vector<std::string>& helper_paths,
                                                 const std::vector<std::string>& helped_paths) {
    // An existing key keeps its place in the map, and an empty path list overwrites the old value
    // with "()".
    suite_info_dict.set(kHelperSuites, write_suite_list(helper_paths));
    suite_info_dict.set(kHelpedSuites, write_suite_list(helped_paths));
}

void SuiteInfoModifier::update_help_suite_paths(const std::filesystem::path& output_path,
                                                const std::vector<std::string>& helper_paths,
                                                const std::vector<std::string>& helped_paths,
                                                path_style::PathStyle style) {
    // The map changes before the file is written: if the write throws, the caller's map already
    // holds the new lists.
    replace_help_suite_paths(replace_backslash_in_path_list(helper_paths),
                             replace_backslash_in_path_list(helped_paths));
    ReadWriteSuiteInfo::write_to_file(suite_info_dict, output_path, style);
}

}  // namespace orx::asset_manager
