// Process launching and the process tree on Windows: CreateProcessW with a hidden window and an
// inherited pipe for output, the Toolhelp snapshot for descendants, TerminateProcess to kill.
// Each launched process runs in a job object of its own that kills every process in it once the
// last handle to it closes: when its ChildProcess goes, or when the agent dies however it dies.
// windows.h first: the other Windows headers build on its types.
#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "common/async/mutex.hpp"
#include "common/process/process.hpp"

namespace orx::process {

namespace {

std::wstring widen(std::string_view s) {
    if (s.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view s) {
    if (s.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    explicit Handle(HANDLE handle) : h(handle) {}
    ~Handle() {
        if (h && h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
    Handle(Handle&& o) noexcept : h(std::exchange(o.h, nullptr)) {}
    Handle& operator=(Handle&& o) noexcept {
        std::swap(h, o.h);
        return *this;
    }
};

// One argument quoted by the rules CommandLineToArgvW reads back.
std::wstring quote_argument(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
        } else if (c == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
            out += c;
            backslashes = 0;
        } else {
            out.append(backslashes, L'\\');
            out += c;
            backslashes = 0;
        }
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& extra_env) {
    std::wstring block;
    LPWCH current = GetEnvironmentStringsW();
    for (LPWCH p = current; p && *p; p += wcslen(p) + 1) {
        std::wstring_view entry(p);
        const auto name = entry.substr(0, entry.find(L'=', 1));
        bool replaced = false;
        for (const auto& [key, value] : extra_env) {
            replaced = replaced || _wcsicmp(widen(key).c_str(), std::wstring(name).c_str()) == 0;
        }
        if (!replaced)
            block.append(entry).push_back(L'\0');
    }
    if (current)
        FreeEnvironmentStringsW(current);
    for (const auto& [key, value] : extra_env)
        block += widen(key + "=" + value) + L'\0';
    block.push_back(L'\0');
    return block;
}

// A job that ends its processes when its last handle closes. Null when it cannot be made.
Handle kill_on_close_job() {
    Handle job(CreateJobObjectW(nullptr, nullptr));
    if (!job.h)
        return job;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
        return Handle();
    }
    return job;
}

}  // namespace

struct ChildProcess::Impl {
    Handle job;  // the process and what it starts; closing it kills them
    Handle process;
    Handle output;
    DWORD pid = 0;
    Mutex mutex;
    std::optional<int> exit_status GUARDED_BY(mutex);
    // Output read since the process was seen to have exited (reader's thread only).
    std::optional<size_t> read_after_exit;

    void poll_locked() REQUIRES(mutex) {
        DWORD code = 0;
        if (!exit_status && WaitForSingleObject(process.h, 0) == WAIT_OBJECT_0 &&
            GetExitCodeProcess(process.h, &code)) {
            exit_status = static_cast<int>(code);
        }
    }
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChildProcess::~ChildProcess() {
    // Neither the process nor what it started may outlive its owner: what still runs is ended
    // and the process waited for.
    MutexLock lock(impl_->mutex);
    impl_->poll_locked();
    if (impl_->job.h)
        TerminateJobObject(impl_->job.h, 1);
    if (!impl_->exit_status && impl_->process.h) {
        TerminateProcess(impl_->process.h, 1);
        WaitForSingleObject(impl_->process.h, INFINITE);
    }
}

std::unique_ptr<ChildProcess> ChildProcess::spawn(
    const std::vector<std::string>& argv,
    const std::vector<std::pair<std::string, std::string>>& extra_env) {
    if (argv.empty())
        throw SpawnError("empty command line");
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_raw = nullptr, write_raw = nullptr;
    if (!CreatePipe(&read_raw, &write_raw, &inherit, 0))
        throw SpawnError("CreatePipe failed");
    Handle read_end(read_raw), write_end(write_raw);
    SetHandleInformation(read_end.h, HANDLE_FLAG_INHERIT, 0);
    Handle null_in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr));

    std::wstring command_line;
    for (const auto& arg : argv) {
        if (!command_line.empty())
            command_line += L' ';
        command_line += quote_argument(widen(arg));
    }
    std::wstring env = environment_block(extra_env);

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    si.hStdInput = null_in.h;
    si.hStdOutput = write_end.h;
    si.hStdError = write_end.h;
    PROCESS_INFORMATION pi{};
    // Suspended until it is in its job, so that nothing it starts can escape the job.
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED, env.data(), nullptr, &si,
                        &pi)) {
        throw SpawnError(fmt::format("[WinError {}] cannot start '{}'", GetLastError(), argv[0]));
    }
    Handle thread(pi.hThread);
    auto impl = std::make_unique<Impl>();
    impl->process = Handle(pi.hProcess);
    impl->job = kill_on_close_job();
    if (!impl->job.h || !AssignProcessToJobObject(impl->job.h, pi.hProcess)) {
        const DWORD error = GetLastError();
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, INFINITE);
        throw SpawnError(fmt::format("[WinError {}] cannot supervise '{}'", error, argv[0]));
    }
    ResumeThread(pi.hThread);
    impl->output = std::move(read_end);
    impl->pid = pi.dwProcessId;
    return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(impl)));
}

Pid ChildProcess::pid() const {
    return impl_->pid;
}

size_t ChildProcess::read_some(char* buffer, size_t size) {
    // A process it started may have left its tree and still hold the pipe: the end of the output
    // would never come. So the exit of the process itself ends the output too, once what was
    // buffered then has been read (at most a pipe's worth: more means someone still writes).
    constexpr DWORD kExitCheckMs = 200;
    constexpr size_t kDrainLimit = 1 << 20;
    while (true) {
        const bool exited = impl_->read_after_exit.has_value();
        DWORD available = 0;
        if (!PeekNamedPipe(impl_->output.h, nullptr, 0, nullptr, &available, nullptr))
            return 0;  // every writer has gone
        if (available > 0) {
            DWORD n = 0;
            const DWORD want = static_cast<DWORD>(std::min<size_t>(size, available));
            if (!ReadFile(impl_->output.h, buffer, want, &n, nullptr))
                return 0;
            if (exited && (*impl_->read_after_exit += n) > kDrainLimit)
                return 0;
            return n;
        }
        if (exited)
            return 0;
        if (WaitForSingleObject(impl_->process.h, kExitCheckMs) == WAIT_OBJECT_0)
            impl_->read_after_exit = 0;
    }
}

bool ChildProcess::running() {
    MutexLock lock(impl_->mutex);
    impl_->poll_locked();
    return !impl_->exit_status;
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
    WaitForSingleObject(impl_->process.h, static_cast<DWORD>(timeout.count()));
    MutexLock lock(impl_->mutex);
    impl_->poll_locked();
    return impl_->exit_status;
}

int ChildProcess::wait() {
    WaitForSingleObject(impl_->process.h, INFINITE);
    MutexLock lock(impl_->mutex);
    impl_->poll_locked();
    return impl_->exit_status.value_or(-1);
}

void ChildProcess::kill() {
    MutexLock lock(impl_->mutex);
    impl_->poll_locked();
    if (!impl_->exit_status)
        TerminateProcess(impl_->process.h, 1);
}

void ChildProcess::kill_group() {
    MutexLock lock(impl_->mutex);
    TerminateJobObject(impl_->job.h, 1);
}

bool exists(Pid pid) {
    Handle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
    DWORD code = 0;
    return h.h && GetExitCodeProcess(h.h, &code) && code == STILL_ACTIVE;
}

void kill(Pid pid) {
    Handle h(OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid)));
    if (!h.h) {
        if (GetLastError() == ERROR_INVALID_PARAMETER) {
            throw NoSuchProcess(fmt::format("no process {}", pid));
        }
        throw ProcessError(
            fmt::format("[WinError {}] cannot open process {}", GetLastError(), pid));
    }
    if (!TerminateProcess(h.h, 1)) {
        throw ProcessError(
            fmt::format("[WinError {}] cannot kill process {}", GetLastError(), pid));
    }
}

std::vector<ProcessInfo> descendants(Pid pid) {
    Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (snapshot.h == INVALID_HANDLE_VALUE)
        throw ProcessError("CreateToolhelp32Snapshot failed");
    std::multimap<Pid, std::pair<Pid, std::string>> children;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL ok = Process32FirstW(snapshot.h, &entry); ok;
         ok = Process32NextW(snapshot.h, &entry)) {
        children.emplace(entry.th32ParentProcessID,
                         std::make_pair(Pid{entry.th32ProcessID}, narrow(entry.szExeFile)));
    }
    std::vector<ProcessInfo> out;
    std::vector<Pid> frontier{pid};
    for (size_t i = 0; i < frontier.size(); ++i) {
        auto [first, last] = children.equal_range(frontier[i]);
        for (auto it = first; it != last; ++it) {
            // Windows reuses ids: a "child" younger than a reused parent id is not ours, but a
            // cycle would loop forever, so each id is taken once.
            bool seen = false;
            for (const auto& p : out)
                seen = seen || p.pid == it->second.first;
            if (seen || it->second.first == pid)
                continue;
            out.push_back({it->second.first, it->second.second});
            frontier.push_back(it->second.first);
        }
    }
    return out;
}

}  // namespace orx::process
