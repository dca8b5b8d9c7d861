/*
 * Reads the adjustable bounds from environment variables over the defaults that LinkLimits and
 * LogLimits start with. Both readers pass the variable's text to number_from, which keeps the
 * default when it is unset and otherwise takes what whole_number accepts or throws.
 */
#include "settings/limits.hpp"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace orx::agent {

namespace {

// The whole number `text` when it is one within [low, high], else nothing.
template <class Number>
std::optional<Number> whole_number(std::string_view text, Number low, Number high) {
    Number number{};
    // from_chars skips no blanks and takes no '+', and end must reach the end of the text, so
    // "12k" and " 12" are refused. A number too large for the type sets ec.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || number < low ||
        number > high)
        return std::nullopt;
    return number;
}

// The variable's number, `fallback` when it is not set; a value out of form is refused with
// what the variable takes.
template <class Number>
Number number_from(const std::optional<std::string>& value, const std::string& name, Number low,
                   Number high, Number fallback, const std::string& what) {
    // An unset variable and an empty one differ: the second reaches whole_number, which gives
    // nothing, and so throws.
    if (!value)
        return fallback;
    if (auto number = whole_number(*value, low, high))
        return *number;
    throw std::invalid_argument(name + " must be " + what + ", not '" + *value + "'");
}

}  // namespace

LinkLimits link_limits_from_environment() {
    LinkLimits out;
    const std::string name(limits::kMaxMessageBytesVariable);
    const char* value = std::getenv(name.c_str());
    out.max_message_bytes =
        number_from<size_t>(value ? std::optional<std::string>(value) : std::nullopt, name, 1,
                            SIZE_MAX, out.max_message_bytes, "a whole number of bytes from 1 on");
    return out;
}

// The variables are read in turn through env, and the first bad value throws before the later ones
// are looked at.
LogLimits log_limits_from_environment(
    const std::function<std::optional<std::string>(const std::string&)>& env) {
    LogLimits out;
    out.file.max_bytes =
        number_from<size_t>(env("AGENT_LOG_MAX_BYTES"), "AGENT_LOG_MAX_BYTES", 1, SIZE_MAX,
                            out.file.max_bytes, "a whole number of bytes from 1 on");
    out.file.backups =
        number_from<size_t>(env("AGENT_LOG_BACKUPS"), "AGENT_LOG_BACKUPS", 0, kMaxLogBackups,
                            out.file.backups, "a whole number of files from 0 to 1000");
    out.retention_days = number_from<int>(
        env("AGENT_LOG_RETENTION_DAYS"), "AGENT_LOG_RETENTION_DAYS", 0, kMaxLogRetentionDays,
        out.retention_days, "a whole number of days from 0 (keep every file) to 36500");
    return out;
}

}  // namespace orx::agent
