// Enumerations whose members carry a name and a text value, and the record field kind that
// writes and reads them by value. A type joins by specialising EnumTraits with its entries.
// Constant tables; safe from any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "utils/records/record_errors.hpp"

namespace orx::utils {

template <class E>
struct EnumEntry {
    E member;
    std::string_view name;
    std::string_view value;
};

// Specialise with: static constexpr std::array<EnumEntry<E>, N> entries{...};
template <class E>
struct EnumTraits;

template <class E>
concept ValueEnum = requires {
    EnumTraits<E>::entries;
};

template <ValueEnum E>
constexpr std::string_view enum_value(E member) {
    for (const auto& entry : EnumTraits<E>::entries) {
        if (entry.member == member)
            return entry.value;
    }
    return {};
}

template <ValueEnum E>
constexpr std::string_view enum_name(E member) {
    for (const auto& entry : EnumTraits<E>::entries) {
        if (entry.member == member)
            return entry.name;
    }
    return {};
}

// The member whose value is exactly this text (case matters).
template <ValueEnum E>
constexpr std::optional<E> enum_from_value(std::string_view value) {
    for (const auto& entry : EnumTraits<E>::entries) {
        if (entry.value == value)
            return entry.member;
    }
    return std::nullopt;
}

template <ValueEnum E>
constexpr std::optional<E> enum_from_name(std::string_view name) {
    for (const auto& entry : EnumTraits<E>::entries) {
        if (entry.name == name)
            return entry.member;
    }
    return std::nullopt;
}

// True when no two entries share a value or a name: the enumeration refuses duplicates.
template <ValueEnum E>
constexpr bool enum_entries_distinct() {
    const auto& entries = EnumTraits<E>::entries;
    for (size_t i = 0; i < entries.size(); ++i) {
        for (size_t j = i + 1; j < entries.size(); ++j) {
            if (entries[i].value == entries[j].value || entries[i].name == entries[j].name ||
                entries[i].member == entries[j].member) {
                return false;
            }
        }
    }
    return true;
}

// Record field kind: the member's value text; load accepts exactly one member's value.
template <ValueEnum E>
struct EnumField {
    using value_type = E;
    static Json dump(E member) { return std::string(enum_value(member)); }
    static E load(const Json& value) {
        if (value.is_string()) {
            if (auto member = enum_from_value<E>(value.get_ref<const std::string&>())) {
                return *member;
            }
        }
        std::string input =
            value.is_string() ? value.get<std::string>() : value.dump(-1, ' ', true);
        throw FieldError{Json::array({"Invalid enum value " + input})};
    }
};

}  // namespace orx::utils
