// What the agent core needs of the engine bridge: relay one server command, launch the engine on
// a registration, quit it on close. VexDriveStarter is the real bridge; tests give the core fakes.
// `send` runs on the link's thread; `close` may run on another thread meanwhile; `init_vd` and
// `cloud_sut_enabled` are safe from any thread.
#pragma once

#include <atomic>
#include <string>

#include "common/xmlrpc/value.hpp"

namespace orx::agent {

// The result value and the result map (a Struct) of one engine command.
struct EngineResult {
    xmlrpc::Value value;
    xmlrpc::Value map;
};

class EngineBridge {
  public:
    virtual ~EngineBridge() = default;

    // Set by the dispatcher before init_vd when the server enables cloud systems under test.
    std::atomic<bool> cloud_sut_enabled{false};

    // Runs one server command; every failure becomes the failure pair. Never throws.
    virtual EngineResult send(const std::string& cmd, const xmlrpc::Value& arg) = 0;
    // Launches the engine unless it runs already (or its launch is under way).
    virtual void init_vd() = 0;
    // Quits the engine, waits for it, and kills its process tree when it stays. Blocking.
    virtual void close() = 0;
    // Kills the engine's process tree at once, without asking it to quit. Any thread.
    virtual void kill_vexdrive() = 0;
    // Waits until the engine's output has been read to its end (the engine has exited).
    virtual void join_output_reader() = 0;
};

}  // namespace orx::agent
