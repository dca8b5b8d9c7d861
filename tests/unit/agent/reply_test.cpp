// The one shape of the dispatcher's replies: members in order, with and without "deferred".
#include "agent/dispatcher/reply.hpp"

#include <gtest/gtest.h>

namespace {

using orx::agent::build_reply;
using orx::agent::Envelope;
using Json = nlohmann::ordered_json;

// A request with "deferred" gets a reply even for an empty result, under "results". Without it the
// result goes under "msg", and an empty array, object or text, null or 0 gives no reply. The key's
// presence decides, not its value: a null "deferred" still counts.
TEST(BuildReply, ActionResultsFollowTheDeferredAndEmptyRules) {
    struct Case {
        Json request;
        Json result;
        // Empty when no reply is expected.
        std::optional<Json> reply;
    };
    const Json list = Json::array({1});
    const Case cases[] = {
        {Json{{"deferred", "d1"}}, Json::array(),
         Json{{"deferred", "d1"}, {"vexDriveMsgIdent", 9}, {"results", Json::array()}}},
        {Json{{"deferred", nullptr}}, "text",
         Json{{"deferred", nullptr}, {"vexDriveMsgIdent", 9}, {"results", "text"}}},
        {Json::object(), list, Json{{"msg", list}, {"vexDriveMsgIdent", 9}}},
        {Json::object(), Json{{"result", "error"}},
         Json{{"msg", {{"result", "error"}}}, {"vexDriveMsgIdent", 9}}},
        {Json::object(), "x", Json{{"msg", "x"}, {"vexDriveMsgIdent", 9}}},
        {Json::object(), Json::array(), std::nullopt},
        {Json::object(), Json::object(), std::nullopt},
        {Json::object(), "", std::nullopt},
        {Json::object(), nullptr, std::nullopt},
        {Json::object(), 0, std::nullopt},
    };
    for (const auto& c : cases) {
        auto reply = build_reply(c.request, 9, Envelope::ActionResult, c.result);
        // Stops the test on a mismatch, so that the expected reply is read below only when both
        // exist.
        ASSERT_EQ(reply.has_value(), c.reply.has_value()) << c.result.dump();
        if (reply) {
            EXPECT_EQ(reply->dump(), c.reply->dump());  // member order counts
        }
    }
}

// "deferred" leads the reply for Member and NoData, but MessageWithImages leaves it out even when
// the request has it. NoData also changes its "msg" from the fixed text to an empty one when the
// request is deferred.
TEST(BuildReply, CommandRepliesFollowTheReplyTable) {
    struct Case {
        Json request;
        Envelope envelope;
        Json value;
        // Names the member that holds the value for Envelope::Member; the other cases leave it
        // empty.
        std::string member;
        Json expected;
    };
    // Passed in every case, yet expected only in the MessageWithImages reply.
    const Json images = Json{{"a.png", Json::object()}};
    const Case cases[] = {
        {Json::object(), Envelope::Member, "r", "result",
         Json{{"result", "r"}, {"vexDriveMsgIdent", 9}}},
        {Json{{"deferred", 1}}, Envelope::Member, "png", "sutscreen",
         Json{{"deferred", 1}, {"vexDriveMsgIdent", 9}, {"sutscreen", "png"}}},
        {Json{{"deferred", "d"}}, Envelope::MessageWithImages, "m", "",
         Json{{"msg", "m"}, {"vexDriveMsgIdent", 9}, {"images", images}}},
        {Json::object(), Envelope::NoData, "", "",
         Json{{"msg", "No data here"}, {"vexDriveMsgIdent", 9}}},
        {Json{{"deferred", "x"}}, Envelope::NoData, "", "",
         Json{{"deferred", "x"}, {"vexDriveMsgIdent", 9}, {"msg", ""}}},
    };
    for (const auto& c : cases) {
        auto reply = build_reply(c.request, 9, c.envelope, c.value, c.member, images);
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->dump(), c.expected.dump());  // member order counts
    }
}

}  // namespace
