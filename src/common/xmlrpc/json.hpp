// Conversions between XML-RPC values and JSON values for the dispatcher: a server argument becomes
// an engine parameter, an engine answer becomes a reply member. Stateless; safe from any thread.
#pragma once

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "common/xmlrpc/value.hpp"

namespace orx::xmlrpc {

// A value with no JSON form: a date-time or binary data (or a JSON value with no XML-RPC form).
struct NoJsonFormError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// null -> Nil, objects -> Struct in member order, integers -> int64 (integers beyond it -> double),
// binary -> Binary.
Value from_json(const nlohmann::ordered_json& json);

// Struct -> object in member order (a repeated name keeps its first place, last value).
// Throws NoJsonFormError for DateTime and Binary anywhere in the value.
nlohmann::ordered_json to_json(const Value& value);

}  // namespace orx::xmlrpc
