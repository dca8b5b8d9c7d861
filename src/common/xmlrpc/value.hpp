// One XML-RPC value as the engine sends and receives it. Struct members keep the order in which
// they were sent; a date-time keeps the exact text the engine sent. Plain value type.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orx::xmlrpc {

struct Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
using Struct = std::vector<Member>;

struct Nil {
    bool operator==(const Nil&) const = default;
};
struct Binary {
    std::string bytes;
    bool operator==(const Binary&) const = default;
};
struct DateTime {
    std::string text;  // as sent, e.g. "20240131T15:45:01"
    bool operator==(const DateTime&) const = default;
};

struct Value {
    using Data =
        std::variant<Nil, bool, int64_t, double, std::string, Binary, DateTime, Array, Struct>;
    Data data;

    Value() : data(Nil{}) {}
    Value(bool b) : data(b) {}
    Value(int i) : data(int64_t{i}) {}
    Value(int64_t i) : data(i) {}
    Value(double d) : data(d) {}
    Value(const char* s) : data(std::string(s)) {}
    Value(std::string s) : data(std::move(s)) {}
    Value(std::string_view s) : data(std::string(s)) {}
    Value(Binary b) : data(std::move(b)) {}
    Value(DateTime d) : data(std::move(d)) {}
    Value(Array a) : data(std::move(a)) {}
    Value(Struct s) : data(std::move(s)) {}

    template <class T>
    bool is() const {
        return std::holds_alternative<T>(data);
    }
    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&data);
    }
    template <class T>
    T* get_if() {
        return std::get_if<T>(&data);
    }

    // The member of a struct by name (the first of that name), or nullptr when this is not a
    // struct or has no such member.
    const Value* find(std::string_view key) const {
        if (const auto* s = get_if<Struct>()) {
            for (const auto& [name, value] : *s) {
                if (name == key)
                    return &value;
            }
        }
        return nullptr;
    }
    Value* find(std::string_view key) {
        return const_cast<Value*>(static_cast<const Value*>(this)->find(key));
    }

    bool operator==(const Value&) const = default;
};

}  // namespace orx::xmlrpc
