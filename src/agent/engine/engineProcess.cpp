/*
 * Builds the engine's command line, runs the engine as a child process and ends it on request.
 * init_vd starts a thread that spawns the child, publishes it under the mutex together with the
 * launch state, and then copies its output to the log. close and kill_vexdrive get the child
 * through waitForLaunch, which blocks while a launch is under way. The destructor joins the
 * thread, so it returns only after the engine's output has ended.
 */
#include "agent/engine/engineProcess.hpp"

#include "common/logging.hpp"
#include "common/text/strings.hpp"

namespace orx::agent {

namespace {

constexpr std::string_view kTokenOption = "-orx-auth-token";
constexpr std::string_view kTokenMask = "********";

std::vector<std::string> command_line(const EngineLaunchSettings& s) {
    // ssl chooses both schemes together: https with wss, or http with ws.
    std::vector<std::string> cmd = {s.drive_exec,
                                    "-driveport",
                                    std::to_string(s.port),
                                    "-orx-base-url",
                                    (s.ssl ? "https://" : "http://") + s.server,
                                    "-orx-broker-url",
                                    (s.ssl ? "wss://" : "ws://") + s.server + "/mq/fedrive",
                                    "-orx-environment-name",
                                    s.name,
                                    "-orx-environment-mode",
                                    s.mode,
                                    "-orx-suite-root",
                                    s.default_dir,
                                    "-BonjourDiscoveryEnabled",
                                    "0"};
    if (!s.keycloakEnabled) {
        // Option and value must stay neighbours, because display_qrt_command finds the token by
        // the element before it.
        cmd.insert(cmd.end(), {std::string(kTokenOption), s.token.value_or("")});
    } else {
        cmd.insert(cmd.end(),
                   {"-orx-ini-file", s.config_file, "-orx-execution-environment-id", s.env_id});
    }
    if (s.qrtgui)
        cmd.insert(cmd.end(), {"-runGUI", "Yes"});
    cmd.insert(cmd.end(), {"-RedirectOutputToFile", "Yes"});
    if (s.debug_qrt)
        cmd.insert(cmd.end(), {"-drivelogging", "1"});
    // Extra arguments follow the options built here; init_vd may still append the cloud option
    // after them.
    cmd.insert(cmd.end(), s.extra_qrt_args.begin(), s.extra_qrt_args.end());
    return cmd;
}

}  // namespace

EngineProcess::EngineProcess(const EngineLaunchSettings& settings,
                             std::chrono::milliseconds exit_wait)
    : vexDriveCommand_(command_line(settings)),
      qrt_client_id_(settings.qrt_client_id),
      qrt_client_secret_(settings.qrt_client_secret),
      keycloakEnabled_(settings.keycloakEnabled),
      _should_start_qrt(settings.start_qrt),
      exit_wait_(exit_wait) {}

EngineProcess::~EngineProcess() {
    // The thread uses this object's members, and destroying a std::thread that is still joinable
    // would terminate the program.
    join_output_reader();
}

std::string EngineProcess::display_qrt_command() const {
    std::string text = "Starting Vexlo Functional with command: \"";
    for (size_t i = 0; i < vexDriveCommand_.size(); ++i) {
        // Masks the element after the token option to keep the token out of the log:
        // "-orx-auth-token", "abc" is shown as -orx-auth-token ********, whatever the token's
        // length. The test i > 0 protects the index i - 1.
        const bool is_token = !keycloakEnabled_ && i > 0 && vexDriveCommand_[i - 1] == kTokenOption;
        text += ' ';
        text += is_token ? std::string(kTokenMask) : vexDriveCommand_[i];
    }
    return text + "\"";
}

void EngineProcess::init_vd(bool cloud_sut_enabled) {
    MutexLock lock(mutex_);
    // A launch under way or done returns here; just a launch that has not begun, or has failed,
    // goes on.
    if (launch_ != Launch::NotStarted)
        return;
    // The command outlives a failed launch, so the flag keeps the next attempt from adding the
    // option twice.
    if (cloud_sut_enabled && !cloud_args_added_) {
        vexDriveCommand_.insert(vexDriveCommand_.end(), {"-CloudSutEnabled", "Yes"});
        cloud_args_added_ = true;
    }
    // The state stays NotStarted in this case, so waitForLaunch gives nothing and close and
    // kill_vexdrive leave an engine started elsewhere alone.
    if (!_should_start_qrt)
        return;
    // The thread of a launch that failed has nothing left to do but return.
    if (thread_.joinable())
        thread_.join();
    // Set under the mutex before the thread exists, so that a close arriving now waits for the
    // launch instead of finding no engine.
    launch_ = Launch::Starting;
    thread_ = std::thread(&EngineProcess::start_qrt, this, logging::next_thread_name());
}

void EngineProcess::start_qrt(std::string thread_name) {
    logging::set_thread_name(std::move(thread_name));
    auto log = logging::root();
    // The command is read without the mutex here and in the spawn: once the state is Starting,
    // init_vd returns before it would change the command.
    LOG_INFO(log, "{}", display_qrt_command());
    std::shared_ptr<process::ChildProcess> child;
    try {
        child = process::ChildProcess::spawn(
            vexDriveCommand_,
            {{"ORX_QRT_CLIENT_ID", qrt_client_id_}, {"ORX_QRT_CLIENT_SECRET", qrt_client_secret_}});
    } catch (const std::exception& e) {
        LOG_EXCEPTION_AT(log, spdlog::level::err, e, "Unable to start QRT");
        {
            // This path releases the mutex and does not take it again, which is what lets init_vd
            // join this thread while holding it.
            MutexLock lock(mutex_);
            launch_ = Launch::NotStarted;  // the next registration tries again
        }
        launched_.notify_all();
        return;
    }
    {
        // Process and state change under one lock, so a waiter that sees Running also gets the
        // process.
        MutexLock lock(mutex_);
        vexDriveProcess_ = child;
        launch_ = Launch::Running;
    }
    launched_.notify_all();

    auto qrt = logging::get("qrt");
    // The loop ends with the output, not with the engine's exit: a helper that holds the output
    // open keeps this thread here.
    while (auto line = child->read_line())
        LOG_DEBUG(qrt, "{}", text::trim(*line));
    child->wait();
}

void EngineProcess::join_output_reader() {
    std::thread reader;
    {
        // The thread is moved out under the lock but joined without it, because start_qrt needs
        // the same mutex to finish a launch. The move leaves thread_ empty, so a later call has
        // nothing to join.
        MutexLock lock(mutex_);
        reader = std::move(thread_);
    }
    if (reader.joinable())
        reader.join();
}

// The launched engine, once a launch under way has got that far; nothing when none was launched.
std::shared_ptr<process::ChildProcess> EngineProcess::waitForLaunch() {
    MutexLock lock(mutex_);
    // Waiting releases the mutex, so start_qrt can publish its outcome. A failed launch ends the
    // wait too, and the result is then null.
    launched_.wait(lock.native(),
                   [this]() REQUIRES(mutex_) { return launch_ != Launch::Starting; });
    return vexDriveProcess_;
}

void EngineProcess::close(const std::function<void()>& quit) {
    auto log = logging::root();
    const auto engine = waitForLaunch();
    if (!engine)
        return;
    // Whatever it leaves in its process group (a helper forked away that holds its output or
    // its port) goes with it, whether it quits or is killed.
    if (!engine->running()) {
        engine->kill_group();
        return;
    }
    LOG_INFO(log, "Quitting Vexlo Functional");
    try {
        // A failure here is only logged; the wait below still gives the engine exit_wait_ to leave
        // before it is killed.
        quit();
    } catch (const std::exception&) {
        LOG_ERROR(log, "Failed to quit Vexlo Functional");
    }
    if (engine->wait_for(exit_wait_)) {
        engine->kill_group();
        return;
    }
    LOG_WARNING(log, "Vexlo Functional has failed to exit, killing");
    kill_vexdrive();
}

void EngineProcess::kill_vexdrive() {
    const auto engine = waitForLaunch();
    if (!engine)
        return;
    try {
        // Descendants go first, while the engine still exists: kill_child_processes finds them
        // through the engine's pid and does nothing once that process is gone.
        kill_child_processes(engine->pid());
        // An engine that is not a launcher script is the process itself, and a helper that left
        // its tree is still in its group: they go too, or the agent would wait for its output
        // for ever.
        LOG_DEBUG(logging::root(), "Killing process group of {}", engine->pid());
        engine->kill_group();
    } catch (const std::exception& e) {
        LOG_EXCEPTION_AT(logging::root(), spdlog::level::err, e,
                         "Failure during ending of Vexlo Functional processes");
    }
}

void EngineProcess::kill_child_processes(process::Pid parent_pid) {
    auto log = logging::root();
    LOG_INFO(log, "Killing children of process {}", parent_pid);
    if (!process::exists(parent_pid))
        return;
    for (const auto& child : process::descendants(parent_pid)) {
        LOG_DEBUG(log, "Killing child process {}", child.name);
        // Each child has its own try, so one failure does not spare the rest. A child may exit
        // between the listing and its kill; NoSuchProcess then means there is nothing left to do.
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
