// File actions of the real agent binary over a real link to the stand-in server: paths that the
// file system would cut short, and files that their owner may not write.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "agent_process_support.hpp"
#include "temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using orx::standin::Frame;
using orx::standin::Json;
using orx::standin::StandinServer;
using orx::test::AgentProcess;

std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The agent binary on a plain link, the engine left alone; `launcher` runs it as another user.
struct AgentWithFiles {
    orx::test::PlainStandin standin;
    StandinServer& server = standin.server;
    std::unique_ptr<AgentProcess> agent;
    int next_ident = 0;

    AgentWithFiles(const std::filesystem::path& folder,
                   const std::vector<std::string>& launcher = {},
                   std::vector<std::pair<std::string, std::string>> env = {}) {
        auto args = standin.agent_args("files");
        args.insert(args.end(),
                    {"-e", "/bin/sh", "--no-start-qrt", "--suite-root-folder", folder.string()});
        env.emplace_back("AGENT_LOG_FILE", (folder / "agent.log").string());
        env.emplace_back("ORX_COMPATIBILITY_MODE", "1");
        agent = std::make_unique<AgentProcess>(args, env, launcher);
    }

    // The "msg" of the reply; null when no reply came. The identifier goes first, as a large
    // message needs it to be answered.
    Json request(const std::string& action, Json arg) {
        const int ident = ++next_ident;
        server.send(Json{{"vexDriveMsgIdent", ident}, {"action", action}, {"arg", std::move(arg)}});
        auto reply = server.wait_for_frame(
            [ident](const Frame& f) {
                Json j = f.json();
                return j.is_object() && j.value("vexDriveMsgIdent", Json()) == ident;
            },
            20s);
        return reply ? reply->json().value("msg", Json()) : Json();
    }

    ~AgentWithFiles() {
        server.send(std::string(R"({"error": "test over"})"));
        agent->wait_for(20s);
    }
};

TEST(AgentFileActions, APathWithANulCharacterIsRefusedAndTouchesNothing) {
    orx::test::TempDir dir("orx-nul");
    std::ofstream(dir / "important.txt") << "keep me";
    std::ofstream(dir / "hostname") << "secret-host";
    AgentWithFiles files(dir.path());
    ASSERT_TRUE(files.standin.registered()) << files.agent->output();

    // The same file without the NUL is there to be read: the refusals below are the NUL's.
    Json r = files.request("readFile", {{"path", (dir / "hostname").string()}});
    EXPECT_EQ(r["result"], "success") << r.dump();
    EXPECT_EQ(r["contents"], "secret-host");

    const std::string nul(1, '\0');
    struct Case {
        std::string action;
        Json arg;
    };
    const Case cases[] = {
        {"delFile", {{"path", (dir / "important.txt").string() + nul + ".bak"}}},
        {"readFile", {{"path", (dir / "hostname").string() + nul + ".script"}}},
        {"saveFile", {{"path", (dir / "nul").string() + nul + "name.txt"}, {"content", "x"}}},
    };
    for (const auto& c : cases) {
        r = files.request(c.action, c.arg);
        EXPECT_EQ(r["result"], "error") << c.action << ": " << r.dump();
        EXPECT_FALSE(r.contains("contents")) << c.action;
    }
    EXPECT_EQ(contents(dir / "important.txt"), "keep me");
    EXPECT_FALSE(std::filesystem::exists(dir / "nul"));
    EXPECT_EQ(files.server.connections(), 1);
}

// As root every file is writable; the owner's own permissions must decide, so the agent runs as
// an ordinary user here.
TEST(AgentFileActions, AFileThatItsOwnerMayNotWriteIsNotReplacedBySaveFile) {
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody || ::access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root, the user nobody and setpriv to run the agent unprivileged";
    orx::test::TempDir dir("orx-readonly");
    const auto read_only = dir / "read_only.script";
    const auto writable = dir / "writable.script";
    std::ofstream(read_only) << "old text";
    std::ofstream(writable) << "old text";
    ::chmod(read_only.c_str(), 0444);
    ::chmod(writable.c_str(), 0644);
    for (const auto& p : {dir.path(), read_only, writable})
        ASSERT_EQ(::chown(p.c_str(), nobody->pw_uid, nobody->pw_gid), 0) << p;
    AgentWithFiles files(dir.path(),
                         {"/usr/bin/setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                          "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups"});
    ASSERT_TRUE(files.standin.registered()) << files.agent->output();

    Json r = files.request("saveFile", {{"path", writable.string()}, {"content", "new text"}});
    EXPECT_EQ(r["result"], "success") << r.dump();
    EXPECT_EQ(contents(writable), "new text");

    r = files.request("saveFile", {{"path", read_only.string()}, {"content", "new text"}});
    EXPECT_EQ(r["result"], "error") << r.dump();
    EXPECT_EQ(contents(read_only), "old text");
    struct stat st {};
    ASSERT_EQ(::stat(read_only.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(st.st_uid, nobody->pw_uid);
}

// ORX_AGENT_MAX_MESSAGE_BYTES sets the size limit of a message; a "saveFile" over it is answered
// as one that failed, and the link carries on. A value that is no size ends start-up.
TEST(AgentFileActions, ASaveFileOverTheMessageLimitOfTheVariableIsAnsweredWithAnError) {
    orx::test::TempDir dir("orx-limit");
    AgentWithFiles files(dir.path(), {}, {{"ORX_AGENT_MAX_MESSAGE_BYTES", "65536"}});
    ASSERT_TRUE(files.standin.registered()) << files.agent->output();
    const auto target = dir / "large.script";
    Json r = files.request("saveFile",
                           {{"path", target.string()}, {"content", std::string(70000, 'x')}});
    EXPECT_EQ(r["result"], "error") << r.dump();
    EXPECT_FALSE(std::filesystem::exists(target));
    r = files.request("saveFile",
                      {{"path", target.string()}, {"content", std::string(60000, 'x')}});
    EXPECT_EQ(r["result"], "success") << r.dump();
    EXPECT_EQ(std::filesystem::file_size(target), 60000u);
    EXPECT_EQ(files.server.connections(), 1);

    for (const std::string value : {"", "64k", "0", "-1", "99999999999999999999999"}) {
        orx::test::PlainStandin standin;
        AgentProcess agent(standin.agent_args("limit"),
                           {{"ORX_AGENT_MAX_MESSAGE_BYTES", value},
                            {"AGENT_LOG_FILE", (dir / "agent.log").string()},
                            {"ORX_COMPATIBILITY_MODE", "1"}});
        EXPECT_EQ(agent.wait_for(20s), 1) << value << ": " << agent.output();
        EXPECT_NE(agent.output().find("ORX_AGENT_MAX_MESSAGE_BYTES must be a whole number"),
                  std::string::npos)
            << agent.output();
    }
}

}  // namespace
