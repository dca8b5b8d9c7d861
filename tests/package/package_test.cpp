// What the build installs and packages, checked from the outside: `cmake --install` into a fresh
// prefix, the .deb that CPack makes from this build tree, unpacked into a scratch root with
// `dpkg -x`, and the service files as systemd and a property-list reader take them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include <unistd.h>

#include "agent/engine/vexDriveStarter.hpp"
#include "agent/link/webSocketConnection.hpp"
#include "common/process/process.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Env = std::vector<std::pair<std::string, std::string>>;

struct Outcome {
    int status;
    std::string output;  // stdout and stderr, merged
};

Outcome run(const std::vector<std::string>& argv, const Env& env = {}) {
    auto child = orx::process::ChildProcess::spawn(argv, env);
    std::string output;
    while (auto line = child->read_line())
        output += *line + "\n";
    return {child->wait(), output};
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, separator);)
        parts.push_back(part);
    return parts;
}

const std::vector<std::string>& installed_programs() {
    static const auto programs = split(ORX_INSTALLED_PROGRAMS, ' ');
    return programs;
}

// The regular files below `root`, by path relative to it, with their permission bits.
std::map<std::string, fs::perms> files_below(const fs::path& root) {
    std::map<std::string, fs::perms> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), root).string()] =
                entry.status().permissions() & fs::perms::mask;
    }
    return files;
}

// Every file the installation lays out below its prefix, with its mode.
std::map<std::string, fs::perms> expected_layout() {
    const auto exec = static_cast<fs::perms>(0755);
    const auto data = static_cast<fs::perms>(0644);
    std::map<std::string, fs::perms> layout = {
        {"lib/systemd/user/orx-agent.service", data},
        {"share/orx-agent/launchd/com.vexlo.orx-agent.plist", data},
        {"share/doc/orx-agent/README.md", data},
        {"share/doc/orx-agent/copyright", data},
        {"share/doc/orx-agent/changelog.gz", data},
        {"share/doc/orx-agent/examples/agent.env", data},
    };
    for (const auto& program : installed_programs())
        layout["bin/" + program] = exec;
    return layout;
}

// The installation of this build tree into a fresh prefix.
struct InstalledTree : ::testing::Test {
    orx::test::TempDir prefix{"orx-install"};
    fs::path unit_file() const { return prefix / "lib/systemd/user/orx-agent.service"; }
    fs::path plist_file() const {
        return prefix / "share/orx-agent/launchd/com.vexlo.orx-agent.plist";
    }

    void SetUp() override {
        const auto installed =
            run({ORX_CMAKE_COMMAND, "--install", ORX_BINARY_DIR, "--prefix", prefix.path()});
        ASSERT_EQ(installed.status, 0) << installed.output;
    }
};

TEST_F(InstalledTree, HoldsTheProgramsTheirDocumentsAndTheServiceFilesAndNothingElse) {
    EXPECT_EQ(files_below(prefix.path()), expected_layout());
}

// A version bump needs its changelog entry: the package's version is the project's.
TEST_F(InstalledTree, ChangelogsLatestEntryIsTheProjectsVersion) {
    const auto changelog =
        run({"gzip", "-dc", (prefix / "share/doc/orx-agent/changelog.gz").string()});
    ASSERT_EQ(changelog.status, 0) << changelog.output;
    EXPECT_EQ(changelog.output.substr(0, changelog.output.find(';')),
              "orx-agent (" ORX_PROJECT_VERSION ") stable");
}

// A unit file's settings: "Section.Key" -> the values of its lines, in order.
std::map<std::string, std::vector<std::string>> read_unit(const fs::path& file) {
    std::ifstream in(file);
    std::map<std::string, std::vector<std::string>> settings;
    std::string section;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line[0] == '[') {
            section = line.substr(1, line.find(']') - 1);
            continue;
        }
        const auto equals = line.find('=');
        if (equals != std::string::npos)
            settings[section + "." + line.substr(0, equals)].push_back(line.substr(equals + 1));
    }
    return settings;
}

std::string only(const std::map<std::string, std::vector<std::string>>& unit,
                 const std::string& key) {
    const auto it = unit.find(key);
    if (it == unit.end() || it->second.size() != 1)
        return "<" + key + " not set exactly once>";
    return it->second.front();
}

int number(const std::map<std::string, std::vector<std::string>>& unit, const std::string& key) {
    const std::string text = only(unit, key);
    try {
        return std::stoi(text);
    } catch (const std::exception&) {
        ADD_FAILURE() << key << " is not a number: " << text;
        return -1;
    }
}

std::optional<fs::path> on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    for (const auto& folder : split(path ? path : "", ':')) {
        const fs::path candidate = fs::path(folder) / program;
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

TEST_F(InstalledTree, UserUnitPassesSystemdVerificationWithoutAComplaint) {
    const auto analyze = on_path("systemd-analyze");
    if (!analyze)
        GTEST_SKIP() << "systemd-analyze is not installed";
    // The user manager's checks want a runtime folder of their own; a container's session has none.
    orx::test::TempDir runtime("orx-runtime");
    fs::permissions(runtime.path(), fs::perms::owner_all);
    const auto verified = run({analyze->string(), "--user", "verify", unit_file().string()},
                              {{"XDG_RUNTIME_DIR", runtime.path().string()}});
    EXPECT_EQ(verified.status, 0) << verified.output;
    // Unknown keys and values that do not parse are only warned about.
    EXPECT_EQ(verified.output, "");
}

// The longest a stop by SIGTERM can take before the agent exits: a command under way ends within
// the relay's time-out, then "Quit" may take as long, then the engine is given its time to exit
// before it is killed, and the link its close frame.
std::chrono::seconds longest_graceful_stop() {
    const orx::agent::EngineTimings engine;
    const orx::agent::LinkTimings link;
    return std::chrono::ceil<std::chrono::seconds>(2 * engine.XMLRPC_TIMEOUT + engine.exit_wait +
                                                   link.close_timeout);
}

TEST_F(InstalledTree, UserUnitRunsTheInstalledAgentInTheDesktopSessionAndStopsItGracefully) {
    const auto unit = read_unit(unit_file());
    EXPECT_EQ(split(only(unit, "Service.ExecStart"), ' ').front(),
              (prefix / "bin/orx-agent").string());
    EXPECT_EQ(only(unit, "Service.EnvironmentFile"), "-%h/.config/orx-agent/agent.env");
    EXPECT_EQ(only(unit, "Install.WantedBy"), "graphical-session.target");
    EXPECT_EQ(only(unit, "Unit.PartOf"), "graphical-session.target");
    EXPECT_EQ(only(unit, "Service.Restart"), "on-failure");
    EXPECT_EQ(only(unit, "Service.RestartPreventExitStatus"), "2");
    // The limit can be reached: a burst of starts, RestartSec apart, fits in the interval.
    EXPECT_GT(number(unit, "Unit.StartLimitBurst"), 1);
    EXPECT_GE(number(unit, "Unit.StartLimitIntervalSec"),
              number(unit, "Unit.StartLimitBurst") * number(unit, "Service.RestartSec"));
    // SIGTERM to the agent alone: the engine is the agent's to close.
    EXPECT_EQ(only(unit, "Service.KillMode"), "mixed");
    EXPECT_EQ(only(unit, "Service.KillSignal"), "SIGTERM");
    EXPECT_GT(std::chrono::seconds(number(unit, "Service.TimeoutStopSec")),
              longest_graceful_stop());
    EXPECT_EQ(only(unit, "Service.StandardError"), "journal");
}

TEST_F(InstalledTree, LaunchAgentIsAPropertyListThatStartsTheInstalledAgentAtGuiLogin) {
    const auto parsed =
        run({"/usr/bin/python3", "-c",
             "import json, plistlib, sys\n"
             "with open(sys.argv[1], 'rb') as f: print(json.dumps(plistlib.load(f)))",
             plist_file().string()});
    ASSERT_EQ(parsed.status, 0) << parsed.output;
    const auto plist = nlohmann::json::parse(parsed.output);
    const auto unit = read_unit(unit_file());
    EXPECT_EQ(plist.at("Label"), "com.vexlo.orx-agent");
    EXPECT_EQ(plist.at("ProgramArguments"),
              nlohmann::json::array({(prefix / "bin/orx-agent").string()}));
    EXPECT_EQ(plist.at("LimitLoadToSessionType"), "Aqua");
    EXPECT_EQ(plist.at("RunAtLoad"), true);
    EXPECT_EQ(plist.at("KeepAlive"), nlohmann::json({{"SuccessfulExit", false}}));
    EXPECT_GT(plist.at("ThrottleInterval").get<int>(), 0);
    EXPECT_EQ(plist.at("ExitTimeOut").get<int>(), number(unit, "Service.TimeoutStopSec"));
}

// The .deb CPack makes from this build tree, in a folder of its own.
struct DebianPackage : ::testing::Test {
    orx::test::TempDir dir{"orx-deb"};
    fs::path deb;

    void SetUp() override {
        const std::string config = ORX_BINARY_DIR "/CPackConfig.cmake";
        const auto packed =
            run({ORX_CPACK_COMMAND, "-G", "DEB", "--config", config, "-B", dir.path()});
        ASSERT_EQ(packed.status, 0) << packed.output;
        // Named as Debian names it: package_version_architecture.deb.
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            if (entry.path().filename().string().rfind("orx-agent_" ORX_PROJECT_VERSION "_", 0) ==
                    0 &&
                entry.path().extension() == ".deb")
                deb = entry.path();
        }
        ASSERT_FALSE(deb.empty()) << packed.output;
    }
    std::string field(const std::string& name) const {
        const auto shown = run({"dpkg-deb", "--field", deb.string(), name});
        EXPECT_EQ(shown.status, 0) << shown.output;
        return shown.output.substr(0, shown.output.find('\n'));
    }
};

TEST_F(DebianPackage, UnpacksIntoAScratchRootWhereItsProgramsAnswerHelpAndVersion) {
    const fs::path root = dir / "root";
    const auto unpacked = run({"dpkg", "-x", deb.string(), root.string()});
    ASSERT_EQ(unpacked.status, 0) << unpacked.output;
    EXPECT_EQ(files_below(root / "usr"), expected_layout());
    EXPECT_EQ(
        split(only(read_unit(root / "usr/lib/systemd/user/orx-agent.service"), "Service.ExecStart"),
              ' ')
            .front(),
        "/usr/bin/orx-agent");

    const Env env = {{"HOME", dir.path().string()}};
    for (const auto& program : installed_programs()) {
        const std::string binary = (root / "usr/bin" / program).string();
        const auto help = run({binary, "--help"}, env);
        EXPECT_EQ(help.status, 0) << program << "\n" << help.output;
        EXPECT_EQ(help.output.rfind("usage: " + program, 0), 0u) << program << "\n" << help.output;
        if (program == "orx-doctor")
            continue;  // a diagnosis, which takes the agent's options; no version of its own
        const auto version = run({binary, "--version"}, env);
        EXPECT_EQ(version.status, 0) << program << "\n" << version.output;
        EXPECT_NE(version.output.find(ORX_PROJECT_VERSION), std::string::npos) << program << "\n"
                                                                               << version.output;
    }
}

TEST_F(DebianPackage, NamesItsLibrariesAsDependenciesAndRunsNoMaintainerScript) {
    EXPECT_EQ(field("Package"), "orx-agent");
    EXPECT_EQ(field("Version"), ORX_PROJECT_VERSION);
    // Found by dpkg-shlibdeps in the programs' dynamic links; only ca-certificates is named.
    const std::string depends = field("Depends");
    for (const char* package : {"ca-certificates", "libc6 (>= ", "libcurl4 ", "libssl3 "})
        EXPECT_NE(depends.find(package), std::string::npos) << package << " in " << depends;

    const fs::path control = dir / "control";
    const auto extracted = run({"dpkg-deb", "--control", deb.string(), control.string()});
    ASSERT_EQ(extracted.status, 0) << extracted.output;
    std::set<std::string> members;
    for (const auto& entry : fs::directory_iterator(control))
        members.insert(entry.path().filename().string());
    EXPECT_EQ(members, (std::set<std::string>{"control", "md5sums"}));
}

}  // namespace
