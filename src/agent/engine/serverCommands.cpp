/*
 * Maps a command name to its row by a linear search over a compile-time table. Dispatcher and
 * relay read the same row, so argument form, engine call and reply form stay matched. A lookup
 * always yields a row, and callers test engine_call for null, not the reference.
 */
#include "agent/engine/serverCommands.hpp"

#include <array>

#include "agent/engine/engineRelay.hpp"

namespace orx::agent {
namespace {

using A = ArgumentForm;
using R = ReplyForm;

constexpr std::array kServerCommands = {
    ServerCommand{"script", A::ScriptRequest, &EngineRelay::run_script, true, R::EncodedResult},
    // Read by the dispatcher and relayed as "script"; the relay itself does not know the name.
    ServerCommand{"scriptFile", A::ScriptFile, nullptr, true, R::TextResult},
    ServerCommand{"execute", A::Value, &EngineRelay::run_execute, true, R::MessageWithImages},
    ServerCommand{"ExecuteWithTimeout", A::Base64Bytes, &EngineRelay::run_execute_with_timeout,
                  true, R::MessageWithImages},
    ServerCommand{"Update", A::Value, &EngineRelay::run_update, true, R::MessageWithImages},
    ServerCommand{"StartSession", A::Value, &EngineRelay::run_start_session, true,
                  R::MessageWithImages},
    ServerCommand{"EndSession", A::Value, &EngineRelay::run_end_session, true,
                  R::MessageWithImages},
    ServerCommand{"CaptureImage", A::Value, &EngineRelay::run_capture_image, false, R::CaptureMap},
    ServerCommand{"GetScreen", A::Value, &EngineRelay::run_get_screen, false, R::Screen},
};

// Kept outside the table, so the search cannot return it as a named command.
constexpr ServerCommand kOtherCommand{"", A::Value, nullptr, true, R::MessageWithImages};

}  // namespace

// Names match exactly, case included: "update" does not find "Update" and gets the fallback row.
const ServerCommand& server_command(std::string_view cmd) {
    for (const auto& command : kServerCommands) {
        if (command.cmd == cmd)
            return command;
    }
    return kOtherCommand;
}

const ServerCommand& other_server_command() {
    return kOtherCommand;
}

}  // namespace orx::agent
