// Arbitrary text as the agent's INI settings file: sections, DEFAULT, continuation lines and
// ${key} / ${section:key} references at any depth. Reading either succeeds or is a named
// refusal; every section read then gives each of its values, within the expansion bounds, the
// same through a whole-section read and a single lookup (keys without case), or refuses the
// value with an interpolation error.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "settings/iniConfigParser.hpp"

namespace {

using orx::agent::IniConfigError;
using orx::agent::IniConfigParser;
using orx::agent::IniInterpolationError;

void check(bool condition, int line = __builtin_LINE()) {
    if (!condition) {
        std::fprintf(stderr, "check failed on line %d\n", line);
        std::abort();
    }
}

std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

void check_section(const IniConfigParser& ini, const std::string& section) {
    IniConfigParser::Items items;
    try {
        items = ini.get_config_items_by_section(section);
    } catch (const IniInterpolationError&) {
        return;
    }
    std::set<std::string> keys;
    for (const auto& [key, value] : items) {
        check(keys.insert(key).second);
        check(value.size() <= IniConfigParser::MAX_INTERPOLATED_SIZE);
        check(ini.get(section, key) == value);
        check(ini.get(section, upper(key)) == value);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IniConfigParser ini;
    try {
        ini.read_string(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.ini");
    } catch (const IniConfigError&) {
        return 0;
    }
    std::set<std::string> seen;
    for (const std::string& section : ini.sections()) {
        check(seen.insert(section).second);
        check(ini.has_section(section));
        check_section(ini, section);
    }
    return 0;
}
