// The engine process: its command line, built once; the launch on a thread of its own that copies
// the engine's output into the log until the engine exits; the quit with a time limit, then the
// kill of its process tree.
// Thread-safe: init_vd, close and join_output_reader may be called from any thread (a launch under
// way counts as launched). vexDriveCommand() is for the thread that calls init_vd.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/engine/engineLaunchSettings.hpp"
#include "common/async/mutex.hpp"
#include "common/process/process.hpp"

namespace orx::agent {

class EngineProcess {
  public:
    // `exit_wait`: how long the engine has to exit after being asked to quit.
    EngineProcess(const EngineLaunchSettings& settings, std::chrono::milliseconds exit_wait);
    // Waits for the output reader: the engine must have exited (close() sees to that).
    ~EngineProcess();
    EngineProcess(const EngineProcess&) = delete;
    EngineProcess& operator=(const EngineProcess&) = delete;

    // Launches the engine on its own thread unless it runs or its launch is under way; a launch
    // that failed is tried again. With `cloud_sut_enabled`, "-CloudSutEnabled Yes" is appended to
    // the command line first (once). Nothing is launched when the settings say the engine runs
    // already.
    void init_vd(bool cloud_sut_enabled);
    // When an engine runs: calls `quit` (the relay's "Quit"; a failure is logged), waits up to
    // exit_wait for the engine to exit, then kills its process tree. Whether it quit, was killed
    // or had exited before, what is left in its process group is killed. Blocking.
    void close(const std::function<void()>& quit);
    // Waits until the engine's output has ended and the engine has exited.
    void join_output_reader();

    const std::vector<std::string>& vexDriveCommand() const { return vexDriveCommand_; }
    // The command line as it is logged: the token masked.
    std::string display_qrt_command() const;

    // Kills the engine's descendants, then the engine and its process group.
    void kill_vexdrive();
    // Kills every descendant of the process (not the process itself).
    static void kill_child_processes(process::Pid parent_pid);

  private:
    enum class Launch { NotStarted, Starting, Running };

    void start_qrt(std::string thread_name);
    std::shared_ptr<process::ChildProcess> waitForLaunch();

    std::vector<std::string> vexDriveCommand_;
    std::string qrt_client_id_;
    std::string qrt_client_secret_;
    bool keycloakEnabled_;
    bool _should_start_qrt;
    std::chrono::milliseconds exit_wait_;

    Mutex mutex_;
    std::condition_variable launched_;
    Launch launch_ GUARDED_BY(mutex_) = Launch::NotStarted;
    bool cloud_args_added_ GUARDED_BY(mutex_) = false;
    std::shared_ptr<process::ChildProcess> vexDriveProcess_ GUARDED_BY(mutex_);
    std::thread thread_ GUARDED_BY(mutex_);
};

}  // namespace orx::agent
