/*
 * Converts SuiteInfo file bytes to a SuiteInfoDict and back. Reading checks that the file exists,
 * decodes its bytes, checks the outer braces and hands the text between them to parse_dict.
 * Writing renders the map, parses that text back to compare it, checks its encoding and only then
 * replaces the file. Both directions depend on parse_dict, so a change to its rules alters what
 * can be written as well as what can be read.
 */
#include "asset_manager/client/suite_info/read_write_suite_info.hpp"

#include <fmt/format.h>

#include <system_error>

#include "asset_manager/client/rest/exceptions.hpp"
#include "asset_manager/client/suite_info/suite_info_utils.hpp"
#include "common/files/text_file.hpp"
#include "common/text/utf8.hpp"

namespace orx::asset_manager {

namespace fs = std::filesystem;

SuiteInfoDict ReadWriteSuiteInfo::get_suite_info_dict() const {
    std::error_code ec;
    // With an error code exists() does not throw: a path whose status cannot be determined is also
    // reported as missing.
    if (!fs::exists(suite_info_path, ec)) {
        throw UnableToLoadSuiteInfoException(fmt::format(
            "The QRT suite information file: {} does not exist", suite_info_path.string()));
    }
    return parse(text_file::read_bytes(suite_info_path), suite_info_path);
}

SuiteInfoDict ReadWriteSuiteInfo::parse(std::string_view bytes, const fs::path& path) {
    std::string text;
    try {
        text = text_file::decode_utf8_text(bytes);
    } catch (const text_file::TextEncodingError&) {
        throw text_file::TextEncodingError(
            fmt::format("{} is not valid UTF-8 text", path.string()));
    }
    const std::string_view body = utf8::strip_white_space(text);
    const std::string message =
        fmt::format("Unable to parse the QRT suite information: {}", path.string());
    // The empty test must come first, as front() and back() need a character. A lone "{" fails the
    // back() test, so at least two characters remain and size() - 2 below cannot wrap.
    if (body.empty() || body.front() != '{' || body.back() != '}')
        throw UnableToLoadSuiteInfoException(message);
    SuiteInfoDict dict;
    try {
        dict = parse_dict(body.substr(1, body.size() - 2));
    } catch (const SuiteInfoParseError&) {
        throw UnableToLoadSuiteInfoException(message, std::current_exception());
    }
    // Text without an ending ";" yields no pair: "{a = 1}" gives an empty map and is refused,
    // while "{a = 1; }" gives one setting.
    if (dict.empty())
        throw UnableToLoadSuiteInfoException(message);
    return dict;
}

std::string ReadWriteSuiteInfo::render(const SuiteInfoDict& suite_info_dict) {
    std::string text = "{";
    bool first = true;
    for (const auto& [key, value] : suite_info_dict.entries()) {
        if (!first)
            text += "; ";
        first = false;
        text += key;
        text += " = ";
        text += value;
    }
    // The last pair needs its own ";", since parse_dict drops whatever follows the final one.
    text += "; }";
    // The form has no escapes: a value whose quotes or braces fall otherwise than the reader's
    // rules expect would swallow or split the settings after it. Such a map is refused rather
    // than written into a file that reads back as another one.
    if (!suite_info_dict.empty()) {
        const std::string_view body = std::string_view(text).substr(1, text.size() - 2);
        bool same = false;
        try {
            // Equality covers order and exact text. A value " x" reads back trimmed as "x", so it
            // is refused too; a parse error leaves same false.
            same = parse_dict(body) == suite_info_dict;
        } catch (const SuiteInfoParseError&) {
        }
        if (!same)
            throw UnableToLoadSuiteInfoException(
                "The QRT suite information cannot be written "
                "so that it reads back unchanged");
    }
    return text;
}

void ReadWriteSuiteInfo::write_to_file(const SuiteInfoDict& suite_info_dict,
                                       const fs::path& output_path, path_style::PathStyle style) {
    std::string text;
    try {
        text = render(suite_info_dict);
    } catch (const UnableToLoadSuiteInfoException&) {
        throw UnableToLoadSuiteInfoException(
            fmt::format("Unable to write the QRT suite information: {}", output_path.string()),
            std::current_exception());
    }
    // This check precedes replace_file, so a refused text leaves the old file untouched.
    if (!utf8::is_valid(text)) {
        throw text_file::TextEncodingError(
            fmt::format("The suite information for {} is not UTF-8 text", output_path.string()));
    }
    text_file::replace_file(output_path, "\xEF\xBB\xBF" + text_file::with_line_ends(text, style));
}

}  // namespace orx::asset_manager
