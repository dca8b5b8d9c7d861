/*
 * Sets up the agent's parts and then keeps a server link running until a close. Construction fills
 * the identity map, builds the engine bridge and the dispatcher, and prepares the first link;
 * run() then works one link at a time. The link's callbacks pass messages to the dispatcher and
 * note opening and closing in plain members, which run() reads once the link returns. A close
 * wanted by another thread goes through request_close(), which sets a flag and interrupts whatever
 * run() is waiting on.
 */
#include "agent/top.hpp"

#include <thread>

#include "agent/assets/asset_action_table.hpp"
#include "agent/engine/engineLaunchSettings.hpp"
#include "agent/file_actions/fileActions.hpp"
#include "agent/link/hostIdentity.hpp"
#include "common/logging.hpp"
#include "settings/zunConstants.hpp"

namespace orx::agent {

namespace {

// The real parts where the seams leave them empty.
TopSeams with_defaults(TopSeams seams) {
    if (!seams.discover_ip_address)
        seams.discover_ip_address = discover_ip_address;
    if (!seams.discover_fqdn)
        seams.discover_fqdn = discover_fqdn;
    if (!seams.link_factory) {
        // The timings and limits are copied into the factory, because the seams parameter they
        // come from is gone once this function has returned.
        seams.link_factory = [timings = seams.link_timings, limits = seams.link_limits](
                                 const Json& qrtIdent, Link::Callbacks callbacks) {
            return std::make_unique<WebSocketConnection>(qrtIdent, std::move(callbacks), timings,
                                                         limits);
        };
    }
    if (!seams.engine_factory) {
        seams.engine_factory = [timings = seams.engine_timings,
                                new_uuid = seams.new_uuid](const EngineLaunchSettings& settings) {
            return std::make_shared<VexDriveStarter>(settings, timings, new_uuid);
        };
    }
    return seams;
}

}  // namespace

// Bases are initialised before members, so ImageHandling reads seams.clock before seams_ moves the
// struct away.
Top::Top(const AgentSettings& settings, std::shared_ptr<AssetController> asset_controller,
         std::function<void()> on_stop, TopSeams seams)
    : ImageHandling(seams.clock),
      settings_(settings),
      seams_(with_defaults(std::move(seams))),
      driveExec_(settings.driveExec),
      qrtgui_(settings.qrtgui),
      on_stop_(std::move(on_stop)),
      asset_controller_(std::move(asset_controller)) {
    // The order is fixed: the engine's launch settings and the dispatcher's DESIGN flag read
    // qrtIdent_, and the dispatcher is given a reference to the engine bridge.
    buildIdentity();
    createVexDriveStarter(settings_);
    // The send callback asks link() at every message, so a reply goes to the link in place at that
    // moment, not to one that a reconnection has replaced.
    dispatcher_ = std::make_unique<MessageDispatcher>(
        *vexDriveInterface_, *this, action_table(),
        [this](Json message) { link()->send(std::move(message)); }, [this] { close(); },
        qrtIdent_["executionMode"] == "DESIGN" && qrtgui_);
    prepare_socket();
}

Top::~Top() = default;

void Top::buildIdentity() {
    auto log = logging::root();
    const std::string host = settings_.server.value_or("");
    qrtIdent_["host"] = host;
    qrtIdent_["port"] = settings_.port;
    qrtIdent_["executionMode"] =
        std::string(to_string(settings_.designMode ? ExecEnum::DESIGN : ExecEnum::RUN));
    qrtIdent_["suiteRootFolder"] = settings_.suiteRootFolder;
    const std::string protocol = settings_.ssl ? "wss://" : "ws://";
    qrtIdent_["protocol"] = protocol;
    // With a configured name neither discovery function is called, and the identity carries
    // agentName in place of myIPAddr and myFQDName.
    if (!settings_.env_name.empty()) {
        qrtIdent_["agentName"] = settings_.env_name;
        LOG_INFO(log, "Connecting {0} to server {1}{2} with vexDrive running on port {3}",
                 settings_.env_name, protocol, host, settings_.port);
    } else {
        const std::string address = seams_.discover_ip_address();
        const std::string fqdn = seams_.discover_fqdn();
        qrtIdent_["myIPAddr"] = address;
        qrtIdent_["myFQDName"] = fqdn;
        LOG_INFO(log, "Connecting {0} ({1}) to server {2}{3} with vexDrive running on port {4}",
                 address, fqdn, protocol, host, settings_.port);
    }
}

void Top::createVexDriveStarter(const AgentSettings& settings) {
    vexDriveInterface_ = seams_.engine_factory(engine_launch_settings(settings, qrtIdent_));
}

void Top::finish() {
    vexDriveInterface_->join_output_reader();
}

void Top::prepare_socket() {
    auto link = seams_.link_factory(
        qrtIdent_,
        Link::Callbacks{[this](const std::string& text) { wsMessageReceived(text); },
                        [this] { wsOpen(); }, [this] { wsClosed(); },
                        [this](const std::string& head) { wsOversizedMessageReceived(head); }});
    // The new link is built before the mutex is taken. The assignment destroys the old link while
    // the mutex is held, so request_close() cannot be calling into it at that time.
    MutexLock lock(link_mutex_);
    webSocketConnection_ = std::move(link);
}

void Top::wsMessageReceived(const std::string& text) {
    dispatcher_->dispatch(text);
}

void Top::wsOversizedMessageReceived(const std::string& head) {
    dispatcher_->dispatch_oversized(head);
}

void Top::wsOpen() {
    connection_backoff_ = 1;
}

void Top::wsClosed() {
    link_closed_ = true;
}

ActionTable Top::action_table() {
    ActionTable table = file_action_table();
    if (asset_controller_)
        table.merge(asset_action_table(*asset_controller_));
    return table;
}

void Top::run() {
    // close_requested_ is not reset here, so a request made before run() still closes the agent on
    // the first pass of the loop.
    shutting_down_ = false;
    // Once for the agent's life: reconnections leave a running download alone.
    if (asset_controller_ && !std::exchange(asset_controller_started_, true))
        asset_controller_->start();
    auto log = logging::root();
    for (;;) {
        if (close_requested_ && !shutting_down_)
            close();
        if (shutting_down_)
            return;
        link_closed_ = false;
        link()->run();
        // When the link returns without having called wsClosed(), the same link is run again, with
        // no wait and no replacement.
        if (!link_closed_)
            continue;  // the closure is acted on once per link
        if (shutting_down_ || close_requested_) {
            if (!shutting_down_)
                close();
            return;
        }
        LOG_DEBUG(log, "Retrying in {} second(s)", connection_backoff_);
        if (!seams_.sleeper->sleep_for(std::chrono::seconds(connection_backoff_))) {
            if (!shutting_down_)
                close();
            return;
        }
        // The waits go 1, 2, 4, 8 seconds and so on, and stop growing once the value is no longer
        // below MAX_BACKOFF_TIME; wsOpen() sets it back to 1.
        if (connection_backoff_ < MAX_BACKOFF_TIME)
            connection_backoff_ *= 2;
        prepare_socket();
    }
}

void Top::close() {
    LOG_INFO(logging::root(), "Agent close requested");
    // Set before the sleeper and the link are stopped, so that run(), once it comes back from
    // either, sees the flag and returns without closing a second time.
    shutting_down_ = true;
    seams_.sleeper->interrupt();
    if (Link* link = this->link())
        link->close();
    // The engine is quit (or killed) in the background; the agent does not wait for it.
    std::thread([engine = vexDriveInterface_, name = logging::next_thread_name()] {
        logging::set_thread_name(name);
        engine->close();
    }).detach();
    if (asset_controller_)
        asset_controller_->stop();
    if (on_stop_)
        on_stop_();
}

void Top::kill_engine() {
    vexDriveInterface_->kill_vexdrive();
}

void Top::request_close() {
    // The flag comes before both interrupts, so a loop woken by either finds it set. The callback
    // tests shutting_down_ because the loop may have called close() already.
    close_requested_ = true;
    seams_.sleeper->interrupt();
    MutexLock lock(link_mutex_);
    if (webSocketConnection_) {
        webSocketConnection_->interrupt([this] {
            if (!shutting_down_)
                close();
        });
    }
}

}  // namespace orx::agent
