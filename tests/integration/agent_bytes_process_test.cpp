// The real agent binary with text that is not UTF-8: a name or a folder given on its command
// line, file names on disk and an engine's answer. Such bytes travel in the link's JSON as the
// escapes \udc80-\udcff, and a path sent back in that form reaches the same file.
#include <gtest/gtest.h>

#include <fstream>

#include "agent_process_support.hpp"
#include "common/text/base64.hpp"
#include "common/text/json_reader.hpp"
#include "common/text/json_text.hpp"
#include "temp_dir.hpp"
#include "test_http_server.hpp"

namespace {

using namespace std::chrono_literals;
using orx::standin::Frame;
using orx::standin::Json;
using orx::test::AgentProcess;

std::vector<std::pair<std::string, std::string>> agent_env(const std::filesystem::path& dir) {
    return {{"AGENT_LOG_FILE", (dir / "agent.log").string()}, {"ORX_COMPATIBILITY_MODE", "1"}};
}

// The frame that answers `ident`, as the agent wrote it.
std::optional<Frame> reply_to(const orx::standin::StandinServer& server, int ident) {
    return server.wait_for_frame(
        [ident](const Frame& f) {
            return f.text.find("\"vexDriveMsgIdent\":" + std::to_string(ident) + ",") !=
                   std::string::npos;
        },
        20s);
}

// A JSON string literal of the path, with its bytes that are not UTF-8 as byte escapes.
std::string quoted(const std::filesystem::path& path) {
    return orx::json_text::quote(path.string());
}

// True when some text in the value, at any depth, contains `part`.
bool holds_text(const Json& value, const std::string& part) {
    if (value.is_string())
        return value.get_ref<const std::string&>().find(part) != std::string::npos;
    for (const auto& item : value)
        if (holds_text(item, part))
            return true;
    return false;
}

TEST(AgentBytes, TheRegistrationCarriesANameAndAFolderThatAreNotUtf8AsByteEscapes) {
    orx::test::TempDir dir("orx-bytes");
    struct Case {
        std::string name;
        std::string root;
        std::string expected;  // in the register frame's text
    };
    for (const Case& c : {Case{"\xff", "/tmp", R"("agentName":"\udcff")"},
                          Case{"agent", "/tmp/caf\xe9", R"("suiteRootFolder":"/tmp/caf\udce9")"}}) {
        orx::test::PlainStandin standin;
        auto args = standin.agent_args(c.name);
        args.insert(args.end(), {"-e", "/bin/sh", "--no-start-qrt", "--suite-root-folder", c.root});
        AgentProcess agent(args, agent_env(dir.path()));
        auto reg = standin.server.wait_for_frame(
            [](const Frame& f) { return f.text.find("\"register\":true") != std::string::npos; },
            20s);
        ASSERT_TRUE(reg) << agent.output();
        EXPECT_NE(reg->text.find(c.expected), std::string::npos) << reg->text;
        const Json parsed = orx::json_reader::parse(reg->text);
        EXPECT_EQ(parsed.value("agentName", ""), c.name);
        EXPECT_EQ(parsed["suiteRootFolder"], c.root);
        standin.server.send(std::string(R"({"error": "test over"})"));
        EXPECT_EQ(agent.wait_for(20s), 0) << agent.output();
    }
}

TEST(AgentBytes, AFileNameThatIsNotUtf8IsListedEscapedAndReachedBack) {
    orx::test::TempDir dir("orx-bytes");
    const auto suite = dir / "suite";
    std::filesystem::create_directories(suite);
    std::ofstream(suite / "bad\xff.script") << "put 1\n";
    orx::test::PlainStandin standin;
    auto args = standin.agent_args("bytes");
    args.insert(args.end(),
                {"-e", "/bin/sh", "--no-start-qrt", "--suite-root-folder", suite.string()});
    AgentProcess agent(args, agent_env(dir.path()));
    ASSERT_TRUE(standin.registered()) << agent.output();
    auto& server = standin.server;

    server.send(R"({"vexDriveMsgIdent": 1, "action": "listQuillet", "path": )" + quoted(suite) +
                "}");
    server.send(R"({"vexDriveMsgIdent": 2, "action": "listFiles", "arg": {"path": )" +
                quoted(suite) + "}}");
    for (int ident : {1, 2}) {
        auto reply = reply_to(server, ident);
        ASSERT_TRUE(reply) << agent.output();
        EXPECT_NE(reply->text.find(R"(bad\udcff.script)"), std::string::npos) << reply->text;
        // Read back, the escape is the byte again.
        EXPECT_TRUE(holds_text(orx::json_reader::parse(reply->text), "bad\xff.script"))
            << reply->text;
    }
    // The name in its escaped form, as the server would send it back.
    const std::string escaped = quoted(suite / "bad\xff.script");
    ASSERT_NE(escaped.find(R"(\udcff)"), std::string::npos);
    server.send(R"({"vexDriveMsgIdent": 3, "action": "readFile", "arg": {"path": )" + escaped +
                "}}");
    auto read = reply_to(server, 3);
    ASSERT_TRUE(read) << agent.output();
    const Json msg = orx::json_reader::parse(read->text)["msg"];
    EXPECT_EQ(msg, (Json{{"result", "success"}, {"contents", "put 1\n"}})) << read->text;
    server.send(std::string(R"({"error": "test over"})"));
    EXPECT_EQ(agent.wait_for(20s), 0) << agent.output();
}

// An engine answer that is not UTF-8 is as unreadable as one that is not XML: both give the
// failure pair; a readable answer, the same text without the stray byte, does not.
TEST(AgentBytes, AnEngineAnswerThatIsNotUtf8GivesTheFailurePair) {
    orx::test::TempDir dir("orx-bytes");
    const auto answer = [](const std::string& text) {
        return "<?xml version='1.0'?>\n<methodResponse><params><param><value><struct><member>"
               "<name>Output</name><value><string>" +
               text +
               "</string></value></member></struct></value></param></params>"
               "</methodResponse>\n";
    };
    struct Case {
        std::string body;
        bool failure;
    };
    for (const Case& c : {Case{answer("caf\xc3\xa9"), false}, Case{answer("caf\xe9"), true},
                          Case{"not xml at all", true}}) {
        orx::test::TestHttpServer engine([&](const orx::test::RecordedRequest&) {
            return orx::test::Reply{200, c.body, "text/xml", {}};
        });
        orx::test::PlainStandin standin;
        auto args = standin.agent_args("bytes");
        args.insert(args.end(),
                    {"-e", "/bin/sh", "--no-start-qrt", "-p", std::to_string(engine.port())});
        AgentProcess agent(args, agent_env(dir.path()));
        ASSERT_TRUE(standin.registered()) << agent.output();
        standin.server.send(
            std::string(R"({"vexDriveMsgIdent": 7, "cmd": "execute", "arg": "put 1"})"));
        auto reply = reply_to(standin.server, 7);
        ASSERT_TRUE(reply) << agent.output();
        const std::string result = orx::base64::decode_lenient(
            orx::json_reader::parse(reply->text)["msg"].get<std::string>());
        const Json map = orx::json_reader::parse(result);
        if (c.failure) {
            ASSERT_TRUE(map.contains("Result")) << result;
            EXPECT_EQ(map["Result"]["Status"], "Failure") << result;
            EXPECT_EQ(map["Result"]["Errors"], "1.0");
        } else {
            EXPECT_FALSE(map.contains("Result") && map["Result"].is_object() &&
                         map["Result"].value("Status", "") == "Failure")
                << result;
        }
        standin.server.send(std::string(R"({"error": "test over"})"));
        agent.wait_for(20s);
    }
}

}  // namespace
