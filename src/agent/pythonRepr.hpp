// Log texts of values in the form the agent's log lines have always shown them: maps as
// {'key': value}, lists as [...], texts quoted with ', True/False/None. Stateless; thread-safe.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "common/xmlrpc_value.hpp"

namespace orx::agent {

std::string python_repr(const nlohmann::ordered_json& value);
std::string python_repr(const xmlrpc::Value& value);
// As python_repr, but a text is given as it is (how a value reads inside a log message).
std::string python_str(const nlohmann::ordered_json& value);
std::string python_str(const xmlrpc::Value& value);

}  // namespace orx::agent
