// The engine bridge: builds the engine's command line, launches the engine once, copies its output
// into the log, relays the server's commands to it over XML-RPC, and quits or kills it on close.
// Thread-safe in this sense: `send` runs on one thread while `close` may run on another; `init_vd`
// may be called again from any thread (a launch under way counts as launched). `vexDriveCommand`
// is read on the thread that calls `init_vd`.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/process/process.hpp"
#include "common/xmlrpc/transport.hpp"
#include "common/xmlrpc/value.hpp"

namespace orx::agent {

// The result value and the result map (a Struct) of one engine command.
struct EngineResult {
    xmlrpc::Value value;
    xmlrpc::Value map;
};

// The time limits of the bridge; tests shorten them.
struct EngineTimings {
    std::chrono::milliseconds XMLRPC_TIMEOUT{std::chrono::seconds(30)};
    std::chrono::milliseconds exit_wait{std::chrono::seconds(10)};  // after "Quit", before the kill
};

// A failure of the relay itself (an engine answer of the wrong shape, a missing argument member).
struct EngineCommandError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class VexDriveStarter {
  public:
    static constexpr int defaultTimeout = 10;  // seconds, for "ExecuteWithTimeout" and "Update"

    VexDriveStarter(std::string drive_exec, int port, bool qrtgui, std::string name,
                    std::string mode, std::string default_dir, std::string server, bool ssl,
                    std::optional<std::string> token, bool debug_qrt, bool start_qrt,
                    std::vector<std::string> extra_qrt_args, std::string qrt_client_id = "",
                    std::string qrt_client_secret = "", bool keycloakEnabled = false,
                    std::string config_file = "", std::string env_id = "",
                    EngineTimings timings = {});
    ~VexDriveStarter();
    VexDriveStarter(const VexDriveStarter&) = delete;
    VexDriveStarter& operator=(const VexDriveStarter&) = delete;

    // ---- relay ----
    // Runs one server command; every failure becomes the failure pair. Never throws.
    EngineResult send(const std::string& cmd, const xmlrpc::Value& arg);

    xmlrpc::Value xml_rpc_call(const std::string& method_name, std::vector<xmlrpc::Value> args);
    xmlrpc::Value start_session(const xmlrpc::Value& arg);
    xmlrpc::Value end_session(const xmlrpc::Value& arg);
    xmlrpc::Value execute(const xmlrpc::Value& arg);
    xmlrpc::Value execute_with_timeout(int timeout, const xmlrpc::Value& arg);
    xmlrpc::Value update(int timeout);
    xmlrpc::Value capture_image(const xmlrpc::Value& arg);
    xmlrpc::Value get_screen(const xmlrpc::Value& arg);
    xmlrpc::Value quit(const xmlrpc::Value& arg);
    void forceCloseSession(const xmlrpc::Value& arg);

    // The text result of an answer struct. Throws EngineCommandError when it is not a struct.
    static std::string stringFromResponse(const xmlrpc::Value& response);
    static std::string filterVexloFunctionalOutput(const std::string& text);
    // The failure pair for a failure message.
    static EngineResult failurePair(const std::string& message);

    // ---- lifecycle ----
    std::atomic<bool> cloud_sut_enabled{false};
    // Launches the engine on its own thread, once per process.
    void init_vd();
    // Quits the engine, waits for it, and kills its process tree when it stays. Blocking.
    void close();
    // Waits until the engine's output has ended and the engine has exited.
    void join_output_reader();
    const std::vector<std::string>& vexDriveCommand() const { return vexDriveCommand_; }
    // The command line as it is logged: the token masked.
    std::string display_qrt_command() const;

    void kill_vexdrive();
    static void kill_child_processes(process::Pid parent_pid);

  private:
    enum class Launch { NotStarted, Starting, Running, Failed };

    void start_qrt(std::string thread_name);
    std::shared_ptr<process::ChildProcess> waitForLaunch();
    std::vector<xmlrpc::Value> connectedHosts();

    std::vector<std::string> vexDriveCommand_;
    std::string qrt_client_id_;
    std::string qrt_client_secret_;
    bool keycloakEnabled_;
    bool _should_start_qrt;
    int _port;
    EngineTimings timings_;
    xmlrpc::HttpTransport transport_;

    std::mutex mutex_;  // guards launch_, vexDriveProcess_, cloud_args_added_ and thread_
    std::condition_variable launched_;
    Launch launch_ = Launch::NotStarted;
    bool cloud_args_added_ = false;
    std::shared_ptr<process::ChildProcess> vexDriveProcess_;
    std::thread thread_;
};

}  // namespace orx::agent
