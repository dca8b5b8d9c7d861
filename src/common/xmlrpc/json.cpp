/*
 * Converts between JSON and XML-RPC value trees by recursion: from_json switches on the JSON type,
 * and to_json visits the value with ToJson, which calls to_json again for nested items. An item
 * without a counterpart throws out of the whole conversion, so the caller gets no partial result.
 */
#include "common/xmlrpc/json.hpp"

#include <limits>

namespace orx::xmlrpc {

using Json = nlohmann::ordered_json;

Value from_json(const Json& json) {
    switch (json.type()) {
        case Json::value_t::null:
            return Value();
        case Json::value_t::boolean:
            return Value(json.get<bool>());
        case Json::value_t::number_integer:
            return Value(json.get<int64_t>());
        // The nlohmann parser stores non-negative integers as unsigned, so an ordinary 5 arrives
        // here and not in the signed case.
        case Json::value_t::number_unsigned: {
            const auto u = json.get<uint64_t>();
            // 9223372036854775807 still fits int64; 9223372036854775808 does not and becomes a
            // double, where large values can lose their low digits.
            if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
                return Value(static_cast<int64_t>(u));
            }
            return Value(static_cast<double>(u));
        }
        case Json::value_t::number_float:
            return Value(json.get<double>());
        case Json::value_t::string:
            return Value(json.get<std::string>());
        case Json::value_t::binary: {
            const auto& bin = json.get_binary();
            return Value(Binary{std::string(bin.begin(), bin.end())});
        }
        case Json::value_t::array: {
            Array items;
            items.reserve(json.size());
            for (const auto& item : json)
                items.push_back(from_json(item));
            return Value(std::move(items));
        }
        case Json::value_t::object: {
            Struct members;
            members.reserve(json.size());
            for (const auto& [key, item] : json.items())
                members.emplace_back(key, from_json(item));
            return Value(std::move(members));
        }
        // Leaves the switch for the throw below; nlohmann yields this type when a parse fails with
        // exceptions turned off.
        case Json::value_t::discarded:
            break;
    }
    throw NoJsonFormError("discarded JSON value has no XML-RPC form");
}

namespace {

struct ToJson {
    Json operator()(const Nil&) const { return nullptr; }
    Json operator()(bool b) const { return b; }
    Json operator()(int64_t i) const { return i; }
    // NaN and infinity stay floats in the tree, but nlohmann writes them as null when the JSON is
    // dumped.
    Json operator()(double d) const { return d; }
    Json operator()(const std::string& s) const { return s; }
    Json operator()(const Binary&) const { throw NoJsonFormError("binary data has no JSON form"); }
    Json operator()(const DateTime& d) const {
        throw NoJsonFormError("date-time " + d.text + " has no JSON form");
    }
    Json operator()(const Array& a) const {
        // Starting from an explicit array keeps an empty one as [] instead of null; the struct
        // case does the same with an object.
        Json out = Json::array();
        for (const auto& item : a)
            out.push_back(to_json(item));
        return out;
    }
    Json operator()(const Struct& s) const {
        Json out = Json::object();
        for (const auto& [name, item] : s)
            out[name] = to_json(item);
        return out;
    }
};

}  // namespace

Json to_json(const Value& value) {
    return std::visit(ToJson{}, value.data);
}

}  // namespace orx::xmlrpc
