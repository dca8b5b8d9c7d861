/*
 * Drives the logging macros and reads back what was written, from a string stream, from captured
 * stderr or from files in a temporary folder. The log target is shared by the whole process, so
 * tests that set one take it away again with reset, either directly or through the destructor of
 * CapturedLog. The file tests call reset before they read the files. Further tests cover the
 * helpers for level names, expired files, the default file name and exception texts.
 */
#include "common/logging.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sys/stat.h>

#include "temp_dir.hpp"

namespace {

namespace logging = orx::logging;

// Sends log output to a string stream for as long as the object lives. The sink keeps a reference
// to the stream, and a destructor's body runs before the members are destroyed, so reset is called
// while the stream still exists.
struct CapturedLog {
    std::ostringstream out;
    explicit CapturedLog(spdlog::level::level_enum level = spdlog::level::debug) {
        logging::redirect_to_sink(std::make_shared<spdlog::sinks::ostream_sink_mt>(out), level);
    }
    ~CapturedLog() { logging::reset(); }
};

TEST(Logging, LinesHaveTheAgentsFormat) {
    CapturedLog log;
    logging::set_thread_name("MainThread");
    LOG_INFO(logging::root(), "hello {}", 42);
    // Thread names fill 12 columns and level names five, hence the blanks after MainThread and
    // INFO. regex_match has to cover the whole output, so an extra line or a missing line feed at
    // the end fails too.
    const std::regex line(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[MainThread  \]\[INFO \]\[root\] )"
        R"(\S*logging_test\.cpp hello 42\n$)");
    EXPECT_TRUE(std::regex_match(log.out.str(), line)) << log.out.str();
}

TEST(Logging, ControlCharactersInArgumentsAreEscaped) {
    struct Case {
        std::string argument;
        std::string shown;
    };
    const Case cases[] = {
        {"plain name", "plain name"},
        {"a\nb", "a\\nb"},
        {"x\r2026-01-01 00:00:00,000 [MainThread  ][INFO ][root] forged",
         "x\\r2026-01-01 00:00:00,000 [MainThread  ][INFO ][root] forged"},
        {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
        {"\x1b[2J", "\\x1b[2J"},
        {"tab\there", "tab\\there"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"del\x7f", "del\\x7f"},
        {"csi\xc2\x9b"
         "2J",
         "csi\\u009b2J"},
        {"caf\xc3\xa9 \xe2\x80\x94 C:\\dir", "caf\xc3\xa9 \xe2\x80\x94 C:\\dir"},
    };
    // The asset client's lines name what the asset service chose: everything is escaped.
    for (const Case& c : cases) {
        EXPECT_EQ(logging::escape_controls(c.argument), c.shown);
        CapturedLog log;
        LOG_INFO(logging::get("jirvane"), "asset {} done", c.argument);
        // Copied before the second CapturedLog below takes over the output. Both live to the end
        // of the pass, so reset then runs twice in a row.
        const std::string text = log.out.str();
        // The single line feed is the one that ends the record; an unescaped one in the argument
        // would make it two.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        EXPECT_NE(text.find(" asset " + c.shown + " done\n"), std::string::npos) << text;
        // The same for a C string and a string_view argument.
        CapturedLog again;
        LOG_WARNING(logging::get("jirvane"), "{}|{}", c.argument.c_str(),
                    std::string_view(c.argument));
        // A C string ends at its first NUL, so that case logs "nul" on the left and "nul\x00end"
        // on the right. The left side is therefore worked out from c_str() and not taken from
        // c.shown.
        const std::string c_string_shown = logging::escape_controls(c.argument.c_str());
        EXPECT_NE(again.out.str().find(c_string_shown + "|" + c.shown + "\n"), std::string::npos)
            << again.out.str();
    }
    // Other lines may carry dumps that span lines: line feeds (also after CR) and tabs stay,
    // the rest is escaped.
    CapturedLog log;
    // The CR before a line feed stays, but the lone CR before X is shown as \r. ESC, BEL and DEL
    // are shown as \x1b, \x07 and \x7f.
    LOG_DEBUG(logging::root(), "Received:\n{}", "<a>\r\n\t<b/>\n</a>\x1b]0;t\x07\rX\x7f");
    EXPECT_NE(log.out.str().find("Received:\n<a>\r\n\t<b/>\n</a>\\x1b]0;t\\x07\\rX\\x7f\n"),
              std::string::npos)
        << log.out.str();
}

TEST(Logging, TheFormatsOwnLineBreaksStayAndNumbersKeepTheirSpecs) {
    CapturedLog log;
    const std::runtime_error failure("refused\n\x1b[31mred");
    // The record spans two lines: the line feed between the message and the exception is the
    // logger's own, while those inside the argument and inside what() are escaped.
    LOG_EXCEPTION_AT(logging::get("jirvane"), spdlog::level::err, failure, "Saving {} failed",
                     "a\nb");
    // Numbers must reach the formatter as numbers: turned into text first, 255 could not be
    // printed with {:x}.
    LOG_INFO(logging::root(), "{:>4}|{:x}|{:.1f}", 7, 255, 1.26);
    const std::string text = log.out.str();
    EXPECT_NE(text.find(" Saving a\\nb failed\nstd::runtime_error: refused\\n\\x1b[31mred\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("   7|ff|1.3\n"), std::string::npos) << text;
}

// The limits are 12 characters for the thread name and five for the level, so WARNING is cut to
// WARNI and Thread-3 gets four blanks. The logger name is neither padded nor cut.
TEST(Logging, ThreadNamesAndLevelNamesArePaddedOrCut) {
    CapturedLog log;
    // Each thread names itself and is joined at once, so the records come in a fixed order and the
    // stream is read only after both threads have ended.
    std::thread([] {
        logging::set_thread_name("a-very-long-thread-name");
        LOG_WARNING(logging::get("qrt"), "w");
        LOG_CRITICAL(logging::get("jirvane"), "c");
    }).join();
    std::thread([] {
        logging::set_thread_name("Thread-3");
        LOG_ERROR(logging::root(), "e");
        LOG_DEBUG(logging::root(), "d");
    }).join();
    const std::string text = log.out.str();
    EXPECT_NE(text.find("[a-very-long-][WARNI][qrt] "), std::string::npos) << text;
    EXPECT_NE(text.find("[a-very-long-][CRITI][jirvane] "), std::string::npos) << text;
    EXPECT_NE(text.find("[Thread-3    ][ERROR][root] "), std::string::npos) << text;
    EXPECT_NE(text.find("[Thread-3    ][DEBUG][root] "), std::string::npos) << text;
}

TEST(Logging, RecordsBelowTheLevelAreDropped) {
    CapturedLog log(spdlog::level::info);
    LOG_DEBUG(logging::root(), "hidden");
    LOG_INFO(logging::get("qrt"), "shown");
    EXPECT_EQ(log.out.str().find("hidden"), std::string::npos);
    EXPECT_NE(log.out.str().find("shown"), std::string::npos);
}

// Names are case-sensitive and numbers are not accepted. Two pairs share a level, CRITICAL with
// FATAL and WARNING with WARN, and NOTSET maps to trace, the lowest level.
TEST(Logging, AcceptsExactlyTheListedLevelNames) {
    const std::pair<const char*, spdlog::level::level_enum> known[] = {
        {"CRITICAL", spdlog::level::critical}, {"FATAL", spdlog::level::critical},
        {"ERROR", spdlog::level::err},         {"WARNING", spdlog::level::warn},
        {"WARN", spdlog::level::warn},         {"INFO", spdlog::level::info},
        {"DEBUG", spdlog::level::debug},       {"NOTSET", spdlog::level::trace},
    };
    for (const auto& [name, level] : known)
        EXPECT_EQ(logging::level_from_name(name), level);
    for (const char* bad : {"debug", "Info", "", "TRACE", "10"}) {
        EXPECT_FALSE(logging::level_from_name(bad)) << bad;
    }
}

TEST(Logging, BeforeSetUpWarningsGoToStderrInTheShortForm) {
    // Drops any target left by an earlier test in the same process, so that the state before
    // set-up is the one being checked.
    logging::reset();
    testing::internal::CaptureStderr();
    LOG_WARNING(logging::root(), "Setting [x] was passed twice");
    LOG_INFO(logging::root(), "not shown before set-up");
    // Comparing the whole text also shows that the INFO record was dropped and that this form has
    // no time stamp.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "WARNING:root:Setting [x] was passed twice\n");
}

TEST(Logging, SetUpCreatesTheFolderAndAppendsToAnExistingFile) {
    orx::test::TempDir temp("orx-log");
    const auto dir = temp / "nested";
    const auto file = dir / "log_20240131_154501.txt";
    // The captured text is not looked at, but GetCapturedStderr must still be called because it
    // ends the capture.
    testing::internal::CaptureStderr();
    logging::setup_logging("INFO", file);
    LOG_INFO(logging::root(), "first caf\xc3\xa9");
    // Acts as a second start on the same file: the first line must survive, so the file may not be
    // truncated.
    logging::setup_logging("INFO", file);
    LOG_INFO(logging::root(), "second");
    testing::internal::GetCapturedStderr();
    logging::reset();
    std::ifstream in(file);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_NE(content.str().find("first caf\xc3\xa9\n"), std::string::npos);
    EXPECT_NE(content.str().find("second\n"), std::string::npos);
    // Set-up follows the same case-sensitive level names, but reports a bad one by throwing.
    EXPECT_THROW(logging::setup_logging("debug", file), logging::LoggingSetupError);
    // A pipe would block the start for good; a folder or a device is no log file either.
    const auto fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // All three paths exist already, so the refusal has to come from the kind of file.
    for (const auto& bad : {fifo, dir, std::filesystem::path("/dev/null")})
        EXPECT_THROW(logging::setup_logging("INFO", bad), logging::LoggingSetupError) << bad;
}

// Returns an empty string if the file cannot be opened, so a missing file shows up as a failed
// comparison in the caller.
std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// The numbers of the "line N" messages of a log file, in order; every line must be whole.
std::vector<int> line_numbers(const std::filesystem::path& path) {
    const std::string text = file_text(path);
    // The ASSERT macros return without a value and cannot be used in a function that returns one,
    // hence EXPECT here and below.
    EXPECT_TRUE(text.empty() || text.back() == '\n') << path;
    // Static because compiling a regex is costly and this runs for several files. Group 1 is the
    // number; getline has already removed the line feed.
    static const std::regex whole_line(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[MainThread  \]\[INFO \]\[root\] \S+ line (\d+) x+)");
    std::vector<int> numbers;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        EXPECT_TRUE(std::regex_match(line, match, whole_line)) << path << ": " << line;
        // A line that did not match has been reported above. Its group would be empty and make
        // stoi throw, so it is skipped.
        if (!match.empty())
            numbers.push_back(std::stoi(match[1]));
    }
    return numbers;
}

TEST(Logging, TheFileRotatesAtTheCapWithWholeLinesAndKeepsTheNumberOfBackups) {
    orx::test::TempDir temp("orx-log");
    const auto file = temp / "agent.log";
    testing::internal::CaptureStderr();
    logging::setup_logging("INFO", file, {.max_bytes = 1000, .backups = 2});
    // The run of x grows from 1 to 40 and starts again, so line lengths vary and the files do not
    // all break at the same fill. The 200 lines far exceed the three files of 1000 bytes, so the
    // oldest are lost by design.
    for (int n = 0; n < 200; ++n)
        LOG_INFO(logging::root(), "line {} {}", n, std::string(size_t(n % 40 + 1), 'x'));
    testing::internal::GetCapturedStderr();
    logging::reset();

    // The number goes before the extension: agent.1.log, agent.2.log; no third one.
    const std::filesystem::path kept[] = {temp / "agent.2.log", temp / "agent.1.log", file};
    EXPECT_FALSE(std::filesystem::exists(temp / "agent.3.log"));
    std::vector<int> numbers;
    for (const auto& path : kept) {
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
        EXPECT_LE(std::filesystem::file_size(path), 1000u) << path;
        if (path != file) {  // none rotated early: the next line would not have fitted
            // 120 stands for the longest line expected. A longer message or source path would need
            // a wider margin, because a file can rotate with almost one line's length still free.
            EXPECT_GT(std::filesystem::file_size(path), 1000u - 120u) << path;
        }
        const auto in_file = line_numbers(path);
        numbers.insert(numbers.end(), in_file.begin(), in_file.end());
    }
    // The last lines, in order, none lost between the files.
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(numbers.back(), 199);
    for (size_t i = 1; i < numbers.size(); ++i)
        EXPECT_EQ(numbers[i], numbers[i - 1] + 1) << i;
}

TEST(Logging, AFileFromAnEarlierStartCountsTowardsTheCap) {
    orx::test::TempDir temp("orx-log");
    const auto file = temp / "log_20240131_154501.txt";
    // This is 14 + 900 + 1 = 915 bytes. The next record has 150 x's alone, which makes more than
    // 1065, so the file must rotate before that record is written. If the count began at zero,
    // both would end up in one file.
    const std::string earlier = "earlier start\n" + std::string(900, 'e') + "\n";
    std::ofstream(file, std::ios::binary) << earlier;
    testing::internal::CaptureStderr();
    logging::setup_logging("INFO", file, {.max_bytes = 1000, .backups = 5});
    LOG_INFO(logging::root(), "line 1 {}", std::string(150, 'x'));
    testing::internal::GetCapturedStderr();
    logging::reset();
    EXPECT_EQ(file_text(temp / "log_20240131_154501.1.txt"), earlier);
    EXPECT_EQ(line_numbers(file), std::vector<int>{1});
}

TEST(Logging, ExpiredLogsAreRemovedByTheirLastWriteTimeAndNothingElse) {
    orx::test::TempDir temp("orx-log");
    const auto now = std::filesystem::file_time_type::clock::now();
    using std::chrono::hours;
    // The names carry nearly the same time stamp while the ages differ, so a decision based on the
    // name's date would fail. With a limit of 720 hours, 744 is removed and 719 is kept. Rows of
    // 400 days are kept because of their name, or because the file is the one in use.
    struct Case {
        const char* name;
        hours age;
        bool removed;
    };
    const Case cases[] = {
        {"log_20240131_154501.txt", hours(24 * 31), true},
        {"log_20240131_154502.3.txt", hours(24 * 31), true},
        {"log_20240131_154503.txt", hours(24 * 29), false},
        {"log_20240131_154504.txt", hours(24 * 30 - 1), false},
        {"agent.log", hours(24 * 400), false},  // not a name the agent gives
        {"log_2024013_154505.txt", hours(24 * 400), false},
        {"log_20240131_154506.txt.bak", hours(24 * 400), false},
        {"log_20240131_154507.x.txt", hours(24 * 400), false},
        {"log_20240131_154508.txt", hours(24 * 400), false},  // the file of this start
    };
    for (const Case& c : cases) {
        // The temporary stream is closed at the end of this statement, before the time is set; a
        // later write would make the file new again.
        std::ofstream(temp / c.name) << "x\n";
        std::filesystem::last_write_time(temp / c.name, now - c.age);
    }
    // A folder with a fitting name and age has to stay as well.
    std::filesystem::create_directory(temp / "log_20240131_154509.txt");
    std::filesystem::last_write_time(temp / "log_20240131_154509.txt", now - hours(24 * 400));

    const auto removed = logging::remove_expired_logs(temp.path(), hours(24 * 30), now,
                                                      temp / "log_20240131_154508.txt");
    EXPECT_EQ(removed.size(), 2u);
    for (const Case& c : cases)
        EXPECT_EQ(std::filesystem::exists(temp / c.name), !c.removed) << c.name;
    EXPECT_TRUE(std::filesystem::is_directory(temp / "log_20240131_154509.txt"));
    // A folder that does not exist gives an empty list and no exception.
    EXPECT_TRUE(logging::remove_expired_logs(temp / "missing", hours(1), now).empty());
}

TEST(Logging, DefaultLogFileIsNamedAfterTheLocalStartTime) {
    std::tm tm{};
    tm.tm_year = 2024 - 1900;
    tm.tm_mon = 0;
    tm.tm_mday = 31;
    tm.tm_hour = 15;
    tm.tm_min = 45;
    tm.tm_sec = 1;
    // Lets mktime work out whether daylight saving time applies; a wrong flag could shift the hour
    // in the expected name. The start time is built from local time, so the test holds in any time
    // zone.
    tm.tm_isdst = -1;
    const auto start = std::chrono::system_clock::from_time_t(std::mktime(&tm));
    const auto path = logging::default_log_file(start);
    EXPECT_EQ(path.filename(), "log_20240131_154501.txt");
    EXPECT_EQ(path.parent_path().filename(), "log");
}

TEST(Logging, FailuresAreDescribedByKindAndMessage) {
    // The same form makes up the second line of a LOG_EXCEPTION_AT record.
    EXPECT_EQ(logging::describe_exception(std::invalid_argument("bad")),
              "std::invalid_argument: bad");
}

}  // namespace
