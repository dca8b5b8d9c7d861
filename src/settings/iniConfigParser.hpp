// Reads the agent's INI settings file: sections, a DEFAULT section inherited by all others,
// case-insensitive keys, continuation lines and ${key} / ${section:key} interpolation.
// Not thread-safe for reading files; const lookups may run concurrently once reading is done.
#pragma once

#include <deque>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings/limits.hpp"

namespace orx::agent {

// Every failure of reading or looking up INI settings. Messages never include values, which may
// be secrets.
struct IniConfigError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct IniReadError : IniConfigError {  // the file cannot be opened or is not valid text
    using IniConfigError::IniConfigError;
};
struct IniParsingError : IniConfigError {  // lines that are neither entries nor section names
    using IniConfigError::IniConfigError;
};
struct IniDuplicateError : IniConfigError {  // a section or a key given twice
    using IniConfigError::IniConfigError;
};
struct IniNoSectionError : IniConfigError {
    using IniConfigError::IniConfigError;
};
struct IniNoOptionError : IniConfigError {
    using IniConfigError::IniConfigError;
};
struct IniInterpolationError : IniConfigError {  // bad, missing or too deeply nested references
    using IniConfigError::IniConfigError;
};

class IniConfigParser {
  public:
    using Items = std::vector<std::pair<std::string, std::string>>;

    static constexpr std::string_view DEFAULT_SECTION = "DEFAULT";
    // How deep references may nest before the value counts as self-referring.
    static constexpr int MAX_INTERPOLATION_DEPTH = 10;
    // The bounds of one value's expansion (see limits.hpp).
    static constexpr size_t MAX_INTERPOLATED_SIZE = limits::kIniMaxInterpolatedBytes;
    static constexpr size_t MAX_INTERPOLATION_REFERENCES = limits::kIniMaxInterpolationReferences;

    IniConfigParser() = default;

    // Reads the file when it is an existing regular file; does nothing otherwise.
    void read_ini_file(const std::filesystem::path& path);
    // Reads INI text; `source` names it in error messages.
    void read_string(std::string_view text, const std::string& source = "<string>");

    // Section names in file order, without DEFAULT.
    std::vector<std::string> sections() const;
    bool has_section(const std::string& section) const;

    // The section's entries, DEFAULT's first, each value interpolated.
    Items get_config_items_by_section(const std::string& section) const;
    // One interpolated value of a section (or of DEFAULT).
    std::string get(const std::string& section, const std::string& key) const;

  private:
    struct Section {
        std::string name;
        std::vector<std::string> keys;  // in file order
        std::map<std::string, std::string> values;
    };

    const Section* find_section(const std::string& name) const;
    std::map<std::string, std::string> raw_items(const std::string& section) const;
    std::string raw_get(const std::string& section, const std::string& key) const;
    // What one value's expansion may still use.
    struct Budget {
        size_t references = MAX_INTERPOLATION_REFERENCES;
    };
    std::string interpolated(const std::string& section, const std::string& key,
                             std::string_view raw,
                             const std::map<std::string, std::string>& scope) const;
    void interpolate(const std::string& section, const std::string& key, std::string_view rest,
                     const std::map<std::string, std::string>& scope, int depth, Budget& budget,
                     std::string& out) const;
    // Appends the value that one "${...}" names, itself expanded.
    void expand_reference(const std::string& section, const std::string& key,
                          const std::string& reference,
                          const std::map<std::string, std::string>& scope, int depth,
                          Budget& budget, std::string& out) const;

    struct ReadState;
    void read_line(std::string_view line, size_t lineno, ReadState& state);
    void open_section(const std::string& name, size_t lineno, ReadState& state);
    void read_entry(std::string_view value, size_t lineno, ReadState& state);

    Section defaults_{std::string(DEFAULT_SECTION), {}, {}};
    std::deque<Section> sections_;  // stable addresses while reading
};

}  // namespace orx::agent
