// XML-RPC documents to and from Value: method calls, method responses and faults. The writer lays
// documents out as the engine's own XML-RPC library does (one element per line, base64 in lines of
// 76 characters), the reader keeps struct member order and the exact date-time text.
// Stateless; safe from any thread.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/xmlrpc/value.hpp"

namespace orx::xmlrpc {

// A document that is not XML-RPC: not XML, truncated, an unknown type, a value that does not read.
struct ParseError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A fault answered by the peer. The message reads "<Fault {code}: '{string}'>".
struct Fault : std::runtime_error {
    Fault(int64_t fault_code, std::string fault_string);
    int64_t code;
    std::string string;
};

struct MethodCall {
    std::string method;
    std::vector<Value> params;
};

std::string encode_request(std::string_view method, const std::vector<Value>& params);
std::string encode_response(const Value& value);
std::string encode_fault(int64_t code, std::string_view text);

// The one value of a method response. Throws Fault for a fault response, ParseError otherwise.
Value decode_response(std::string_view document);
MethodCall decode_request(std::string_view document);

}  // namespace orx::xmlrpc
