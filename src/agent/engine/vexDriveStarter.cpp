/*
 * Joins relay and process: closing the process first asks the engine to quit through the relay,
 * which needs the engine still listening.
 */
#include "agent/engine/vexDriveStarter.hpp"

namespace orx::agent {

VexDriveStarter::VexDriveStarter(const EngineLaunchSettings& settings, EngineTimings timings,
                                 UuidSource new_uuid)
    : relay_(settings.port, timings.XMLRPC_TIMEOUT, std::move(new_uuid)),
      process_(settings, timings.exit_wait) {}

void VexDriveStarter::close() {
    process_.close([this] { relay_.quit(xmlrpc::Value("")); });
}

}  // namespace orx::agent
