#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "common/platform/posix/unique_fd.hpp"
#include "common/process/process.hpp"

#ifdef __APPLE__
#include <libproc.h>
#include <sys/proc.h>
#endif

extern char** environ;

namespace orx::process {

namespace {

std::string errno_text(int err) {
    return std::strerror(err);
}

struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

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

}  // namespace

struct ChildProcess::Impl {
    pid_t pid = -1;
    platform::unique_fd output;
    // Output read since the process was seen to have exited (reader's thread only).
    std::optional<size_t> read_after_exit;
    std::mutex mutex;  // guards exit_status (and reaping)
    std::optional<int> exit_status;

    // Reaps the process if it has exited; the caller holds the mutex.
    void poll_locked() {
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
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChildProcess::~ChildProcess() {
    // The process must not outlive its owner, nor stay a zombie: one that still runs is killed,
    // and it is reaped either way.
    std::lock_guard lock(impl_->mutex);
    impl_->poll_locked();
    if (impl_->exit_status)
        return;
    ::kill(impl_->pid, SIGKILL);
    int status = 0;
    while (::waitpid(impl_->pid, &status, 0) < 0 && errno == EINTR) {
    }
}

std::unique_ptr<ChildProcess> ChildProcess::spawn(
    const std::vector<std::string>& argv,
    const std::vector<std::pair<std::string, std::string>>& extra_env) {
    if (argv.empty())
        throw SpawnError("empty command line");
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw SpawnError("pipe: " + errno_text(errno));
    platform::unique_fd read_end(fds[0]);
    platform::unique_fd write_end(fds[1]);

    SpawnActions sa;
    posix_spawn_file_actions_addopen(&sa.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&sa.actions, write_end.get(), 1);
    posix_spawn_file_actions_adddup2(&sa.actions, write_end.get(), 2);

    std::vector<std::string> args = argv;
    std::vector<std::string> env = merged_environment(extra_env);
    std::vector<char*> c_args = c_strings(args);
    std::vector<char*> c_env = c_strings(env);

    pid_t pid = -1;
    const int err =
        ::posix_spawnp(&pid, argv[0].c_str(), &sa.actions, nullptr, c_args.data(), c_env.data());
    if (err != 0) {
        throw SpawnError(fmt::format("[Errno {}] {}: '{}'", err, errno_text(err), argv[0]));
    }
    auto impl = std::make_unique<Impl>();
    impl->pid = pid;
    impl->output = std::move(read_end);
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
    std::lock_guard lock(impl_->mutex);
    impl_->poll_locked();
    return !impl_->exit_status;
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        {
            std::lock_guard lock(impl_->mutex);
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
    std::lock_guard lock(impl_->mutex);
    impl_->poll_locked();
    // Only while unreaped: afterwards the id may belong to another process.
    if (!impl_->exit_status)
        ::kill(impl_->pid, SIGKILL);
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
