// The shape of every reply the dispatcher sends: its own members in order, before the link
// appends the identity fields. Stateless; safe from any thread.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orx::agent {

enum class Envelope {
    // With "deferred": "deferred" (echoed), "vexDriveMsgIdent", the member; without: the member,
    // "vexDriveMsgIdent".
    Member,
    // "msg", "vexDriveMsgIdent", "images", whether or not the request has "deferred".
    MessageWithImages,
    // With "deferred": "deferred", "vexDriveMsgIdent", "msg" (the value); without: "msg" =
    // "No data here", "vexDriveMsgIdent".
    NoData,
    // With "deferred": "deferred", "vexDriveMsgIdent", "results"; without: "msg",
    // "vexDriveMsgIdent" when the result is not empty (null, false, zero, "", [] and {} are
    // empty), else no reply.
    ActionResult,
};

// The reply to `request` (a JSON object) with its message identifier; nothing when it gets none.
// `member` names the member of Envelope::Member; `images` is the image map of
// Envelope::MessageWithImages.
std::optional<nlohmann::ordered_json> build_reply(const nlohmann::ordered_json& request,
                                                  const nlohmann::ordered_json& msgIdent,
                                                  Envelope envelope, nlohmann::ordered_json value,
                                                  std::string_view member = "",
                                                  nlohmann::ordered_json images = nullptr);

}  // namespace orx::agent
