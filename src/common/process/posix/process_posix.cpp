#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "common/async/mutex.hpp"
#include "common/platform/posix/unique_fd.hpp"
#include "common/process/process.hpp"

#ifdef __APPLE__
#include <libproc.h>
#include <sys/proc.h>
#else
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

extern char** environ;

namespace orx::process {

namespace {

std::string errno_text(int err) {
    return std::strerror(err);
}

std::vector<std::string> merged_environment(
    const std::vector<std::pair<std::string, std::string>>& extra_env) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        const std::string_view name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& [key, value] : extra_env)
            replaced = replaced || key == name;
        if (!replaced)
            env.emplace_back(entry);
    }
    for (const auto& [key, value] : extra_env)
        env.push_back(std::string(key).append("=").append(value));
    return env;
}

// How often a reader that waits for output looks whether the process has exited.
constexpr int kExitCheckMs = 200;
// What is read after the exit at most: more than a pipe holds means that someone still writes.
constexpr size_t kDrainLimit = 1 << 20;

std::vector<char*> c_strings(std::vector<std::string>& items) {
    std::vector<char*> out;
    out.reserve(items.size() + 1);
    for (auto& item : items)
        out.push_back(item.data());
    out.push_back(nullptr);
    return out;
}

// The file that runs: `name` itself when it names a folder, else the first executable file of
// that name in a folder of PATH. Empty when there is none.
std::string find_program(const std::string& name) {
    if (name.find('/') != std::string::npos)
        return name;
    const char* path = std::getenv("PATH");
    std::string_view folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const size_t colon = folders.find(':');
        const std::string_view folder = folders.substr(0, colon);
        std::string candidate = std::string(folder.empty() ? "." : folder).append("/").append(name);
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (colon == std::string_view::npos)
            return {};
        folders.remove_prefix(colon + 1);
    }
}

struct Pipe {
    platform::unique_fd read, write;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw SpawnError("pipe: " + errno_text(errno));
        read.reset(fds[0]);
        write.reset(fds[1]);
    }
};

// Every signal blocked in the calling thread while it forks: no handler of the agent may run in
// a child before it has become the program it starts. The old mask comes back on leaving.
struct SignalsBlocked {
    sigset_t old;
    SignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;
};

// What the forked children need, prepared before the fork: between fork and exec a child of a
// threaded process may only make system calls.
struct ForkPlan {
    std::string program;
    std::vector<std::string> args, env;
    std::vector<char*> c_args, c_env;
    int fd_limit = 0;
    pid_t parent = 0;
};

// Closes every descriptor from `lowest` up.
void close_from(int lowest, int limit) {
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, lowest, ~0U, 0) == 0)
        return;
#endif
    for (int fd = lowest; fd < limit; ++fd)
        ::close(fd);
}

// The guardian: a fork that leads the child's process group and holds nothing but the read end of
// the lifeline, whose write end only the owner holds. When the owner dies, however it dies, the
// lifeline ends and the guardian kills the whole group, itself last. While it lives, the group's
// id cannot be taken by another process.
[[noreturn]] void run_guardian(int lifeline, int fd_limit) {
    ::setpgid(0, 0);
#ifndef __APPLE__
    ::prctl(PR_SET_NAME, "orx-guard", 0, 0, 0);
#endif
    if (lifeline != 0)
        ::dup2(lifeline, 0);
    close_from(1, fd_limit);
    char byte = 0;
    for (;;) {
        const ssize_t n = ::read(0, &byte, 1);
        if (n == 0 || (n < 0 && errno != EINTR))
            break;
    }
    ::kill(0, SIGKILL);
    _exit(0);
}

// The launched child: joins the guardian's group, dies with its owner (Linux: the owner thread),
// takes its standard streams, and becomes the program; a failure goes back through `report`.
[[noreturn]] void run_child(const ForkPlan& plan, pid_t group, int output, int report) {
    ::setpgid(0, group);
#ifndef __APPLE__
    ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (::getppid() != plan.parent)
        _exit(127);  // the owner died before the request was made: nobody would send the signal
#endif
    int err = 0;
    const int in = ::open("/dev/null", O_RDONLY);
    if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(output, 2) < 0) {
        err = errno;
    } else {
        if (in > 2)
            ::close(in);
        // The program starts with no signal blocked and the agent's handlers gone (ignored
        // signals stay ignored, as a shell leaves them).
        for (int sig = 1; sig < NSIG; ++sig) {
            struct sigaction action {};
            if (::sigaction(sig, nullptr, &action) == 0 && action.sa_handler != SIG_DFL &&
                action.sa_handler != SIG_IGN) {
                action.sa_handler = SIG_DFL;
                action.sa_flags = 0;
                ::sigaction(sig, &action, nullptr);
            }
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(plan.program.c_str(), plan.c_args.data(), plan.c_env.data());
        err = errno;
    }
    while (::write(report, &err, sizeof err) < 0 && errno == EINTR) {
    }
    _exit(127);
}

void reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

struct ChildProcess::Impl {
    pid_t pid = -1;
    // The leader of the child's process group (run_guardian); reaped when the owner goes.
    pid_t guardian = -1;
    platform::unique_fd lifeline;  // the write end; closed only when the owner goes
    platform::unique_fd output;
    // Output read since the process was seen to have exited (reader's thread only).
    std::optional<size_t> read_after_exit;
    Mutex mutex;  // also held while reaping
    std::optional<int> exit_status GUARDED_BY(mutex);

    // Reaps the process if it has exited; the caller holds the mutex.
    void poll_locked() REQUIRES(mutex) {
        if (exit_status)
            return;
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        } else if (r < 0 && errno == ECHILD) {
            exit_status = -1;  // reaped elsewhere; it is gone all the same
        }
    }
    // The group and the process itself (which may have left the group); the caller holds the
    // mutex. The unreaped guardian keeps the group's id from being reused.
    void kill_group_locked() REQUIRES(mutex) {
        if (guardian > 0)
            ::kill(-guardian, SIGKILL);
        poll_locked();
        if (!exit_status)
            ::kill(pid, SIGKILL);
    }
    void end_guardian() {
        if (guardian <= 0)
            return;
        ::kill(guardian, SIGKILL);
        reap(std::exchange(guardian, -1));
    }
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChildProcess::~ChildProcess() {
    // Neither the process nor what it left in its group may outlive the owner, nor stay a zombie.
    MutexLock lock(impl_->mutex);
    impl_->kill_group_locked();
    if (!impl_->exit_status)
        reap(impl_->pid);
    impl_->end_guardian();
}

std::unique_ptr<ChildProcess> ChildProcess::spawn(
    const std::vector<std::string>& argv,
    const std::vector<std::pair<std::string, std::string>>& extra_env) {
    if (argv.empty())
        throw SpawnError("empty command line");
    ForkPlan plan;
    plan.program = find_program(argv[0]);
    if (plan.program.empty())
        throw SpawnError(fmt::format("[Errno {}] {}: '{}'", ENOENT, errno_text(ENOENT), argv[0]));
    plan.args = argv;
    plan.env = merged_environment(extra_env);
    plan.c_args = c_strings(plan.args);
    plan.c_env = c_strings(plan.env);
    plan.fd_limit = static_cast<int>(std::min<long>(::sysconf(_SC_OPEN_MAX), 1 << 20));
    plan.parent = ::getpid();
    Pipe output, lifeline, report;

    auto impl = std::make_unique<Impl>();
    pid_t pid = -1;
    int fork_error = 0;
    {
        SignalsBlocked blocked;
        impl->guardian = ::fork();
        if (impl->guardian < 0)
            throw SpawnError("fork: " + errno_text(errno));
        if (impl->guardian == 0)
            run_guardian(lifeline.read.get(), plan.fd_limit);
        ::setpgid(impl->guardian, impl->guardian);  // before the child joins the group
        pid = ::fork();
        if (pid == 0)
            run_child(plan, impl->guardian, output.write.get(), report.write.get());
        fork_error = errno;
    }
    lifeline.read.reset();
    impl->lifeline = std::move(lifeline.write);
    if (pid < 0) {
        impl->end_guardian();
        throw SpawnError("fork: " + errno_text(fork_error));
    }
    ::setpgid(pid, impl->guardian);  // whichever of the two comes first
    output.write.reset();
    report.write.reset();
    int err = 0;
    ssize_t n = 0;
    while ((n = ::read(report.read.get(), &err, sizeof err)) < 0 && errno == EINTR) {
    }
    if (n > 0) {
        reap(pid);
        impl->end_guardian();
        throw SpawnError(fmt::format("[Errno {}] {}: '{}'", err, errno_text(err), argv[0]));
    }
    impl->pid = pid;
    impl->output = std::move(output.read);
    return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(impl)));
}

Pid ChildProcess::pid() const {
    return impl_->pid;
}

size_t ChildProcess::read_some(char* buffer, size_t size) {
    // A process it started may have left its tree and still hold the pipe: the end of the output
    // would never come. So the exit of the process itself ends the output too, once what was
    // buffered then has been read.
    while (true) {
        pollfd ready{impl_->output.get(), POLLIN, 0};
        const bool exited = impl_->read_after_exit.has_value();
        const int r = ::poll(&ready, 1, exited ? 0 : kExitCheckMs);
        if (r < 0 && errno != EINTR)
            return 0;
        if (r == 0) {
            if (exited)
                return 0;
            if (!running())
                impl_->read_after_exit = 0;
            continue;
        }
        if (r < 0)
            continue;
        const ssize_t n = ::read(impl_->output.get(), buffer, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 0;
        if (exited && (*impl_->read_after_exit += static_cast<size_t>(n)) > kDrainLimit)
            return 0;
        return static_cast<size_t>(n);
    }
}

bool ChildProcess::running() {
    MutexLock lock(impl_->mutex);
    impl_->poll_locked();
    return !impl_->exit_status;
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        {
            MutexLock lock(impl_->mutex);
            impl_->poll_locked();
            if (impl_->exit_status)
                return impl_->exit_status;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int ChildProcess::wait() {
    while (true) {
        if (auto status = wait_for(std::chrono::hours(1)))
            return *status;
    }
}

void ChildProcess::kill() {
    MutexLock lock(impl_->mutex);
    impl_->poll_locked();
    // Only while unreaped: afterwards the id may belong to another process.
    if (!impl_->exit_status)
        ::kill(impl_->pid, SIGKILL);
}

void ChildProcess::kill_group() {
    MutexLock lock(impl_->mutex);
    impl_->kill_group_locked();
}

namespace {
// A process that has ended but whose parent has not collected it yet: it runs nothing and holds
// nothing, so it counts as gone.
bool is_zombie(Pid pid);
}  // namespace

bool exists(Pid pid) {
    if (pid <= 0)
        return false;
    const bool present = ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
    return present && !is_zombie(pid);
}

void kill(Pid pid) {
    if (pid <= 0 || is_zombie(pid))
        throw NoSuchProcess(fmt::format("no process {}", pid));
    if (::kill(static_cast<pid_t>(pid), SIGKILL) == 0)
        return;
    if (errno == ESRCH)
        throw NoSuchProcess(fmt::format("no process {}", pid));
    throw ProcessError(fmt::format("kill {}: {}", pid, errno_text(errno)));
}

#ifdef __APPLE__

namespace {
std::string process_name(Pid pid) {
    char name[2 * MAXCOMLEN + 1] = {};
    proc_name(static_cast<int>(pid), name, sizeof name);
    return name;
}

bool is_zombie(Pid pid) {
    proc_bsdinfo info{};
    const int size = proc_pidinfo(static_cast<int>(pid), PROC_PIDTBSDINFO, 0, &info, sizeof info);
    return size == static_cast<int>(sizeof info) && info.pbi_status == SZOMB;
}

}  // namespace

std::vector<ProcessInfo> descendants(Pid pid) {
    std::vector<ProcessInfo> out;
    std::vector<Pid> frontier{pid};
    for (size_t i = 0; i < frontier.size(); ++i) {
        pid_t children[4096];
        const int bytes = proc_listchildpids(static_cast<pid_t>(frontier[i]), children,
                                             static_cast<int>(sizeof children));
        for (int k = 0; bytes > 0 && k < bytes / static_cast<int>(sizeof(pid_t)); ++k) {
            out.push_back({children[k], process_name(children[k])});
            frontier.push_back(children[k]);
        }
    }
    return out;
}

#else

namespace {

// The state letter of /proc/<pid>/stat, or 0 when the process is not there.
char process_state(Pid pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
        return 0;
    const size_t close = stat.rfind(')');
    char state = 0;
    if (close == std::string::npos || std::sscanf(stat.c_str() + close + 1, " %c", &state) != 1)
        return 0;
    return state;
}

bool is_zombie(Pid pid) {
    const char state = process_state(pid);
    return state == 'Z' || state == 'X';
}

// pid -> (parent pid, name) of every living process in /proc; processes that end meanwhile are
// skipped.
std::map<Pid, std::pair<Pid, std::string>> process_table() {
    std::map<Pid, std::pair<Pid, std::string>> table;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/proc"), ::closedir);
    if (!dir)
        throw ProcessError("cannot read /proc: " + errno_text(errno));
    while (dirent* entry = ::readdir(dir.get())) {
        char* end = nullptr;
        const long long id = std::strtoll(entry->d_name, &end, 10);
        if (*end != '\0' || id <= 0)
            continue;
        std::ifstream in(std::string("/proc/") + entry->d_name + "/stat");
        std::string stat;
        if (!std::getline(in, stat))
            continue;
        // "pid (name) state ppid ...": the name may hold blanks and parentheses.
        const size_t open = stat.find('(');
        const size_t close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open)
            continue;
        char state = 0;
        long long ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %lld", &state, &ppid) != 2 || state == 'Z' ||
            state == 'X')
            continue;
        table[id] = {ppid, stat.substr(open + 1, close - open - 1)};
    }
    return table;
}

}  // namespace

std::vector<ProcessInfo> descendants(Pid pid) {
    const auto table = process_table();
    std::multimap<Pid, Pid> children;
    for (const auto& [id, info] : table)
        children.emplace(info.first, id);
    std::vector<ProcessInfo> out;
    std::vector<Pid> frontier{pid};
    for (size_t i = 0; i < frontier.size(); ++i) {
        auto [first, last] = children.equal_range(frontier[i]);
        for (auto it = first; it != last; ++it) {
            out.push_back({it->second, table.at(it->second).second});
            frontier.push_back(it->second);
        }
    }
    return out;
}

#endif

}  // namespace orx::process
