// The dispatcher of the server's messages: reads each received text as a request, tells its kind
// by its members ("error", "registered", "cmd", "action"), has the engine bridge, the image
// handling or the action table do the work, and sends at most one reply. A failure while one
// request is handled escapes to the caller (the link logs it) and that request gets no reply.
// Not thread-safe: one message at a time, on the link's thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/dispatcher/actionTable.hpp"
#include "agent/engine/engineBridge.hpp"
#include "agent/engine/serverCommands.hpp"
#include "agent/images/imageHandling.hpp"

namespace orx::agent {

class MessageDispatcher {
  public:
    using Json = nlohmann::ordered_json;
    // Sends a reply on the current link (which appends the identity fields).
    using ReplySink = std::function<void(Json message)>;

    // `close` closes the agent (the server's "error"); `cloud_sut_allowed` is true in DESIGN mode
    // with the engine's GUI, where the server may enable cloud systems under test.
    MessageDispatcher(EngineBridge& engine, ImageHandling& images, ActionTable actions,
                      ReplySink reply, std::function<void()> close, bool cloud_sut_allowed);

    // Handles one received text completely, including its reply.
    void dispatch(const std::string& text);
    // Answers a message that was too large to be kept, of which `head` is the start: an action
    // whose "vexDriveMsgIdent" and "action" stand whole in the head gets the "error" outcome as
    // its reply; anything else is logged and dropped.
    void dispatch_oversized(const std::string& head);

    // Replaces every "RunDate" reached through nested maps by its text form, in place.
    static void cleanDictForJSON(xmlrpc::Value& resultMap);
    // The PNG of a "GetScreen" result map's screen record. Throws std::invalid_argument when the
    // record lacks its width, height or data.
    static std::string sutScreenSave(const xmlrpc::Value& resultMap);

  private:
    void registered(const Json& request);
    void command(const ServerCommand& command, const Json& request, const Json& msgIdent);
    // The reply of a command whose result names images: the images' map beside the result.
    void reply_with_images(const Json& request, const Json& msgIdent, EngineResult& result);
    void action(const Json& request, const Json& msgIdent);
    void reply(std::optional<Json> message);

    EngineBridge& engine_;
    ImageHandling& images_;
    ActionTable actions_;
    ReplySink reply_;
    std::function<void()> close_;
    bool cloud_sut_allowed_;
};

}  // namespace orx::agent
