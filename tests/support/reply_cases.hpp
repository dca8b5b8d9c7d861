// The server's requests with the members of the reply that each gets, in order: one table for
// the dispatcher on fakes and for the whole agent against the stand-ins, so that both hold the
// agent to the same replies. Each caller runs a case its own way and checks it with
// check_reply. Plain data; safe to share between threads once built.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orx::test {

struct ReplyCase {
    nlohmann::ordered_json request;    // without "vexDriveMsgIdent"; the runner adds its own
    std::vector<std::string> members;  // the reply's own members, in order
};

// `suite` is a folder that holds the script file "main.script".
inline std::vector<ReplyCase> reply_cases(const std::string& suite) {
    using Json = nlohmann::ordered_json;
    const Json in_suite = {{"path", suite}};
    const Json main_script = {{"path", suite}, {"scriptFile", "main.script"}};
    const Json capture = {{"path", suite}, {"imageName", "cap.png"}};
    return {
        {{{"cmd", "execute"}, {"arg", "put 2"}}, {"msg", "vexDriveMsgIdent", "images"}},
        {{{"cmd", "execute"}, {"arg", "put 2"}, {"deferred", "d1"}},
         {"msg", "vexDriveMsgIdent", "images"}},
        {{{"cmd", "script"}, {"arg", {{"script", "put 3"}, {"path", suite}}}},
         {"result", "vexDriveMsgIdent"}},
        {{{"cmd", "script"}, {"arg", {{"script", "put 3"}}}, {"deferred", 1}},
         {"deferred", "vexDriveMsgIdent", "result"}},
        {{{"cmd", "scriptFile"}, {"arg", main_script}}, {"result", "vexDriveMsgIdent"}},
        {{{"cmd", "scriptFile"}, {"arg", main_script}, {"deferred", 0}},
         {"deferred", "vexDriveMsgIdent", "result"}},
        {{{"cmd", "GetScreen"}, {"arg", in_suite}}, {"sutscreen", "vexDriveMsgIdent"}},
        {{{"cmd", "GetScreen"}, {"arg", in_suite}, {"deferred", true}},
         {"deferred", "vexDriveMsgIdent", "sutscreen"}},
        {{{"cmd", "CaptureImage"}, {"arg", capture}}, {"result", "vexDriveMsgIdent"}},
        {{{"cmd", "CaptureImage"}, {"arg", in_suite}, {"deferred", 2}},
         {"deferred", "vexDriveMsgIdent", "result"}},
        {{{"cmd", "StartSession"}, {"arg", suite}}, {"msg", "vexDriveMsgIdent", "images"}},
        {{{"cmd", "NoSuchCommand"}, {"arg", 1}}, {"msg", "vexDriveMsgIdent"}},
        {{{"cmd", "NoSuchCommand"}, {"arg", 1}, {"deferred", "x"}},
         {"deferred", "vexDriveMsgIdent", "msg"}},
        {{{"cmd", "scriptFile"}, {"arg", {{"scriptFile", "main.script"}}}},
         {"msg", "vexDriveMsgIdent"}},
        {{{"action", "listQuillet"}, {"path", suite}}, {"msg", "vexDriveMsgIdent"}},
        {{{"action", "nothing"}, {"deferred", 2}}, {"deferred", "vexDriveMsgIdent", "results"}},
    };
}

// Requests that fail while they are handled, whatever the engine answers: no reply, and the
// link stays up.
inline std::vector<nlohmann::ordered_json> unanswered_requests() {
    return {
        {{"cmd", "script"}},                          // no "arg"
        {{"cmd", "ExecuteWithTimeout"}, {"arg", 5}},  // not base64 text
        {{"action", "readFile"}},                     // no "arg"
        {{"cmd", 7}, {"arg", 1}},                     // a command that is no text
        {{"cmd", "scriptFile"}, {"arg", {{"path", 1}, {"scriptFile", "x"}}}},
    };
}

// The reply to `c` sent with the identifier `ident`: its own members in the table's order, then
// `trailing` (the identity fields that the link appends, when the reply went through it); the
// identifier comes back as it was sent, and so does "deferred" in the replies that carry it.
inline void check_reply(const ReplyCase& c, int ident, const nlohmann::ordered_json& reply,
                        const std::vector<std::string>& trailing = {}) {
    SCOPED_TRACE(c.request.dump());
    ASSERT_TRUE(reply.is_object()) << "no reply";
    std::vector<std::string> keys;
    for (const auto& [key, value] : reply.items())
        keys.push_back(key);
    std::vector<std::string> expected = c.members;
    expected.insert(expected.end(), trailing.begin(), trailing.end());
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(reply.value("vexDriveMsgIdent", nlohmann::ordered_json()), ident);
    if (reply.contains("deferred")) {
        EXPECT_EQ(reply.at("deferred"), c.request.at("deferred"));
    }
}

}  // namespace orx::test
