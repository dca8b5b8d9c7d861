#include "common/process/process.hpp"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

namespace proc = orx::process;
using namespace std::chrono_literals;

std::vector<std::string> all_lines(proc::ChildProcess& child) {
    std::vector<std::string> lines;
    while (auto line = child.read_line())
        lines.push_back(*line);
    return lines;
}

TEST(LineSplitter, EndsLinesLikeATextReaderAndReplacesBadBytes) {
    struct Case {
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {{"a\nb\r\nc\rd"}, {"a", "b", "c", "d"}},
        {{"a\r", "\nb\n"}, {"a", "b"}},            // "\r\n" split between two reads
        {{"\n\n"}, {"", ""}},                      // empty lines are lines
        {{"caf\xc3", "\xa9\n"}, {"caf\xc3\xa9"}},  // a character split between two reads
        {{"x\xff\xfey\n"}, {"x\xef\xbf\xbd\xef\xbf\xbdy"}},
        {{"\xed\xa0\x80\n"}, {"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}},  // no surrogates
    };
    for (const auto& c : cases) {
        proc::LineSplitter s;
        std::vector<std::string> got;
        for (const auto& chunk : c.chunks) {
            s.feed(chunk);
            while (auto line = s.next())
                got.push_back(*line);
        }
        if (auto last = s.finish())
            got.push_back(*last);
        EXPECT_EQ(got, c.lines);
    }
}

TEST(ChildProcess, MergesOutputAddsEnvironmentAndReadsNothingFromStdin) {
    setenv("ORX_PROCESS_TEST_KEEP", "kept", 1);
    setenv("ORX_PROCESS_TEST_REPLACE", "old", 1);
    auto child = proc::ChildProcess::spawn(
        {"/bin/sh", "-c",
         "echo out; echo err >&2; printf 'bad\\377\\n'; echo \"$ORX_PROCESS_TEST_KEEP "
         "$ORX_PROCESS_TEST_REPLACE $ORX_PROCESS_TEST_NEW\"; cat; echo after-stdin; exit 3"},
        {{"ORX_PROCESS_TEST_REPLACE", "new"}, {"ORX_PROCESS_TEST_NEW", ""}});
    EXPECT_EQ(all_lines(*child), (std::vector<std::string>{"out", "err", "bad\xef\xbf\xbd",
                                                           "kept new ", "after-stdin"}));
    EXPECT_EQ(child->wait(), 3);
    EXPECT_FALSE(child->running());
}

TEST(ChildProcess, ProgramThatCannotStartIsASpawnError) {
    EXPECT_THROW(proc::ChildProcess::spawn({"/nonexistent/engine", "-driveport", "1"}, {}),
                 proc::SpawnError);
    EXPECT_THROW(proc::ChildProcess::spawn({ORX_FIXTURES_DIR}, {}), proc::SpawnError);
}

TEST(ChildProcess, WaitForReturnsNothingWhileRunningAndKillEndsIt) {
    auto child = proc::ChildProcess::spawn({"sleep", "30"}, {});
    EXPECT_FALSE(child->wait_for(30ms).has_value());
    EXPECT_TRUE(child->running());
    child->kill();
    EXPECT_EQ(child->wait(), 128 + SIGKILL);
    child->kill();  // once reaped, nothing
}

// A process that it left behind (no longer its descendant) holds the pipe open: the output ends
// all the same once the process itself has exited, with nothing that it wrote lost.
TEST(ChildProcess, OutputEndsWhenTheProcessExitsThoughAnOrphanHoldsThePipe) {
    auto child = proc::ChildProcess::spawn(
        {"/bin/sh", "-c", "sleep 60 & echo $!; for i in 1 2 3; do echo line$i; done"}, {});
    const auto lines = all_lines(*child);
    ASSERT_EQ(lines.size(), 4u);
    const proc::Pid orphan = std::stoll(lines[0]);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
              (std::vector<std::string>{"line1", "line2", "line3"}));
    EXPECT_EQ(child->wait(), 0);
    EXPECT_TRUE(proc::exists(orphan));
    ::kill(static_cast<pid_t>(orphan), SIGKILL);
}

TEST(ProcessTree, FindsAndKillsEveryDescendant) {
    // sh -> (sh -> sleep) and sh -> sleep: two levels of descendants.
    auto child = proc::ChildProcess::spawn(
        {"/bin/sh", "-c", "sh -c 'sleep 30 & wait' & sleep 30 & echo started; wait"}, {});
    ASSERT_EQ(child->read_line(), std::optional<std::string>("started"));
    // A forked shell carries the shell's name until it has started "sleep": wait for both names.
    std::vector<proc::ProcessInfo> found;
    auto sleeps = [&] {
        return std::count_if(found.begin(), found.end(),
                             [](const proc::ProcessInfo& p) { return p.name == "sleep"; });
    };
    for (int i = 0; i < 500 && (found.size() < 3 || sleeps() < 2); ++i) {
        if (i > 0)
            std::this_thread::sleep_for(10ms);
        found = proc::descendants(child->pid());
    }
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(sleeps(), 2);
    for (const auto& p : found) {
        EXPECT_TRUE(proc::exists(p.pid));
        proc::kill(p.pid);
    }
    EXPECT_TRUE(child->wait_for(10s).has_value());  // its children gone, the shell ends
    EXPECT_THROW(proc::kill(found.front().pid), proc::NoSuchProcess);
    EXPECT_TRUE(proc::descendants(child->pid()).empty());
}

}  // namespace

namespace {

// Gone from the process table: a zombie that nobody has reaped is still listed there.
bool reaped(orx::process::Pid pid) {
    return !std::filesystem::exists("/proc/" + std::to_string(pid));
}

TEST(ChildProcessLifetime, DestroyingItKillsARunningProcessAndReapsEveryProcess) {
    orx::process::Pid running = 0;
    {
        auto child = orx::process::ChildProcess::spawn({"sleep", "30"}, {});
        running = child->pid();
    }
    EXPECT_TRUE(reaped(running));

    orx::process::Pid exited = 0;
    {
        auto child = orx::process::ChildProcess::spawn({"true"}, {});
        exited = child->pid();
        while (child->read_line()) {
        }
        // Exited but never waited for: a zombie until its owner goes.
        for (int i = 0; i < 500; ++i) {
            std::ifstream stat("/proc/" + std::to_string(exited) + "/stat");
            std::string text;
            std::getline(stat, text);
            if (text.find(") Z ") != std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_FALSE(reaped(exited));
    }
    EXPECT_TRUE(reaped(exited));
}

}  // namespace
