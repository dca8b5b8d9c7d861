// The agent core: holds the identity fields, the engine bridge, the dispatcher and the current
// server link, and keeps the link open for the agent's whole life (reconnecting with back-off).
// Every server message goes to the dispatcher on the thread that runs the link.
//
// Threads: run(), the dispatcher and close() belong to the thread that calls run() (the main
// thread). request_close() may be called from any thread (signal handling).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "agent/assets/asset_controller.hpp"
#include "agent/dispatcher/messageDispatcher.hpp"
#include "agent/engine/vexDriveStarter.hpp"
#include "agent/file_actions/utilities.hpp"
#include "agent/images/imageHandling.hpp"
#include "agent/link/link.hpp"
#include "agent/link/webSocketConnection.hpp"
#include "common/async/mutex.hpp"
#include "common/async/sleeper.hpp"
#include "settings/settings.hpp"

namespace orx::agent {

// Builds the agent's engine bridge.
using EngineFactory =
    std::function<std::shared_ptr<EngineBridge>(const EngineLaunchSettings& settings)>;

// What Top takes from its surroundings besides the settings; tests replace these. Empty
// functions take the real ones.
struct TopSeams {
    std::shared_ptr<Sleeper> sleeper = std::make_shared<InterruptibleSleeper>();  // back-off waits
    std::function<std::string()> discover_ip_address;             // default: the machine's address
    std::function<std::string()> discover_fqdn;                   // default: the machine's name
    ImageHandling::Clock clock = std::chrono::system_clock::now;  // session time stamps
    LinkFactory link_factory;  // default: a WebSocketConnection with link_timings and link_limits
    LinkTimings link_timings{};
    LinkLimits link_limits{};
    EngineFactory engine_factory;  // default: a VexDriveStarter with engine_timings and new_uuid
    EngineTimings engine_timings{};
    UuidSource new_uuid = random_uuid;  // the names of captured images
};

class Top : public ImageHandling, public Utilities {
  public:
    // The asset controller serves the asset actions; it is started by run() and stopped by
    // close(). Without one the asset actions are unknown actions.
    Top(const AgentSettings& settings, std::shared_ptr<AssetController> asset_controller = nullptr,
        std::function<void()> on_stop = {}, TopSeams seams = {});
    ~Top();
    Top(const Top&) = delete;
    Top& operator=(const Top&) = delete;

    // Serves the server link, reconnecting, until the agent is closed; then returns.
    void run();
    // Closes the agent: called by the dispatcher on the server's "error" message.
    void close();
    // From any thread (a signal): makes the running loop close the agent as "error" does.
    void request_close();
    // From any thread (a second signal): kills the engine's process tree at once.
    void kill_engine();

    // Handles one server message completely, including its reply. Failures escape to the link,
    // which logs them; that message then gets no reply.
    void wsMessageReceived(const std::string& text);
    // A message over the size limit, of which only the first bytes are known.
    void wsOversizedMessageReceived(const std::string& head);
    void wsOpen();
    void wsClosed();
    void prepare_socket();
    void createVexDriveStarter(const AgentSettings& settings);
    // After run(): waits until the engine's output has been read to its end (the engine exited).
    void finish();

    const Json& qrtIdent() const { return qrtIdent_; }
    int connection_backoff() const { return connection_backoff_; }
    bool shutting_down() const { return shutting_down_; }

  private:
    const AgentSettings settings_;
    TopSeams seams_;
    Json qrtIdent_;
    std::string driveExec_;
    bool qrtgui_;
    std::atomic<bool> shutting_down_{false};
    std::atomic<bool> close_requested_{false};
    int connection_backoff_ = 1;
    bool link_closed_ = false;
    std::function<void()> on_stop_;
    std::shared_ptr<AssetController> asset_controller_;
    bool asset_controller_started_ = false;
    // Shared with the engine shutdown thread, which may outlive a close.
    std::shared_ptr<EngineBridge> vexDriveInterface_;
    std::unique_ptr<MessageDispatcher> dispatcher_;

    // The main thread alone replaces the link, under the mutex; request_close(), from another
    // thread, reads it under the mutex, and the main thread's own reads need none (link()).
    Mutex link_mutex_;
    std::unique_ptr<Link> webSocketConnection_ GUARDED_BY(link_mutex_);
    Link* link() NO_THREAD_SAFETY_ANALYSIS { return webSocketConnection_.get(); }

    void buildIdentity();
    // The file actions and, with a controller, the asset actions.
    ActionTable action_table();
};

}  // namespace orx::agent
