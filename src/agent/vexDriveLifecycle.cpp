// The engine process: command line, launch, output copying, quit and kill.
#include <fmt/format.h>

#include "agent/vexDriveInterface.hpp"
#include "common/logging.hpp"

namespace orx::agent {

namespace {

// Builds the engine's command line, starts the engine as a child process and sees to its end. The
// launch runs on a thread of its own, which then stays to copy the child's output into the log
// until the output ends. Under one mutex that thread publishes the launch state and the process
// handle, and closing or killing waits for a launch under way before it uses the handle. Closing
// asks the engine to quit first and kills the process tree only when the wait runs out.
constexpr std::string_view kTokenOption = "-orx-auth-token";
constexpr std::string_view kTokenMask = "********";

// Text of whitespace alone gives an empty string; "  ready\r\n" has its first kept character at 2
// and its last at 6, so 5 characters remain.
std::string trim(const std::string& text) {
    const auto ws = " \t\n\r\f\v";
    const size_t b = text.find_first_not_of(ws);
    if (b == std::string::npos)
        return {};
    return text.substr(b, text.find_last_not_of(ws) - b + 1);
}

}  // namespace

VexDriveStarter::VexDriveStarter(std::string drive_exec, int port, bool qrtgui, std::string name,
                                 std::string mode, std::string default_dir, std::string server,
                                 bool ssl, std::optional<std::string> token, bool debug_qrt,
                                 bool start_qrt, std::vector<std::string> extra_qrt_args,
                                 std::string qrt_client_id, std::string qrt_client_secret,
                                 bool keycloakEnabled, std::string config_file, std::string env_id,
                                 EngineTimings timings)
    : qrt_client_id_(std::move(qrt_client_id)),
      qrt_client_secret_(std::move(qrt_client_secret)),
      keycloakEnabled_(keycloakEnabled),
      _should_start_qrt(start_qrt),
      _port(port),
      timings_(timings),
      transport_(fmt::format("http://127.0.0.1:{}/", port), timings.XMLRPC_TIMEOUT) {
    auto& cmd = vexDriveCommand_;
    cmd = {std::move(drive_exec),
           "-driveport",
           std::to_string(port),
           "-orx-base-url",
           (ssl ? "https://" : "http://") + server,
           "-orx-broker-url",
           (ssl ? "wss://" : "ws://") + server + "/mq/fedrive",
           "-orx-environment-name",
           std::move(name),
           "-orx-environment-mode",
           std::move(mode),
           "-orx-suite-root",
           std::move(default_dir),
           "-BonjourDiscoveryEnabled",
           "0"};
    // A missing token still adds an empty value, so the option keeps its place in front of exactly
    // one argument.
    if (!keycloakEnabled_) {
        cmd.insert(cmd.end(), {std::string(kTokenOption), token.value_or("")});
    } else {
        cmd.insert(cmd.end(), {"-orx-ini-file", std::move(config_file),
                               "-orx-execution-environment-id", std::move(env_id)});
    }
    if (qrtgui)
        cmd.insert(cmd.end(), {"-runGUI", "Yes"});
    cmd.insert(cmd.end(), {"-RedirectOutputToFile", "Yes"});
    if (debug_qrt)
        cmd.insert(cmd.end(), {"-drivelogging", "1"});
    cmd.insert(cmd.end(), extra_qrt_args.begin(), extra_qrt_args.end());
}

// Destroying a joinable std::thread would terminate the program, so the reader is joined here.
// This blocks while the engine runs; call close() first.
VexDriveStarter::~VexDriveStarter() {
    join_output_reader();
}

std::string VexDriveStarter::display_qrt_command() const {
    std::string text = "Starting Vexlo Functional with command: \"";
    for (size_t i = 0; i < vexDriveCommand_.size(); ++i) {
        // The token is recognised by the option before it, so the mask holds wherever the pair
        // stands.
        const bool is_token = !keycloakEnabled_ && i > 0 && vexDriveCommand_[i - 1] == kTokenOption;
        text += ' ';
        text += is_token ? std::string(kTokenMask) : vexDriveCommand_[i];
    }
    return text + "\"";
}

void VexDriveStarter::init_vd() {
    std::lock_guard lock(mutex_);
    if (launch_ != Launch::NotStarted)
        return;
    // The flag keeps repeated calls from appending the pair again, which can happen while
    // launching is switched off and the state stays NotStarted.
    if (cloud_sut_enabled && !cloud_args_added_) {
        vexDriveCommand_.insert(vexDriveCommand_.end(), {"-CloudSutEnabled", "Yes"});
        cloud_args_added_ = true;
    }
    if (!_should_start_qrt)
        return;
    // Set before the thread exists, so a close() that follows at once waits for the launch instead
    // of finding no engine. From here on the command line no longer changes, which lets the thread
    // read it without the lock.
    launch_ = Launch::Starting;
    thread_ = std::thread(&VexDriveStarter::start_qrt, this, logging::next_thread_name());
}

void VexDriveStarter::start_qrt(std::string thread_name) {
    logging::set_thread_name(std::move(thread_name));
    auto log = logging::root();
    LOG_INFO(log, "{}", display_qrt_command());
    std::shared_ptr<process::ChildProcess> child;
    try {
        // The client id and secret travel in the environment, so they don't appear in the logged
        // command line.
        child = process::ChildProcess::spawn(
            vexDriveCommand_,
            {{"ORX_QRT_CLIENT_ID", qrt_client_id_}, {"ORX_QRT_CLIENT_SECRET", qrt_client_secret_}});
    } catch (const std::exception& e) {
        LOG_EXCEPTION_AT(log, spdlog::level::err, e, "Unable to start QRT");
        {
            std::lock_guard lock(mutex_);
            // Failed is final: init_vd() launches only from NotStarted.
            launch_ = Launch::Failed;
        }
        launched_.notify_all();
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // Handle and state change under one lock, so whoever sees Running also gets the process.
        vexDriveProcess_ = child;
        launch_ = Launch::Running;
    }
    launched_.notify_all();

    auto qrt = logging::get("qrt");
    while (auto line = child->read_line())
        LOG_DEBUG(qrt, "{}", trim(*line));
    child->wait();
}

void VexDriveStarter::join_output_reader() {
    std::thread reader;
    {
        std::lock_guard lock(mutex_);
        // The thread is moved out under the lock but joined outside it, because start_qrt() needs
        // the same mutex to publish its state and would deadlock. A second caller finds nothing to
        // join.
        reader = std::move(thread_);
    }
    if (reader.joinable())
        reader.join();
}

// The launched engine, once a launch under way has got that far; nothing when none was launched.
std::shared_ptr<process::ChildProcess> VexDriveStarter::waitForLaunch() {
    std::unique_lock lock(mutex_);
    launched_.wait(lock, [this] { return launch_ != Launch::Starting; });
    return vexDriveProcess_;
}

void VexDriveStarter::close() {
    auto log = logging::root();
    const auto engine = waitForLaunch();
    if (!engine || !engine->running())
        return;
    LOG_INFO(log, "Quitting Vexlo Functional");
    try {
        // A failed quit is only logged; the wait and the kill below still follow.
        quit(xmlrpc::Value(""));
    } catch (const std::exception&) {
        LOG_ERROR(log, "Failed to quit Vexlo Functional");
    }
    if (engine->wait_for(timings_.exit_wait))
        return;
    LOG_WARNING(log, "Vexlo Functional has failed to exit, killing");
    kill_vexdrive();
}

void VexDriveStarter::kill_vexdrive() {
    const auto engine = waitForLaunch();
    if (!engine)
        return;
    try {
        // Descendants go first, since they are looked up through the parent, which must still
        // exist.
        kill_child_processes(engine->pid());
        // An engine that is not a launcher script is the process itself: it goes too, or the
        // agent would wait for its output for ever.
        if (engine->running()) {
            LOG_DEBUG(logging::root(), "Killing process {}", engine->pid());
            engine->kill();
        }
    } catch (const std::exception& e) {
        LOG_EXCEPTION_AT(logging::root(), spdlog::level::err, e,
                         "Failure during ending of Vexlo Functional processes");
    }
}

void VexDriveStarter::kill_child_processes(process::Pid parent_pid) {
    auto log = logging::root();
    LOG_INFO(log, "Killing children of process {}", parent_pid);
    if (!process::exists(parent_pid))
        return;
    for (const auto& child : process::descendants(parent_pid)) {
        LOG_DEBUG(log, "Killing child process {}", child.name);
        // Each child has its own try, so one failure doesn't spare the rest; a child already gone
        // needs no message.
        try {
            process::kill(child.pid);
            LOG_DEBUG(log, "Killed child process {}", child.name);
        } catch (const process::NoSuchProcess&) {
        } catch (const std::exception& e) {
            LOG_DEBUG(log, "Failed to kill process {}: {}", child.name, e.what());
        }
    }
}

}  // namespace orx::agent
