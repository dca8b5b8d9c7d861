/*
 * Keeps one process-wide table of named loggers that share a single distributing sink, so a change
 * of destination or level also reaches loggers handed out earlier. get fills the table, while
 * setup_logging, redirect_to_sink and reset replace the sinks and the level under the registry's
 * mutex. Lines are laid out by formatters from make_formatter, whose custom flags supply thread
 * and level names. The rest names threads, escapes control characters, deletes old log files and
 * describes exceptions.
 */
#include "common/logging.hpp"

#include "common/async/mutex.hpp"
#include "common/platform/platform.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <typeinfo>

#include <fmt/chrono.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace orx::logging {
namespace {

std::string_view full_level_name(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace:
            // trace, spdlog's lowest level, stands in for NOTSET; level_from_name makes the same
            // match in the other direction.
            return "NOTSET";
        case spdlog::level::debug:
            return "DEBUG";
        case spdlog::level::info:
            return "INFO";
        case spdlog::level::warn:
            return "WARNING";
        case spdlog::level::err:
            return "ERROR";
        case spdlog::level::critical:
            return "CRITICAL";
        default:
            return "NOTSET";
    }
}

// %* : thread name padded or cut to 12 characters.
class ThreadNameFlag : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg&, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        // This is the name of the thread that formats, which is the one that logged because the
        // loggers made by get are synchronous.
        const std::string& name = thread_name();
        std::string_view cut(name.data(), std::min<size_t>(name.size(), 12));
        dest.append(cut.data(), cut.data() + cut.size());
        for (size_t i = cut.size(); i < 12; ++i)
            dest.push_back(' ');
    }
    // spdlog copies a pattern formatter by cloning its flags, so a clone must behave like its
    // source.
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<ThreadNameFlag>();
    }
};

// %& : level name padded or cut to 5 characters ("WARNI", "INFO ").
// %# : the full level name ("WARNING").
class LevelNameFlag : public spdlog::custom_flag_formatter {
  public:
    explicit LevelNameFlag(bool cut) : cut_(cut) {}
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        std::string_view name = full_level_name(msg.level);
        if (!cut_) {
            dest.append(name.data(), name.data() + name.size());
            return;
        }
        // substr stops at the end of a shorter name, and the loop then fills it up with blanks.
        std::string_view part = name.substr(0, 5);
        dest.append(part.data(), part.data() + part.size());
        for (size_t i = part.size(); i < 5; ++i)
            dest.push_back(' ');
    }
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<LevelNameFlag>(cut_);
    }

  private:
    bool cut_;
};

// The flags must be registered before set_pattern, which compiles the pattern with the flags known
// at that moment. '#' replaces spdlog's own flag for the source line.
std::unique_ptr<spdlog::formatter> make_formatter(const std::string& pattern) {
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    formatter->add_flag<ThreadNameFlag>('*');
    formatter->add_flag<LevelNameFlag>('&', true);
    formatter->add_flag<LevelNameFlag>('#', false);
    formatter->set_pattern(pattern);
    return formatter;
}

// %e is the milliseconds, %n the logger's name, %g the source path and %v the message.
constexpr const char* kLinePattern = "%Y-%m-%d %H:%M:%S,%e [%*][%&][%n] %g %v";
constexpr const char* kShortPattern = "%#:%n:%v";

// State shared by the functions below. Loggers keep the sinks pointer they were created with, so
// destinations are changed inside that object and not by replacing it.
struct Registry {
    Mutex mutex;
    // The sinks object is shared and thread-safe itself; the pointer is set once.
    std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks = make_default_sinks();
    // Kept here as well as in the loggers, so that one created later starts with the current
    // level.
    spdlog::level::level_enum level GUARDED_BY(mutex) = spdlog::level::warn;
    std::map<std::string, Logger, std::less<>> loggers GUARDED_BY(mutex);

    static std::shared_ptr<spdlog::sinks::dist_sink_mt> make_default_sinks() {
        auto dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
        auto console = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        console->set_formatter(make_formatter(kShortPattern));
        dist->add_sink(console);
        return dist;
    }

    // Updates both the stored level and the existing loggers; with only one of the two, old and
    // new loggers would filter differently.
    void apply_level(spdlog::level::level_enum new_level) REQUIRES(mutex) {
        level = new_level;
        for (auto& [name, logger] : loggers)
            logger->set_level(level);
    }
};

Registry& registry() {
    // Initialisation of a function's static runs once, even when several threads make the first
    // call together.
    static Registry* instance = new Registry();  // lives until exit, also for detached threads
    return *instance;
}

std::atomic<int> thread_counter{0};
// Empty until the thread is named or first asked for its name.
thread_local std::string current_thread_name;

}  // namespace

Logger get(const std::string& name) {
    Registry& reg = registry();
    // Held across lookup and insertion, so that two threads asking for a new name get the same
    // logger.
    MutexLock lock(reg.mutex);
    if (auto it = reg.loggers.find(name); it != reg.loggers.end())
        return it->second;
    auto logger = std::make_shared<spdlog::logger>(name, reg.sinks);
    logger->set_level(reg.level);
    // Flushes after every line, so that lines already logged are not left in a buffer if the
    // process dies.
    logger->flush_on(spdlog::level::trace);
    reg.loggers.emplace(name, logger);
    return logger;
}

std::optional<spdlog::level::level_enum> level_from_name(std::string_view name) {
    // Several names may share a level, so a name need not come back as given: WARN is printed as
    // WARNING.
    static const std::map<std::string_view, spdlog::level::level_enum> levels = {
        {"CRITICAL", spdlog::level::critical}, {"FATAL", spdlog::level::critical},
        {"ERROR", spdlog::level::err},         {"WARNING", spdlog::level::warn},
        {"WARN", spdlog::level::warn},         {"INFO", spdlog::level::info},
        {"DEBUG", spdlog::level::debug},       {"NOTSET", spdlog::level::trace},
    };
    if (auto it = levels.find(name); it != levels.end())
        return it->second;
    return std::nullopt;
}

std::unique_ptr<spdlog::formatter> make_short_formatter() {
    return make_formatter(kShortPattern);
}

bool keeps_line_breaks(const spdlog::logger& logger) {
    return logger.name() != "jirvane";
}

std::string escape_controls(std::string_view text, bool keep_line_breaks) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Unsigned, because bytes from 0x80 up could otherwise be negative and pass for control
        // characters below 0x20.
        const auto c = static_cast<unsigned char>(text[i]);
        // A CR is kept only directly before an LF. Alone it would send the cursor back over the
        // line already shown, so it is escaped even here.
        if (keep_line_breaks &&
            (c == '\n' || c == '\t' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))) {
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            // ESC, for example, becomes \x1b.
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        } else if (c == 0xc2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            const auto code = static_cast<unsigned char>(text[++i]);
            out += "\\u00";
            out += kHex[code >> 4];
            out += kHex[code & 0xf];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::unique_ptr<spdlog::formatter> make_line_formatter() {
    return make_formatter(kLinePattern);
}

void setup_logging(const std::string& level_name, const std::filesystem::path& log_file,
                   const LogFileLimits& limits) {
    // The level and the file are settled before the registry is touched, so a LoggingSetupError
    // leaves the previous sinks and level in force.
    auto level = level_from_name(level_name);
    if (!level)
        throw LoggingSetupError("Unknown level: '" + level_name + "'");

    std::shared_ptr<spdlog::sinks::rotating_file_sink_mt> file_sink;
    try {
        // A bare file name has no folder to create.
        if (log_file.has_parent_path())
            std::filesystem::create_directories(log_file.parent_path());
        // Opening a pipe for writing waits for a reader, and a device is no log: only a regular
        // file, or a new one, is opened.
        std::error_code ec;
        // A missing file is no error here and passes the test below. Links are followed, so a link
        // to a regular file is accepted.
        const auto status = std::filesystem::status(log_file, ec);
        if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
            throw LoggingSetupError("The log file " + log_file.string() + " is not a regular file");
        // Appended across starts: the size already there counts towards the limit.
        file_sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            log_file.string(), limits.max_bytes, limits.backups, false);
    } catch (const LoggingSetupError&) {
        throw;
    } catch (const std::exception& e) {
        // Failures of the file system and of spdlog reach the caller as one type.
        throw LoggingSetupError(e.what());
    }
    auto console = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    console->set_formatter(make_line_formatter());
    // Each sink owns its formatter, so a second one is built.
    file_sink->set_formatter(make_line_formatter());

    Registry& reg = registry();
    MutexLock lock(reg.mutex);
    // Replaces the whole list, the initial stderr sink included; otherwise warnings would appear
    // on stderr twice. Threads that are logging do not take the registry's mutex: the distributing
    // sink's own lock covers the exchange.
    reg.sinks->set_sinks({console, file_sink});
    reg.apply_level(*level);
}

void redirect_to_sink(spdlog::sink_ptr sink, spdlog::level::level_enum level) {
    // Overwrites any formatter the sink came with. The sink must not be null.
    sink->set_formatter(make_line_formatter());
    Registry& reg = registry();
    MutexLock lock(reg.mutex);
    reg.sinks->set_sinks({std::move(sink)});
    reg.apply_level(level);
}

// Loggers already handed out stay valid and registered; only their output and level change. Thread
// names and the thread counter are left alone.
void reset() {
    Registry& reg = registry();
    MutexLock lock(reg.mutex);
    auto console = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    console->set_formatter(make_formatter(kShortPattern));
    reg.sinks->set_sinks({console});
    reg.apply_level(spdlog::level::warn);
}

namespace {

bool all_digits(std::string_view text) {
    // Empty text is refused, so a name with nothing after the dot does not count as rotated.
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "log_YYYYmmdd_HHMMSS.txt" or its rotated form "log_YYYYmmdd_HHMMSS.N.txt".
bool is_own_log_name(std::string_view name) {
    constexpr std::string_view kPrefix = "log_";
    constexpr std::string_view kSuffix = ".txt";
    if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix))
        return false;
    // Prefix and suffix cannot overlap, as "log_" contains no dot, so the subtraction cannot go
    // below zero.
    name = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    // 15 is eight digits, "_" and six digits. The length is tested first because the later tests
    // index into the name. Only the shape counts: 99999999_999999 passes.
    if (name.size() < 15 || !all_digits(name.substr(0, 8)) || name[8] != '_' ||
        !all_digits(name.substr(9, 6)))
        return false;
    const std::string_view rest = name.substr(15);
    return rest.empty() || (rest.front() == '.' && all_digits(rest.substr(1)));
}

}  // namespace

std::vector<std::filesystem::path> remove_expired_logs(const std::filesystem::path& folder,
                                                       std::chrono::hours max_age,
                                                       std::filesystem::file_time_type now,
                                                       const std::filesystem::path& keep) {
    std::vector<std::filesystem::path> removed;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    // A folder that is missing or cannot be read gives an empty result, not an exception.
    if (ec)
        return removed;
    std::error_code same_ec;
    for (const auto& entry : it) {
        std::error_code entry_ec;
        // The name is tested first, so foreign files are not examined further. keep is compared as
        // a file and not as text, so another spelling of its path protects it too.
        if (!is_own_log_name(entry.path().filename().string()) ||
            !entry.is_regular_file(entry_ec) ||
            (!keep.empty() && std::filesystem::equivalent(entry.path(), keep, same_ec)))
            continue;
        const auto written = entry.last_write_time(entry_ec);
        // The error must be tested as well, since a failed query returns the earliest possible
        // time and the file would look expired. With a limit of 24 hours, a file exactly 24 hours
        // old stays.
        if (entry_ec || now - written <= max_age)
            continue;
        // False when the file was already gone or could not be deleted, so the result lists only
        // files removed by this call.
        if (std::filesystem::remove(entry.path(), entry_ec))
            removed.push_back(entry.path());
    }
    return removed;
}

std::filesystem::path default_log_file(std::chrono::system_clock::time_point start) {
    const std::tm local = fmt::localtime(std::chrono::system_clock::to_time_t(start));
    // This format and is_own_log_name must change together, or old logs would no longer be
    // recognised. Names differ only by the second.
    return platform::user_log_dir() / fmt::format("log_{:%Y%m%d_%H%M%S}.txt", local);
}

void set_thread_name(std::string name) {
    // Affects the calling thread alone. An empty name makes thread_name choose a default again.
    current_thread_name = std::move(name);
}

const std::string& thread_name() {
    // Chosen on first use and then kept. An unnamed thread other than the main one takes a number
    // from the same counter as named threads. The reference is to thread-local storage and must
    // not outlive the thread.
    if (current_thread_name.empty()) {
        current_thread_name = platform::is_main_thread() ? "MainThread" : next_thread_name();
    }
    return current_thread_name;
}

std::string next_thread_name() {
    // The atomic increment gives concurrent callers different numbers, starting at 1.
    return "Thread-" + std::to_string(++thread_counter);
}

std::string exception_kind(const std::exception& e) {
    // Through the reference, typeid yields the type actually thrown, not std::exception.
    const char* mangled = typeid(e).name();
    int status = 0;
    // __cxa_demangle allocates its result with malloc, hence the deleter std::free.
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    // Falls back to the mangled name when demangling fails. The text is copied into the returned
    // string before the buffer is freed.
    return status == 0 && demangled ? demangled.get() : mangled;
}

std::string exception_short_kind(const std::exception& e) {
    std::string kind = exception_kind(e);
    // "orx::url::UrlError" becomes "UrlError"; a name without "::" stays whole.
    if (const size_t pos = kind.rfind("::"); pos != std::string::npos)
        kind.erase(0, pos + 2);
    return kind;
}

std::string describe_exception(const std::exception& e) {
    return exception_kind(e) + ": " + e.what();
}

std::string describe_current_exception() {
    try {
        // Rethrows the exception being handled to learn its type, so this may be called only while
        // one is being handled: otherwise the bare throw ends the process.
        throw;
    } catch (const std::exception& e) {
        return describe_exception(e);
    } catch (...) {
        return "unknown failure";
    }
}

}  // namespace orx::logging
