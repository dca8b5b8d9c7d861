// Reading the pair lists of SuiteInfo files: "key = value;" pairs inside braces, whose values may
// hold nested brace lists, parenthesised lists and quoted texts. Stateless; safe from any thread.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "asset_manager/client/suite_info/suite_info_dict.hpp"
#include "common/files/path_style.hpp"

namespace orx::asset_manager {

// A pair list whose braces close more often than they open, or a pair without "=". The message
// is always "An error was encountered while reading the SuiteInfo file".
struct SuiteInfoParseError : std::runtime_error {
    SuiteInfoParseError()
        : std::runtime_error("An error was encountered while reading the SuiteInfo file") {}
};

// The pair texts (trimmed) of pair-list text given without its outer braces. A ";" ends a pair
// when it is outside braces and outside quotes. Braces count unless quoted or right after a
// backslash; a double quote opens or closes a quote only when " = " comes right before it, or
// "; " or ";\n" right after it. Text after the last ending ";" is dropped. Parentheses are not
// counted. Throws SuiteInfoParseError when the brace depth falls below zero.
std::vector<std::string> get_key_value_pairs(std::string_view text);

// The pairs of pair-list text given without its outer braces: the key is the trimmed text
// before the first "=", the value the trimmed text after it, kept raw (quotes and brackets
// stay). A key that comes again replaces the earlier value in its first place; an empty pair
// (two ";" with only white space between them) is passed over. Throws SuiteInfoParseError as
// get_key_value_pairs does, and for a pair without "=".
SuiteInfoDict parse_dict(std::string_view text);

// The suite a helper-suite path names: its last name, separators at its end dropped
// ("../Shared/Common.suite/" and "../Shared/Common.suite" both give "Common.suite"). "/"
// separates names always, the backslash too with Windows rules. "" when the path holds no name.
std::string helper_suite_name(std::string_view path, path_style::PathStyle style);

// The text without its first and last characters (code points; a byte that starts no
// well-formed character counts as one), or "" when it has fewer than two.
std::string_view drop_first_and_last_character(std::string_view text);

}  // namespace orx::asset_manager
