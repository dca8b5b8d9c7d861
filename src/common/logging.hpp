// The process log: named loggers that all write to the same sinks, in the agent's line format.
// Before setup_logging runs, warnings and above go to stderr as "LEVEL:name:message".
// Thread-safe: loggers may be fetched and used from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

namespace orx::logging {

using Logger = std::shared_ptr<spdlog::logger>;

// The logger of the given name ("root" for the agent itself, "qrt" for the engine's output,
// "jirvane" for the asset client). Created on first use with the current level and sinks.
Logger get(const std::string& name);
inline Logger root() {
    return get("root");
}

struct LoggingSetupError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Level names as the agent accepts them: CRITICAL, FATAL, ERROR, WARNING, WARN, INFO, DEBUG,
// NOTSET (exact, upper case). Anything else gives nothing.
std::optional<spdlog::level::level_enum> level_from_name(std::string_view name);

// The bounds of the log file. A line that would take the file past `max_bytes` starts a new one:
// the file becomes name.1 (spdlog's form puts the number before the extension: log_X.1.txt), an
// earlier name.1 becomes name.2, and so on; `backups` such files are kept, older ones removed.
// Lines are never split: a line goes whole into one file.
struct LogFileLimits {
    std::size_t max_bytes = std::size_t{50} << 20;
    std::size_t backups = 5;
};

// Attaches the console (stderr) and the UTF-8 log file (appended, rotated at the limits) to
// every logger, with the agent's line format, and sets the level. Creates the file's folder.
// Throws LoggingSetupError.
void setup_logging(const std::string& level_name, const std::filesystem::path& log_file,
                   const LogFileLimits& limits = {});

// Removes the agent's own log files in `folder` (the names default_log_file gives and their
// rotated forms, "log_YYYYmmdd_HHMMSS[.N].txt") last written more than `max_age` before `now`.
// Other files, folders and `keep` stay; a file that cannot be removed is left. Returns the files
// removed.
std::vector<std::filesystem::path> remove_expired_logs(const std::filesystem::path& folder,
                                                       std::chrono::hours max_age,
                                                       std::filesystem::file_time_type now,
                                                       const std::filesystem::path& keep = {});

// Sends every logger's output to the given sink only (tests read log lines this way), with the
// agent's line format, at the given level.
void redirect_to_sink(spdlog::sink_ptr sink, spdlog::level::level_enum level);

// Restores the state before set-up: warnings and above to stderr in the short form.
void reset();

// The default log file: "log_YYYYmmdd_HHMMSS.txt" (local time) in the per-user log folder.
std::filesystem::path default_log_file(std::chrono::system_clock::time_point start);

// The agent's line format, as an spdlog formatter.
std::unique_ptr<spdlog::formatter> make_line_formatter();

// Thread names as they appear in log lines. The process's main thread is "MainThread";
// threads the agent starts take next_thread_name() ("Thread-1", "Thread-2", ...).
void set_thread_name(std::string name);
const std::string& thread_name();
std::string next_thread_name();

// The text with every control character shown as an escape, so that text from outside (names,
// paths, answers of a service) can neither end a log line or a line of a tool's output nor send
// the terminal a command: LF as \n, CR as \r, TAB as \t, other C0 characters and DEL as \xHH,
// C1 characters (U+0080 to U+009F) as \u00HH. Everything else, backslashes and invalid UTF-8
// bytes included, stays as it is. With `keep_line_breaks`, LF and CR LF stay as they are (and
// TAB too): text that spans lines on purpose.
std::string escape_controls(std::string_view text, bool keep_line_breaks = false);

// Whether the text arguments of a logger's lines keep their line breaks. The asset client's
// ("jirvane") lines name assets, versions and paths that the asset service chose: everything is
// escaped there. Elsewhere arguments may be dumps of messages that span lines (the engine's
// XML-RPC, the server's JSON): their line breaks stay, the other control characters do not.
bool keeps_line_breaks(const spdlog::logger& logger);

// The short form of a line ("WARNING:jirvane:message"), as an spdlog formatter: warnings of a
// command-line tool.
std::unique_ptr<spdlog::formatter> make_short_formatter();

namespace detail {

// A text argument of a log line with its control characters escaped; anything else as it is.
template <class T>
decltype(auto) escaped_argument(bool keep_line_breaks, T&& value) {
    using Plain = std::remove_cvref_t<T>;
    using Decayed = std::decay_t<T>;
    if constexpr (std::is_same_v<Plain, std::string> || std::is_same_v<Plain, std::string_view> ||
                  std::is_same_v<Decayed, const char*> || std::is_same_v<Decayed, char*>)
        return escape_controls(std::string_view(value), keep_line_breaks);
    else
        return std::forward<T>(value);
}

// A log line whose format text (the developer's, line breaks included) is kept and whose text
// arguments are escaped.
template <class LoggerPtr, class... Args>
void log_at(const LoggerPtr& logger, spdlog::source_loc where, spdlog::level::level_enum level,
            fmt::format_string<Args...> format, Args&&... args) {
    if (!logger->should_log(level))
        return;
    [[maybe_unused]] const bool keep = keeps_line_breaks(*logger);
    logger->log(where, level, fmt::runtime(fmt::string_view(format)),
                escaped_argument(keep, std::forward<Args>(args))...);
}

}  // namespace detail

// The text logged after a message that comes with a failure: the failure's kind and message.
std::string describe_exception(const std::exception& e);
std::string describe_current_exception();
// The demangled type name of the failure ("std::runtime_error", "orx::SomeException").
std::string exception_kind(const std::exception& e);
// The same without namespaces, as users see it ("SomeException").
std::string exception_short_kind(const std::exception& e);

}  // namespace orx::logging

// Text arguments are escaped (see escape_controls); the format text is written as it is.
#define ORX_LOG_AT(logger, level, ...) \
    ::orx::logging::detail::log_at(    \
        logger, spdlog::source_loc{__FILE__, __LINE__, SPDLOG_FUNCTION}, level, __VA_ARGS__)
#define LOG_DEBUG(logger, ...) ORX_LOG_AT(logger, spdlog::level::debug, __VA_ARGS__)
#define LOG_INFO(logger, ...) ORX_LOG_AT(logger, spdlog::level::info, __VA_ARGS__)
#define LOG_WARNING(logger, ...) ORX_LOG_AT(logger, spdlog::level::warn, __VA_ARGS__)
#define LOG_ERROR(logger, ...) ORX_LOG_AT(logger, spdlog::level::err, __VA_ARGS__)
#define LOG_CRITICAL(logger, ...) ORX_LOG_AT(logger, spdlog::level::critical, __VA_ARGS__)
// A message followed, on the next line, by the failure that came with it (its kind and text).
#define LOG_EXCEPTION_AT(logger, level, exc, ...)                 \
    ORX_LOG_AT(logger, level, "{}\n{}", fmt::format(__VA_ARGS__), \
               ::orx::logging::describe_exception(exc))
