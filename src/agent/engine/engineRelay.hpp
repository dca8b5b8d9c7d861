// The engine command relay: turns one server command into XML-RPC calls to the running engine on
// 127.0.0.1 (opening and closing engine sessions where the command needs one) and gives back the
// engine result pair; every failure becomes the failure pair. Which engine call serves which
// command is the table in serverCommands.
// Thread-safe: each call opens its own HTTP connection, so `quit` may run while a command does.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent/engine/engineBridge.hpp"
#include "common/xmlrpc/transport.hpp"
#include "common/xmlrpc/value.hpp"

namespace orx::agent {

// A failure of the relay itself (an engine answer of the wrong shape, a missing argument member).
struct EngineCommandError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A fresh UUID in its 36-character text form (the name of a captured image).
using UuidSource = std::function<std::string()>;
std::string random_uuid();

class EngineRelay {
  public:
    static constexpr int defaultTimeout = 10;  // seconds, for "ExecuteWithTimeout" and "Update"

    // The engine listens on 127.0.0.1:port; every call may take up to XMLRPC_TIMEOUT.
    EngineRelay(int port, std::chrono::milliseconds XMLRPC_TIMEOUT,
                UuidSource new_uuid = random_uuid);

    // Runs one server command by the table of server commands; a name the table gives no engine
    // call is logged as not recognised and gives the empty pair. Never throws.
    EngineResult send(const std::string& cmd, const xmlrpc::Value& arg);

    // The XML-RPC calls.
    xmlrpc::Value xml_rpc_call(const std::string& method_name,
                               const std::vector<xmlrpc::Value>& args);
    xmlrpc::Value start_session(const xmlrpc::Value& arg);
    xmlrpc::Value end_session(const xmlrpc::Value& arg);
    xmlrpc::Value execute(const xmlrpc::Value& arg);
    xmlrpc::Value execute_with_timeout(int timeout, const xmlrpc::Value& arg);
    xmlrpc::Value update(int timeout);
    xmlrpc::Value capture_image(const xmlrpc::Value& arg);
    xmlrpc::Value get_screen(const xmlrpc::Value& arg);
    xmlrpc::Value quit(const xmlrpc::Value& arg);
    // "EndSession" of the argument's "path"; a failure is logged at debug level and dropped.
    void forceCloseSession(const xmlrpc::Value& arg);

    // The engine calls of the server's commands, one per row of the table. They throw; send()
    // turns that into the failure pair.
    EngineResult run_execute(const xmlrpc::Value& arg);
    EngineResult run_script(const xmlrpc::Value& arg);
    EngineResult run_execute_with_timeout(const xmlrpc::Value& arg);
    EngineResult run_update(const xmlrpc::Value& arg);
    EngineResult run_capture_image(const xmlrpc::Value& arg);
    EngineResult run_get_screen(const xmlrpc::Value& arg);
    EngineResult run_start_session(const xmlrpc::Value& arg);
    EngineResult run_end_session(const xmlrpc::Value& arg);

    // The text result of an answer struct. Throws EngineCommandError when it is not a struct.
    static std::string stringFromResponse(const xmlrpc::Value& response);
    static std::string filterVexloFunctionalOutput(const std::string& text);
    // The failure pair for a failure message.
    static EngineResult failurePair(const std::string& message);

  private:
    // Opens a fresh session on `path`; the name of its one connected system under test, or
    // nothing (the session ended again) when none or several are connected.
    std::optional<std::string> sessionWithOneSystem(const xmlrpc::Value& arg,
                                                    const xmlrpc::Value& path);
    // The names of the connected systems under test in the engine's connection list.
    std::vector<xmlrpc::Value> connectedHosts();

    xmlrpc::HttpTransport transport_;
    UuidSource new_uuid_;
};

}  // namespace orx::agent
