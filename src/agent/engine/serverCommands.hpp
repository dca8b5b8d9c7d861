// The server's engine commands ("cmd" requests) in one table: for each, how the dispatcher forms
// the engine's argument, which engine call the relay makes, and how the dispatcher shapes the
// reply. A new command is one row here and, when it needs one, one engine call in EngineRelay.
// Constant data; safe from any thread.
#pragma once

#include <string_view>

#include "common/xmlrpc/value.hpp"

namespace orx::agent {

class EngineRelay;
struct EngineResult;

// How the dispatcher turns the request into the engine's argument.
enum class ArgumentForm {
    ScriptRequest,  // the "arg" map as it is; taken even without "arg" (that request fails)
    ScriptFile,     // with "arg" "path": the text of the file "scriptFile" there, sent as "script"
    Value,          // the "arg" value as it is
    Base64Bytes,    // "arg" is base64url text; its bytes reach the engine as binary data
};

// How the dispatcher shapes the reply from the engine result pair.
enum class ReplyForm {
    EncodedResult,      // "result": the result map as result JSON in base64url
    TextResult,         // "result": the result value (the text result)
    Screen,             // "sutscreen": the result map's screen as a PNG in standard base64
    CaptureMap,         // "result": the result map as a JSON object
    MessageWithImages,  // "msg" with "images"; an empty result value gives the empty reply
};

using EngineCall = EngineResult (EngineRelay::*)(const xmlrpc::Value& arg);

struct ServerCommand {
    std::string_view cmd;
    ArgumentForm argument;
    EngineCall engine_call;  // null: the relay does not know the name
    bool logs_output;        // the relay logs the result map's "Output" at info level
    ReplyForm reply;
};

// The row of that command; for a name no row holds, the row of every other command (the "arg"
// as it is, no engine call, a "msg" reply).
const ServerCommand& server_command(std::string_view cmd);
const ServerCommand& other_server_command();

}  // namespace orx::agent
