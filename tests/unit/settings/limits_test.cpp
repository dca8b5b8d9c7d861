/*
 * Checks that the bounds for log files are read from environment variables, fall back to defaults
 * one by one, and are refused when malformed or out of range. Each test builds an environment from
 * a map, so the variables of the real process play no part.
 */
#include "settings/limits.hpp"

#include <map>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "settings/settings.hpp"

namespace {

using orx::agent::environment_from;
using orx::agent::log_limits_from_environment;

TEST(LogLimits, DefaultsAreFiftyMebibytesFiveBackupsAndThirtyDays) {
    const auto limits = log_limits_from_environment(environment_from({}));
    // 50 << 20 is 52,428,800 bytes.
    EXPECT_EQ(limits.file.max_bytes, size_t{50} << 20);
    EXPECT_EQ(limits.file.backups, 5u);
    EXPECT_EQ(limits.retention_days, 30);
}

TEST(LogLimits, TheVariablesSetEachBound) {
    struct Case {
        std::map<std::string, std::string> env;
        size_t max_bytes;
        size_t backups;
        int days;
    };
    // The values sit on the edges of the accepted ranges: at least 1 byte, 0 to 1000 backups, and
    // up to 36500 days with 0 allowed. A variable that is not set keeps its default.
    const Case cases[] = {
        {{{"AGENT_LOG_MAX_BYTES", "1"}}, 1, 5, 30},
        {{{"AGENT_LOG_MAX_BYTES", "1048576"}, {"AGENT_LOG_BACKUPS", "0"}}, 1048576, 0, 30},
        {{{"AGENT_LOG_BACKUPS", "1000"}, {"AGENT_LOG_RETENTION_DAYS", "0"}}, 50 << 20, 1000, 0},
        {{{"AGENT_LOG_RETENTION_DAYS", "36500"}}, 50 << 20, 5, 36500},
    };
    for (const Case& c : cases) {
        const auto limits = log_limits_from_environment(environment_from(c.env));
        // The label is the value of the first variable by name, so a case with an empty map must
        // not be added.
        EXPECT_EQ(limits.file.max_bytes, c.max_bytes) << c.env.begin()->second;
        EXPECT_EQ(limits.file.backups, c.backups) << c.env.begin()->second;
        EXPECT_EQ(limits.retention_days, c.days) << c.env.begin()->second;
    }
}

TEST(LogLimits, AValueOutOfFormOrRangeIsRefusedWithTheVariablesName) {
    const std::pair<std::string, std::string> cases[] = {
        {"AGENT_LOG_MAX_BYTES", ""},         {"AGENT_LOG_MAX_BYTES", "0"},
        {"AGENT_LOG_MAX_BYTES", "50M"},      {"AGENT_LOG_MAX_BYTES", "-1"},
        {"AGENT_LOG_MAX_BYTES", " 10"},      {"AGENT_LOG_MAX_BYTES", "99999999999999999999999"},
        {"AGENT_LOG_BACKUPS", "1001"},       {"AGENT_LOG_BACKUPS", "two"},
        {"AGENT_LOG_BACKUPS", "-1"},         {"AGENT_LOG_RETENTION_DAYS", "36501"},
        {"AGENT_LOG_RETENTION_DAYS", "1.5"}, {"AGENT_LOG_RETENTION_DAYS", "-3"},
    };
    for (const auto& [name, value] : cases) {
        try {
            log_limits_from_environment(environment_from({{name, value}}));
            ADD_FAILURE() << name << "=" << value << " was taken";
        } catch (const std::invalid_argument& e) {
            const std::string text = e.what();
            // rfind with position 0 matches only at the start, so the message must begin with the
            // variable's name.
            EXPECT_EQ(text.rfind(name + " must be a whole number", 0), 0u) << text;
            EXPECT_NE(text.find("not '" + value + "'"), std::string::npos) << text;
            EXPECT_EQ(text.find('\n'), std::string::npos) << text;
        }
    }
}

}  // namespace
