// Launching a program without a shell, reading its merged output, waiting for it with a time-out,
// and finding and killing the processes it started. The system calls live in posix/ and windows/.
// ChildProcess: read_line from one thread at a time; pid, running, wait_for, wait, kill and
// kill_group are safe from any thread (a mutex guards the exit status).
// A launched process and what it starts form a process group (POSIX) or a job (Windows) of their
// own. Destroying a ChildProcess kills what still runs of it: the process and every process left
// in its group, and waits for the process: none is left a zombie. When the owner dies without
// that (killed, crashed), the group goes with it all the same; on Linux the process also gets a
// kill signal from the kernel once the thread that spawned it ends, so spawn from a thread that
// outlives the process.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orx::process {

using Pid = int64_t;

struct ProcessError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// The program could not be started (not found, not executable, ...).
struct SpawnError : ProcessError {
    using ProcessError::ProcessError;
};
// No process has that id (any more).
struct NoSuchProcess : ProcessError {
    using ProcessError::ProcessError;
};

struct ProcessInfo {
    Pid pid;
    std::string name;
};

// Splits a byte stream into lines the way a text-mode reader does: "\n", "\r\n" and a lone "\r"
// end a line (the ending is dropped); bytes that are not UTF-8 become U+FFFD. Not thread-safe.
class LineSplitter {
  public:
    void feed(std::string_view bytes);
    // The next complete line, if any.
    std::optional<std::string> next();
    // At the end of the stream: the unterminated last line, if any.
    std::optional<std::string> finish();

  private:
    std::string pending_;
    std::vector<std::string> ready_;
    size_t ready_pos_ = 0;
    bool after_cr_ = false;
};

class ChildProcess {
  public:
    // Starts argv[0] (searched on PATH when it has no folder part) with argv, stdin from the null
    // device, stdout and stderr into one pipe, and the agent's environment plus `extra_env`
    // (replacing variables of the same name). On Windows the window is hidden. Throws SpawnError.
    static std::unique_ptr<ChildProcess> spawn(
        const std::vector<std::string>& argv,
        const std::vector<std::pair<std::string, std::string>>& extra_env);

    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    Pid pid() const;
    // The next line of output (see LineSplitter); nothing at the end of the output. The output
    // also ends when the process has exited and what it left in the pipe has been read, even if
    // a process that it started (and that left its tree) still holds the pipe open.
    std::optional<std::string> read_line();
    // True until the process has exited.
    bool running();
    // The exit status once the process has exited within the time-out, else nothing.
    std::optional<int> wait_for(std::chrono::milliseconds timeout);
    int wait();
    // Kills the process itself (forcibly). Nothing happens once it has exited.
    void kill();
    // Kills the process and every process in its group or job (forcibly): its descendants and
    // the ones they left behind, unless they left the group themselves.
    void kill_group();

    struct Impl;

  private:
    explicit ChildProcess(std::unique_ptr<Impl> impl);
    // Some bytes of output; 0 at the end of the output.
    size_t read_some(char* buffer, size_t size);
    std::unique_ptr<Impl> impl_;
    LineSplitter lines_;
    bool output_ended_ = false;
};

bool exists(Pid pid);
// Every descendant of the process (children, grandchildren, ...), parents before their children.
std::vector<ProcessInfo> descendants(Pid pid);
// Kills the process forcibly. Throws NoSuchProcess when it is gone, ProcessError otherwise.
void kill(Pid pid);

}  // namespace orx::process
