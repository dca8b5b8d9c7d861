/*
 * Runs short scenarios, given as JSON lists of steps, against a server to which no agent connects,
 * and checks the result and the last reported line. Steps that need a link or a frame therefore
 * fail, by timeout where they wait.
 */
#include "standin/scenario.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace orx::standin {
namespace {

// Steps that need no agent: each scenario's result and the last line it reports.
TEST(Scenario, PlaysItsStepsInOrderAndStopsAtTheFirstThatFails) {
    struct Case {
        const char* steps;
        bool succeeds;
        const char* last_line;
    };
    // In the last row a send follows the unknown step; had it been played, the report would end
    // with the missing link instead.
    const Case cases[] = {
        {R"([{"sleep_ms": 1}, {"drop": true}, {"refuse": true}, {"refuse": false},
             {"wait_closed": true, "timeout_s": 1}])",
         true, "scenario: complete"},
        {R"([])", true, "scenario: complete"},
        {R"([{"send": {"vexDriveMsgIdent": 1}}])", false, "scenario: no link to send on"},
        {R"([{"poll": {"vexDriveMsgIdent": 1}, "until": {}}])", false,
         "scenario: no link to send on"},
        {R"([{"wait_for": "register", "timeout_s": 0.05}])", false,
         R"(scenario: no frame with "register" arrived)"},
        {R"([{"wait_reply": 7, "timeout_s": 0.05}])", false, "scenario: no reply to 7 arrived"},
        {R"([{"wait_connections": 1, "timeout_s": 0.05}])", false,
         "scenario: the agent did not connect again"},
        {R"([{"sleep_ms": 1}, {"bogus": 1}, {"send": {}}])", false,
         R"(scenario: unknown step {"bogus":1})"},
    };
    StandinServer server{ServerOptions{}};
    for (const Case& c : cases) {
        std::ostringstream out;
        EXPECT_EQ(run_scenario(server, Json::parse(c.steps), out), c.succeeds) << c.steps;
        std::string report = out.str();
        ASSERT_FALSE(report.empty()) << c.steps;
        report.pop_back();
        // The final newline is gone, so this cuts out the last line. For a one-line report rfind
        // gives npos, and npos + 1 wraps to 0, which takes the whole text.
        EXPECT_EQ(report.substr(report.rfind('\n') + 1), c.last_line) << c.steps;
    }
}

}  // namespace
}  // namespace orx::standin
