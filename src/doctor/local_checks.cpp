/*
 * Judges what the agent needs on this machine mostly by trying it: a file is created and removed
 * in the folders that must be writable, the engine's executable is examined, and a connection is
 * opened to the drive port. The folder checks share write_problem, which returns nothing on
 * success and otherwise the reason as text. Basic obstacles are tested before finer ones and the
 * first one found is returned, so that the hint fits what stands in the way.
 */
#include "doctor/local_checks.hpp"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

#include <fmt/format.h>

#include "common/logging.hpp"
#include "common/platform/platform.hpp"
#include "doctor/executable.hpp"

namespace orx::doctor {
namespace {

namespace fs = std::filesystem;

std::string shown(const fs::path& path) {
    return "\"" + logging::escape_controls(path.string()) + "\"";
}

// Counts in units of 1024: 1610612736 bytes read "1.5 GiB", and 104857600 read "100.0 MiB".
std::string size_text(std::uintmax_t bytes) {
    if (bytes >= (std::uintmax_t{1} << 30))
        return fmt::format("{:.1f} GiB", static_cast<double>(bytes) / (1 << 30));
    return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / (1 << 20));
}

// Creates and removes a file in the folder: the one sure test that this user may write there
// (permissions, access lists, a read-only mount). The error's text when it fails.
std::optional<std::string> write_problem(const fs::path& folder) {
    std::random_device random;
    // The random suffix makes it unlikely that the probe hits a file that is there already, which
    // opening would empty.
    const fs::path probe = folder / fmt::format(".orx-doctor-probe-{:08x}", random());
    // Cleared so that an older error is not reported as this one's; when the failed open sets
    // none, a general text is used.
    errno = 0;
    {
        std::ofstream out(probe, std::ios::binary);
        if (!out) {
            const int error = errno;
            return error ? std::generic_category().message(error) : "cannot create a file";
        }
    }
    // The inner block has closed the stream by now, which Windows requires before the file can be
    // removed. A failed removal does not change the verdict.
    std::error_code ignored;
    fs::remove(probe, ignored);
    return std::nullopt;
}

// The folder itself when it exists, else its nearest ancestor that does.
fs::path nearest_existing(const fs::path& folder) {
    std::error_code ec;
    // A relative path is made absolute first, so that it has ancestors to climb. With only
    // /var/log present, /var/log/a/b ends at /var/log; the climb stops at the root, whose parent
    // is itself.
    fs::path at = fs::absolute(folder, ec);
    while (!fs::exists(at, ec) && at.has_parent_path() && at.parent_path() != at)
        at = at.parent_path();
    return at;
}

CheckResult judge_log_folder(const fs::path& folder, const std::string& hint) {
    const fs::path existing = nearest_existing(folder);
    std::error_code ec;
    if (!fs::is_directory(existing, ec))
        return failed(shown(existing) + " is in the way of the log folder and is not a folder",
                      hint);
    if (auto problem = write_problem(existing))
        return failed(fmt::format("cannot write in {}: {}", shown(existing), *problem), hint);
    // They differ when the folder itself does not exist and an ancestor was tested in its place.
    if (fs::absolute(folder, ec) != existing) {
        return passed(fmt::format("{} will be created below {}, which is writable", shown(folder),
                                  shown(existing)));
    }
    return passed(shown(folder) + " is writable");
}

}  // namespace

CheckResult check_log_folder(DoctorContext& context) {
    const std::optional<std::string> log_file = context.env("AGENT_LOG_FILE");
    fs::path folder = log_file ? fs::path(*log_file).parent_path() : platform::user_log_dir();
    // A bare file name such as "agent.log" has no parent path and belongs to the working
    // directory.
    if (folder.empty())
        folder = fs::current_path();
    const std::string hint =
        "make the folder writable for this user, or set AGENT_LOG_FILE to a file in one that is";
    CheckResult result = judge_log_folder(folder, hint);
    std::error_code ec;
    // Tried only on an existing file, since opening would create a missing one; append mode leaves
    // its contents alone.
    if (result.verdict == Verdict::Pass && log_file && fs::exists(*log_file, ec)) {
        // The agent appends to a log file that is there already.
        std::ofstream append(*log_file, std::ios::app | std::ios::binary);
        if (!append)
            return failed("cannot append to the log file " + shown(*log_file), hint);
    }
    return result;
}

CheckResult check_engine_executable(DoctorContext& context) {
    const fs::path exec = context.settings.driveExec;
    const std::string hint =
        "install the engine there, or name its executable with -e or VEXDRIVE_EXEC";
    std::error_code ec;
    // Follows symbolic links, so a link to a regular file counts as one.
    const auto status = fs::status(exec, ec);
    if (!fs::exists(status))
        return failed(shown(exec) + " does not exist", hint);
    if (!fs::is_regular_file(status))
        return failed(shown(exec) + " is not a regular file", hint);
    if (!is_executable_file(exec)) {
        return failed(shown(exec) + " may not be executed by this user",
                      "give it execute permission (chmod +x), or name the engine's executable "
                      "with -e or VEXDRIVE_EXEC");
    }
    return passed(shown(exec) + " is an executable file");
}

CheckResult check_suite_root(DoctorContext& context) {
    const fs::path root = context.settings.suiteRootFolder;
    const std::string choose = "name another with --suite-root-folder or VEXDRIVE_SUITE_ROOT";
    if (root.empty()) {
        return warned("no suite root folder is set: the server is told an empty one",
                      "name the folder for suites with --suite-root-folder or VEXDRIVE_SUITE_ROOT");
    }
    std::error_code ec;
    const auto status = fs::status(root, ec);
    if (!fs::exists(status))
        return failed(shown(root) + " does not exist", "create it, or " + choose);
    if (!fs::is_directory(status))
        return failed(shown(root) + " is not a folder", choose);
    if (auto problem = write_problem(root)) {
        return failed(fmt::format("cannot write in {}: {}", shown(root), *problem),
                      "give this user write permission on it, or " + choose);
    }
    const auto space = fs::space(root, ec);
    // The folder has already proved writable, so not knowing its free space only warns.
    if (ec)
        return warned("cannot read the free space of " + shown(root) + ": " + ec.message(), choose);
    const std::string free_text = fmt::format("{} free", size_text(space.available));
    const std::string free_hint = "free space on its disk, or " + choose;
    // The lower limit is tested first. 80 MiB free fails and 500 MiB warns; the limits themselves
    // fall on the better side, so exactly 100 MiB warns and exactly 1 GiB passes.
    if (space.available < kSuiteRootFailBelow)
        return failed(shown(root) + " has only " + free_text, free_hint);
    if (space.available < kSuiteRootWarnBelow)
        return warned(shown(root) + " has only " + free_text, free_hint);
    return passed(shown(root) + " is writable, " + free_text);
}

CheckResult check_engine_port(DoctorContext& context) {
    if (context.settings.startqrt)
        return not_applicable("the agent starts the engine itself (no --no-start-qrt)");
    const std::string port = std::to_string(context.settings.port);
    try {
        // The address returned is not needed, as only an exception means failure.
        connect_tcp("127.0.0.1", port, context.timeout);
    } catch (const ProbeError& e) {
        return failed(
            fmt::format("nothing accepts connections on the engine's drive port 127.0.0.1:{} ({})",
                        port, e.what()),
            fmt::format("start the engine with its drive port on {}, give its port with -p or "
                        "VEXDRIVE_PORT, or leave out --no-start-qrt so that the agent starts it",
                        port));
    }
    return passed("the engine's drive port 127.0.0.1:" + port + " accepts connections");
}

}  // namespace orx::doctor
