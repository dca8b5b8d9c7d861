#include "asset_manager/client/suite_info/suite_info_utils.hpp"

#include <algorithm>

#include "common/text/utf8.hpp"

namespace orx::asset_manager {

namespace {

// Calls `pair` with each pair text (trimmed, a view into `text`) in order; see
// get_key_value_pairs.
template <class PairVisitor>
void for_each_pair(std::string_view text, PairVisitor&& pair) {
    long depth = 0;
    bool quoted = false;
    size_t start = 0;
    // Every character the rules look at is ASCII, and no byte of a multi-byte UTF-8 character
    // is, so walking bytes reads the text as walking characters would.
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool escaped = i > 0 && text[i - 1] == '\\';
        if (c == '{' && !quoted && !escaped) {
            ++depth;
        } else if (c == '}' && !quoted && !escaped) {
            --depth;
        } else if (c == '"') {
            const std::string_view before = i >= 3 ? text.substr(i - 3, 3) : std::string_view();
            const std::string_view after = text.substr(i + 1, 2);
            if (before == " = " || after == "; " || after == ";\n")
                quoted = !quoted;
        }
        if (c == ';' && depth == 0 && !quoted) {
            pair(utf8::strip_white_space(text.substr(start, i - start)));
            start = i + 1;
        }
        if (depth < 0)
            throw SuiteInfoParseError();
    }
}

}  // namespace

std::vector<std::string> get_key_value_pairs(std::string_view text) {
    std::vector<std::string> pairs;
    for_each_pair(text, [&](std::string_view pair) { pairs.emplace_back(pair); });
    return pairs;
}

SuiteInfoDict parse_dict(std::string_view text) {
    SuiteInfoDict dict;
    // Pairs go into the map as they are split, so that only the map is held, not every pair
    // text besides it; an empty pair (";" after ";") holds no setting and is passed over.
    for_each_pair(text, [&](std::string_view pair) {
        if (pair.empty())
            return;
        const size_t equals = pair.find('=');
        if (equals == std::string_view::npos)
            throw SuiteInfoParseError();
        dict.set(std::string(utf8::strip_white_space(pair.substr(0, equals))),
                 std::string(utf8::strip_white_space(pair.substr(equals + 1))));
    });
    return dict;
}

std::string_view drop_first_and_last_character(std::string_view text) {
    if (text.empty())
        return {};
    char32_t cp = 0;
    const size_t first = std::max<size_t>(1, utf8::decode(text, 0, cp));
    if (first >= text.size())
        return {};
    const size_t last = utf8::previous_start(text, text.size());
    if (last < first)
        return {};
    return text.substr(first, last - first);
}

std::string helper_suite_name(std::string_view path, path_style::PathStyle style) {
    const auto separates = [style](char c) {
        return c == '/' || path_style::is_separator(c, style);
    };
    while (!path.empty() && separates(path.back()))
        path.remove_suffix(1);
    const auto at = std::find_if(path.rbegin(), path.rend(), separates);
    return std::string(at.base(), path.end());
}

}  // namespace orx::asset_manager
