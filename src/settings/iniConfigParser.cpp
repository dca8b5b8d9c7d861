/*
 * Turns INI text into sections of raw values and expands references later, when a value is asked
 * for. A file is decoded and handed to read_string, which cuts the text into lines and feeds them
 * in order to read_line; that extends the open value, opens a section or stores an entry, with
 * ReadState carrying the position from line to line. Lookups lay a section's values over those of
 * DEFAULT, then run interpolate and expand_reference, which call each other until no reference is
 * left or a bound is passed.
 */
#include "settings/iniConfigParser.hpp"

#include <algorithm>
#include <climits>
#include <fstream>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "common/files/text_file.hpp"
#include "common/platform/text_encoding.hpp"
#include "common/text/strings.hpp"
#include "common/text/utf8.hpp"

namespace orx::agent {
namespace {

// The blanks of the file's dialect: ASCII white space and the separators FS to US.
constexpr std::string_view kBlanks = " \t\n\v\f\r\x1c\x1d\x1e\x1f";

bool is_blank(char c) {
    return kBlanks.find(c) != std::string_view::npos;
}

std::string_view strip(std::string_view s) {
    return text::trim(s, kBlanks);
}

std::string rstrip(std::string s) {
    s.resize(text::trim_end(s, kBlanks).size());
    return s;
}

std::string lower(std::string_view s) {
    return text::to_lower(s);
}

// Lines as text mode gives them: "\r\n", "\r" and "\n" all end a line.
std::vector<std::string_view> split_lines(std::string_view text) {
    // The lines are views into text, so text must outlive them. "a\r\nb\n" gives "a" and "b": a
    // final line end starts no further line.
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || text[i] == '\r') {
            lines.push_back(text.substr(start, i - start));
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            start = i + 1;
        }
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

}  // namespace

void IniConfigParser::read_ini_file(const std::filesystem::path& path) {
    std::error_code ec;
    // With ec, a failed status check counts as no regular file and returns quietly, so a caller
    // that needs the file must test for it first, as read_ini_section does.
    if (!std::filesystem::is_regular_file(path, ec))
        return;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw IniReadError(fmt::format("Cannot open '{}' for reading", path.string()));
    }
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad())
        throw IniReadError(fmt::format("Cannot read '{}'", path.string()));
    // The file is in the platform's default encoding (the system code page on Windows).
    std::string text = content.str();
    try {
        text = text_encoding::from_default_encoding(text);
    } catch (const text_file::TextEncodingError&) {
        // Left as it is: read_string names the first byte that cannot be decoded.
    }
    read_string(text, path.string());
}

// Where the reading of one text stands: the section and entry that lines continue, and what was
// seen so far.
struct IniConfigParser::ReadState {
    std::string_view source;
    // Points to defaults_ or into sections_; null until the first header, which is how read_line
    // knows that an entry comes too early.
    Section* current = nullptr;
    std::string current_key;  // empty: no entry open for continuation lines
    size_t indent_level = SIZE_MAX;
    // Holds the names opened in this text alone, so a later read_string may reopen a section of an
    // earlier one and add to it or replace its values.
    std::set<std::string> sections_seen;
    std::set<std::pair<std::string, std::string>> keys_seen;
    std::vector<size_t> bad_lines;
};

void IniConfigParser::read_string(std::string_view text, const std::string& source) {
    if (size_t bad = utf8::first_invalid(text); bad != std::string_view::npos) {
        throw IniReadError(
            fmt::format("'{}' is not UTF-8 text: undecodable byte at offset {}", source, bad));
    }
    ReadState state;
    state.source = source;
    const std::vector<std::string_view> lines = split_lines(text);
    for (size_t lineno = 1; lineno <= lines.size(); ++lineno)
        read_line(lines[lineno - 1], lineno, state);

    // Values end where their last non-blank line ends.
    for (auto& [key, val] : defaults_.values)
        val = rstrip(std::move(val));
    for (Section& section : sections_) {
        for (auto& [key, val] : section.values)
            val = rstrip(std::move(val));
    }

    // Thrown after the trimming, so the good entries of the text are stored even when the call
    // fails.
    if (!state.bad_lines.empty()) {
        std::string message = fmt::format("Source contains parsing errors: '{}'", source);
        for (size_t lineno : state.bad_lines) {
            message += fmt::format("\n\t[line {:2d}]: entry without a key and a value", lineno);
        }
        throw IniParsingError(message);
    }
}

// The order of the tests decides what a line means: blank or comment, then continuation, then
// header, then entry. So an indented "[x]" under an open entry is part of its value, not a new
// section.
void IniConfigParser::read_line(std::string_view line, size_t lineno, ReadState& state) {
    std::string_view value = strip(line);
    const bool comment = value.starts_with('#') || value.starts_with(';');
    if (comment || value.empty()) {
        // A blank line inside a value belongs to it (trailing ones are dropped at the end);
        // a comment line does not, yet neither ends the value.
        if (!comment && state.current != nullptr && !state.current_key.empty())
            state.current->values[state.current_key] += "\n";
        return;
    }
    size_t indent = 0;
    while (indent < line.size() && is_blank(line[indent]))
        ++indent;

    // After "a = 1" at indent 0, a blank line makes the value "1\n" and a following "  2" makes it
    // "1\n\n2". A line at the entry's own indent is no continuation and is read afresh.
    if (state.current != nullptr && !state.current_key.empty() && indent > state.indent_level) {
        state.current->values[state.current_key] += "\n" + std::string(value);
        return;
    }
    state.indent_level = indent;

    // The last ']' closes the name, so "[a]b]" names the section "a]b" and text behind it is
    // ignored. In "[]" close is 1, which fails the test for 2, and the line is treated as an
    // entry.
    size_t close = value.rfind(']');
    if (value.front() == '[' && close != std::string_view::npos && close >= 2) {
        open_section(std::string(value.substr(1, close - 1)), lineno, state);
        return;
    }
    if (state.current == nullptr) {
        throw IniParsingError(fmt::format("File contains no section headers.\nfile: '{}', line: {}",
                                          state.source, lineno));
    }
    read_entry(value, lineno, state);
}

// Finds or creates the section and makes it current. DEFAULT lives outside sections_, so its
// header may occur several times in one text, while read_entry still refuses a key repeated under
// it.
void IniConfigParser::open_section(const std::string& name, size_t lineno, ReadState& state) {
    auto existing = std::find_if(sections_.begin(), sections_.end(),
                                 [&](const Section& s) { return s.name == name; });
    if (existing != sections_.end()) {
        if (state.sections_seen.contains(name)) {
            throw IniDuplicateError(
                fmt::format("While reading from '{}' [line {:2d}]: section '{}' already exists",
                            state.source, lineno, name));
        }
        state.current = &*existing;
    } else if (name == DEFAULT_SECTION) {
        state.current = &defaults_;
    } else {
        sections_.push_back(Section{name, {}, {}});
        state.current = &sections_.back();
    }
    state.sections_seen.insert(name);
    // With no entry open, an indented line right below the header is read as an entry of its own,
    // not as a continuation.
    state.current_key.clear();
}

void IniConfigParser::read_entry(std::string_view value, size_t lineno, ReadState& state) {
    // The first delimiter of either kind splits the line: "url: x=1" has the key "url" and the
    // value "x=1".
    size_t delimiter = value.find_first_of("=:");
    std::string_view key_text = delimiter == std::string_view::npos
                                    ? std::string_view{}
                                    : strip(value.substr(0, delimiter));
    if (key_text.empty()) {
        // Reported together at the end, as every bad line is worth knowing at once.
        state.bad_lines.push_back(lineno);
        return;
    }
    Section& current = *state.current;
    std::string key = lower(key_text);
    // Duplicates are judged within one text by section name and lower-case key: "Port" and "port"
    // in one section clash, while a key stored by an earlier read is overwritten and keeps its
    // place in the order.
    if (!state.keys_seen.insert({current.name, key}).second) {
        throw IniDuplicateError(fmt::format(
            "While reading from '{}' [line {:2d}]: option '{}' in section '{}' already exists",
            state.source, lineno, key, current.name));
    }
    if (!current.values.contains(key))
        current.keys.push_back(key);
    current.values[key] = std::string(strip(value.substr(delimiter + 1)));
    state.current_key = key;
}

std::vector<std::string> IniConfigParser::sections() const {
    std::vector<std::string> names;
    for (const Section& section : sections_)
        names.push_back(section.name);
    return names;
}

bool IniConfigParser::has_section(const std::string& section) const {
    return section != DEFAULT_SECTION && find_section(section) != nullptr;
}

const IniConfigParser::Section* IniConfigParser::find_section(const std::string& name) const {
    if (name == DEFAULT_SECTION)
        return &defaults_;
    for (const Section& section : sections_) {
        if (section.name == name)
            return &section;
    }
    return nullptr;
}

// Copies the DEFAULT values and lets the section's own overwrite them, with references still
// unexpanded. The result is the scope in which "${key}" is looked up.
std::map<std::string, std::string> IniConfigParser::raw_items(const std::string& section) const {
    const Section* found = find_section(section);
    if (found == nullptr)
        throw IniNoSectionError(fmt::format("No section: '{}'", section));
    std::map<std::string, std::string> items = defaults_.values;
    for (const auto& [key, value] : found->values)
        items[key] = value;
    return items;
}

std::string IniConfigParser::raw_get(const std::string& section, const std::string& key) const {
    auto items = raw_items(section);
    auto it = items.find(key);
    if (it == items.end()) {
        throw IniNoOptionError(fmt::format("No option '{}' in section: '{}'", key, section));
    }
    return it->second;
}

// Works through rest from the left: plain text goes straight to out, and a reference goes to
// expand_reference, which may call back with depth raised by one. The whole recursion shares out
// and budget, while section and key name the value now being read.
void IniConfigParser::interpolate(const std::string& section, const std::string& key,
                                  std::string_view rest,
                                  const std::map<std::string, std::string>& scope, int depth,
                                  Budget& budget, std::string& out) const {
    // The first call has depth 1, so "a = ${a}" re-enters with 2, 3 and so on up to 11, where it
    // is refused.
    if (depth > MAX_INTERPOLATION_DEPTH) {
        throw IniInterpolationError(fmt::format(
            "Recursion limit exceeded in value substitution: option '{}' in section '{}' contains "
            "an interpolation key which cannot be substituted in {} steps",
            key, section, MAX_INTERPOLATION_DEPTH));
    }
    auto syntax_error = [&](std::string_view what) {
        return IniInterpolationError(fmt::format(
            "Bad interpolation syntax in option '{}' in section '{}': {}", key, section, what));
    };
    while (!rest.empty()) {
        size_t dollar = rest.find('$');
        if (dollar == std::string_view::npos) {
            out.append(rest);
            return;
        }
        out.append(rest.substr(0, dollar));
        rest.remove_prefix(dollar);
        char next = rest.size() > 1 ? rest[1] : '\0';
        if (next == '$') {
            out.push_back('$');
            rest.remove_prefix(2);
            continue;
        }
        if (next != '{')
            throw syntax_error("'$' must be followed by '$' or '{'");
        // The search starts behind "${". In "${ab}" close is 4 and the name has 4 - 2 = 2
        // characters; "${}" has close at 2 and is refused.
        size_t close = rest.find('}', 2);
        if (close == std::string_view::npos || close == 2) {
            throw syntax_error("bad interpolation variable reference");
        }
        std::string reference(rest.substr(2, close - 2));
        rest.remove_prefix(close + 1);
        // Tested before a reference is resolved, on the size of the whole output so far. Text
        // added after the last reference is left to the check in interpolated.
        if (budget.references == 0 || out.size() > MAX_INTERPOLATED_SIZE) {
            throw IniInterpolationError(fmt::format(
                "Value substitution too large: option '{}' in section '{}' expands beyond {} "
                "bytes or {} references",
                key, section, MAX_INTERPOLATED_SIZE, MAX_INTERPOLATION_REFERENCES));
        }
        // Not given back on return, so the count covers the whole tree of nested references and
        // not just one branch.
        --budget.references;
        expand_reference(section, key, reference, scope, depth, budget, out);
    }
}

void IniConfigParser::expand_reference(const std::string& section, const std::string& key,
                                       const std::string& reference,
                                       const std::map<std::string, std::string>& scope, int depth,
                                       Budget& budget, std::string& out) const {
    std::string ref_section = section;
    std::string ref_key;
    std::string value;
    size_t colon = reference.find(':');
    if (colon != std::string::npos && reference.find(':', colon + 1) != std::string::npos) {
        throw IniInterpolationError(
            fmt::format("Bad interpolation syntax in option '{}' in section '{}': {}", key, section,
                        "more than one ':' in a reference"));
    }
    // A missing section or key raised inside becomes an interpolation error that names the option
    // holding the reference.
    try {
        if (colon == std::string::npos) {
            ref_key = lower(reference);
            auto it = scope.find(ref_key);
            if (it == scope.end())
                throw IniNoOptionError(ref_key);
            value = it->second;
        } else {
            ref_section = reference.substr(0, colon);
            ref_key = lower(reference.substr(colon + 1));
            value = raw_get(ref_section, ref_key);
        }
    } catch (const IniConfigError&) {
        throw IniInterpolationError(fmt::format(
            "Bad value substitution: option '{}' in section '{}' contains an interpolation "
            "key '{}' which is not a valid option name",
            key, section, reference));
    }
    if (value.find('$') == std::string::npos) {
        out += value;
    } else if (ref_section == section) {
        interpolate(ref_section, ref_key, value, scope, depth + 1, budget, out);
    } else {
        // References inside the other section's value must resolve where that value stands, so it
        // gets that section's scope; the temporary map lives until the call returns.
        interpolate(ref_section, ref_key, value, raw_items(ref_section), depth + 1, budget, out);
    }
}

std::string IniConfigParser::get(const std::string& section, const std::string& key) const {
    const std::string wanted = lower(key);
    auto scope = raw_items(section);
    auto it = scope.find(wanted);
    if (it == scope.end()) {
        throw IniNoOptionError(fmt::format("No option '{}' in section: '{}'", wanted, section));
    }
    return interpolated(section, wanted, it->second, scope);
}

std::string IniConfigParser::interpolated(const std::string& section, const std::string& key,
                                          std::string_view raw,
                                          const std::map<std::string, std::string>& scope) const {
    std::string out;
    Budget budget;
    interpolate(section, key, raw, scope, 1, budget, out);
    if (out.size() > MAX_INTERPOLATED_SIZE) {
        throw IniInterpolationError(fmt::format(
            "Value substitution too large: option '{}' in section '{}' expands beyond {} bytes",
            key, section, MAX_INTERPOLATED_SIZE));
    }
    return out;
}

IniConfigParser::Items IniConfigParser::get_config_items_by_section(
    const std::string& section) const {
    const Section* found = find_section(section);
    if (found == nullptr)
        throw IniNoSectionError(fmt::format("No section: '{}'", section));
    auto scope = raw_items(section);
    // With DEFAULT keys a, b and section keys b, c the order is a, b, c; b keeps its DEFAULT place
    // but takes the section's value from scope. For DEFAULT itself the loop adds nothing, so no
    // key appears twice.
    std::vector<std::string> order = defaults_.keys;
    for (const std::string& key : found->keys) {
        if (!defaults_.values.contains(key))
            order.push_back(key);
    }
    Items items;
    for (const std::string& key : order) {
        items.emplace_back(key, interpolated(section, key, scope.at(key), scope));
    }
    return items;
}

}  // namespace orx::agent
