// Text forms of XML-RPC values in the form of common/python_text: `str` for a value that is
// shown on its own (strings bare, booleans "True"/"False", floats with ".0", date-times as sent),
// `repr` for a value inside a list or a struct (strings quoted). Stateless; safe from any thread.
#pragma once

#include <string>

#include "common/xmlrpc/value.hpp"

namespace orx::xmlrpc {

std::string str(const Value& value);
std::string repr(const Value& value);

}  // namespace orx::xmlrpc
