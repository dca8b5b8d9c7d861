// The engine bridge of the agent (the system's vexDriveInterface): the relay of the server's
// commands to the engine (EngineRelay) and the engine process (EngineProcess), under the names
// the agent core calls. Thread safety as its two parts state: `send` on the link's thread, `close`
// from the shutdown thread meanwhile, `init_vd` from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "agent/engine/engineBridge.hpp"
#include "agent/engine/engineLaunchSettings.hpp"
#include "agent/engine/engineProcess.hpp"
#include "agent/engine/engineRelay.hpp"

namespace orx::agent {

// The time limits of the bridge; tests shorten them.
struct EngineTimings {
    std::chrono::milliseconds XMLRPC_TIMEOUT{std::chrono::seconds(30)};
    std::chrono::milliseconds exit_wait{std::chrono::seconds(10)};  // after "Quit", before the kill
};

class VexDriveStarter : public EngineBridge {
  public:
    explicit VexDriveStarter(const EngineLaunchSettings& settings, EngineTimings timings = {},
                             UuidSource new_uuid = random_uuid);

    EngineResult send(const std::string& cmd, const xmlrpc::Value& arg) override {
        return relay_.send(cmd, arg);
    }
    // Launches the engine once (again after a launch that failed), with the cloud option when
    // cloud_sut_enabled is set.
    void init_vd() override { process_.init_vd(cloud_sut_enabled); }
    // Quits the engine over XML-RPC, then kills its process tree when it stays.
    void close() override;
    void join_output_reader() override { process_.join_output_reader(); }

    xmlrpc::Value quit(const xmlrpc::Value& arg) { return relay_.quit(arg); }
    void kill_vexdrive() override { process_.kill_vexdrive(); }
    static void kill_child_processes(process::Pid parent_pid) {
        EngineProcess::kill_child_processes(parent_pid);
    }
    const std::vector<std::string>& vexDriveCommand() const { return process_.vexDriveCommand(); }
    std::string display_qrt_command() const { return process_.display_qrt_command(); }

    EngineRelay& relay() { return relay_; }
    EngineProcess& process() { return process_; }

  private:
    EngineRelay relay_;
    EngineProcess process_;
};

}  // namespace orx::agent
