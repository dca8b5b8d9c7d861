// Feeds arbitrary bytes to the SuiteInfo reader. Every input either loads or is refused with the
// reader's named errors; what loads holds trimmed UTF-8 keys and values, its suite lists read
// without any other error, and what the writer writes of it reads back unchanged (or the writer
// refuses it).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include "asset_manager/client/rest/exceptions.hpp"
#include "asset_manager/client/suite_info/read_write_suite_info.hpp"
#include "asset_manager/client/suite_info/suite_info_modifier.hpp"
#include "asset_manager/client/suite_info/suite_info_utils.hpp"
#include "common/files/text_file.hpp"
#include "common/text/utf8.hpp"

namespace {

using namespace orx::asset_manager;

void check(bool condition, int line = __builtin_LINE()) {
    if (!condition) {
        std::fprintf(stderr, "check failed on line %d\n", line);
        std::abort();
    }
}

std::optional<SuiteInfoDict> load(const std::string& bytes) {
    try {
        return ReadWriteSuiteInfo::parse(bytes, "SuiteInfo");
    } catch (const UnableToLoadSuiteInfoException&) {
    } catch (const orx::text_file::TextEncodingError&) {
    }
    return std::nullopt;
}

void read_list(SuiteInfoDict& dict, bool helper) {
    SuiteInfoModifier modifier(dict);
    try {
        for (const auto& path :
             helper ? modifier.get_helper_suites() : modifier.get_helped_suites())
            check(orx::utf8::is_valid(path));
    } catch (const UnableToLoadSuiteInfoException&) {
    } catch (const SuiteInfoParseError&) {
    } catch (const std::out_of_range&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    auto dict = load(bytes);
    if (!dict)
        return 0;
    check(!dict->empty());
    for (const auto& [key, value] : dict->entries()) {
        check(orx::utf8::is_valid(key) && orx::utf8::is_valid(value));
        check(orx::utf8::strip_white_space(key) == key);
        check(orx::utf8::strip_white_space(value) == value);
    }
    read_list(*dict, true);
    read_list(*dict, false);
    // What is written reads back as the same settings, or is not written at all.
    std::string text;
    try {
        text = ReadWriteSuiteInfo::render(*dict);
    } catch (const UnableToLoadSuiteInfoException&) {
        return 0;
    }
    const auto again = load("\xEF\xBB\xBF" + text);
    check(again && *again == *dict);
    return 0;
}
