// Date-times of records: an instant with the UTC offset it was given in, written as UTC
// ("2024-05-01T12:00:00+00:00", microseconds only when not zero). Values; safe from any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "utils/records/record_errors.hpp"

namespace orx::utils {

struct UtcDateTime {
    using Micros = std::chrono::sys_time<std::chrono::microseconds>;
    Micros instant{};
    // The zone the value was read in; it never changes the instant or the written form.
    std::chrono::minutes offset{0};

    // Equal when they name the same instant, whatever their zones.
    friend bool operator==(const UtcDateTime& a, const UtcDateTime& b) {
        return a.instant == b.instant;
    }
};

// ISO 8601: YYYY-MM-DD, "T" or " ", HH:MM:SS, an optional fraction of 1 to 6 digits, an optional
// zone "Z" or +HH:MM / -HH:MM (none means UTC). Throws std::invalid_argument.
UtcDateTime parse_iso_datetime(std::string_view text);

// YYYY-MM-DDTHH:MM:SS[.ffffff]+00:00 of the UTC instant.
std::string format_utc(const UtcDateTime& value);

// The record field kind of UtcDateTime members.
struct UtcDateTimeField {
    using value_type = UtcDateTime;
    static Json dump(const UtcDateTime& value) { return format_utc(value); }
    static UtcDateTime load(const Json& value);
};

}  // namespace orx::utils
