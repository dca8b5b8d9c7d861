// Log texts of values in the form the agent's log lines have always shown them: maps as
// {'key': value}, lists as [...], texts quoted with ', True/False/None. Stateless; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/xmlrpc/value.hpp"

namespace orx::agent {

// The quoted form of a text as a Python program prints it ('abc', "it's", '\n'); bytes that are
// not UTF-8 show as the surrogate escapes Python gives them.
std::string python_text_repr(std::string_view text);
// "['a', 'b']": the bracketed, comma-separated list of quoted texts.
std::string python_list_repr(const std::vector<std::string>& items);

std::string python_repr(const nlohmann::ordered_json& value);
std::string python_repr(const xmlrpc::Value& value);
// As python_repr, but a text is given as it is (how a value reads inside a log message).
std::string python_str(const nlohmann::ordered_json& value);
std::string python_str(const xmlrpc::Value& value);

}  // namespace orx::agent
