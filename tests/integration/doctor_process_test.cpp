// The real orx-doctor binary against the stand-in server, identity server and asset service over
// TLS: with nothing wrong every check passes, and with each fault in turn exactly the check that
// meets it fails, the checks that need it are skipped, and every other one still passes.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent_process_support.hpp"
#include "standin/assets/asset_service.hpp"
#include "standin/assets/asset_store.hpp"
#include "standin/identity/identity_service.hpp"
#include "standin/server/standin_server.hpp"
#include "temp_dir.hpp"
#include "test_http_server.hpp"
#include "tinyproxy.hpp"

namespace {

using namespace std::chrono_literals;
using orx::test::AgentProcess;
using Env = std::map<std::string, std::string>;

// The verdicts are compared as whole maps, so a check added to or removed from the doctor has to
// be changed here too. The text report test also relies on this order, line by line.
const std::vector<std::string> kChecks = {
    "settings", "log-folder", "engine-executable", "suite-root", "proxy",      "dns", "tcp", "tls",
    "token",    "auth",       "websocket",         "assets",     "engine-port"};

// A self-signed certificate for the names, valid for 30 days or expired a day ago (made with the
// openssl command).
struct Certificate {
    std::string cert;
    std::string key;
};

// The name becomes both the file name and the common name. Being self-signed, the certificate can
// also serve as the CA bundle that trusts it, which is how run() uses it.
Certificate make_certificate(const std::filesystem::path& folder, const std::string& name,
                             const std::string& subject_names, bool expired) {
    Certificate made{(folder / (name + ".pem")).string(), (folder / (name + ".key")).string()};
    orx::test::run_openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30", "-subj",
                            "/CN=" + name, "-addext", "subjectAltName=" + subject_names, "-keyout",
                            made.key, "-out", made.cert});
    // The .pem is read and written back in place while the key stays the same, so the two files
    // still belong together.
    if (expired) {
        // Signed again with its own key, its validity ending a day ago.
        orx::test::run_openssl(
            {"x509", "-in", made.cert, "-key", made.key, "-days", "-1", "-out", made.cert});
    }
    return made;
}

// What a fault changes in the set-up that works.
struct Scenario {
    std::string certificate = "good";  // the server's
    std::string trusted = "good";      // the CA bundle
    std::optional<int> upgrade_refusal;
    std::optional<int> auth_status;
    bool asset_service = true;
    // A function, not a string, because the port is known only after run() has started the server.
    std::function<std::string(uint16_t port)> server_url = [](uint16_t port) {
        return "https://127.0.0.1:" + std::to_string(port);
    };
    // Laid over the base environment in run(): an entry here replaces the one of the same name,
    // and an empty value blanks it.
    Env env;
    std::vector<std::string> args;  // after the base arguments: the last occurrence wins
    bool json = true;
};

// One row of the fault table. A check named in neither set is expected to pass, and an empty
// failing set means that the doctor must end with status 0.
struct Fault {
    std::string name;
    std::function<void(Scenario&)> apply;
    std::set<std::string> failing;
    std::set<std::string> skipped;
    std::string words;  // in the detail of the failing check first in name order
};

// The status stays -1 if the doctor doesn't end in time. The report is an object only if the whole
// output was JSON, so test is_object() before reading members.
struct Outcome {
    int status = -1;
    nlohmann::json report;
    std::string output;
};

// Each run() builds a complete set-up in which the checks pass, changes it as the Scenario says,
// and starts the doctor against it. The certificates are made once and shared by the tests of the
// suite; the folder and the engine's listener are new for each test.
class DoctorAgainstStandins : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        certs_folder_ = orx::test::TempDir::make("orx-doctor-certs");
        certificates_["good"] =
            make_certificate(certs_folder_, "good", "IP:127.0.0.1,DNS:localhost", false);
        certificates_["other"] =
            make_certificate(certs_folder_, "other", "DNS:other.example", false);
        certificates_["expired"] =
            make_certificate(certs_folder_, "expired", "IP:127.0.0.1,DNS:localhost", true);
    }
    // The folder is held as a plain path with no owner to delete it, so it has to be removed by
    // hand.
    static void TearDownTestSuite() { std::filesystem::remove_all(certs_folder_); }

    orx::test::TempDir dir{"orx-doctor"};
    // Stands for the engine's drive port: something listens there.
    orx::test::TestHttpServer engine{
        [](const orx::test::RecordedRequest&) { return orx::test::Reply{}; }};
    // The identity service accepts both legacy tokens in each run. They are members so that the
    // tests can pass one on the command line and search the output for them.
    const std::string legacy_admin = orx::test::legacy_token(true);
    const std::string legacy_user = orx::test::legacy_token(false);

    // The launcher is a command put in front of the doctor, such as setpriv. The servers are
    // locals declared before the process object, so they outlive it.
    Outcome run(const Scenario& setup, const std::vector<std::string>& launcher = {}) {
        orx::standin::ServerOptions options;
        options.tls = true;
        // at() throws on a name that SetUpTestSuite didn't make, so a misspelt certificate stops
        // the test instead of changing its meaning.
        options.cert_file = certificates_.at(setup.certificate).cert;
        options.key_file = certificates_.at(setup.certificate).key;
        options.upgrade_refusal = setup.upgrade_refusal;
        orx::standin::StandinServer server(options);
        orx::standin::IdentityOptions identity_options;
        identity_options.clients = {{"agent-7", "agent-secret"}};
        identity_options.legacy_tokens = {legacy_admin, legacy_user};
        orx::standin::IdentityService identity(identity_options);
        identity.install(server);
        identity.force_auth_status(setup.auth_status);
        orx::standin::AssetStore store(dir / "storage");
        orx::standin::AssetService assets(store, identity);
        // The identity service is installed either way, so leaving this one out breaks the assets
        // check and leaves token and auth working.
        if (setup.asset_service)
            assets.install(server);

        // The token URL comes from the identity service, not from server_url, so a scenario can
        // spoil the server's address and still get a token. The proxy variables are blank, so that
        // a proxy comes into play only where a scenario names one.
        Env env = {{"CURL_CA_BUNDLE", certificates_.at(setup.trusted).cert},
                   {"AGENT_LOG_FILE", (dir / "log" / "agent.log").string()},
                   {"ORX_AGENT_CONFIG_FILE", (dir / "none.ini").string()},
                   {"ORX_AGENT_CLIENT_ID", "agent-7"},
                   {"ORX_AGENT_CLIENT_SECRET", "agent-secret"},
                   {"ORX_QRT_CLIENT_ID", "engine-7"},
                   {"ORX_QRT_CLIENT_SECRET", "engine-secret"},
                   {"ORX_EXEC_ENV_ID", "7"},
                   {"ORX_EXEC_ENV_NAME", "bench-7"},
                   {"ORX_TOKEN_URL", identity.token_url()},
                   {"ORX_HOST_URL", ""},
                   {"ORX_COMPATIBILITY_MODE", ""},
                   {"http_proxy", ""},
                   {"https_proxy", ""},
                   {"HTTPS_PROXY", ""},
                   {"all_proxy", ""},
                   {"ALL_PROXY", ""},
                   {"no_proxy", ""},
                   {"NO_PROXY", ""}};
        for (const auto& [name, value] : setup.env)
            env[name] = value;
        std::filesystem::create_directories(dir / "suites");
        // /bin/sh merely has to be an executable that exists: with --no-start-qrt, the listener on
        // the -p port plays the running engine.
        std::vector<std::string> args = {"-s",
                                         setup.server_url(server.port()),
                                         "-e",
                                         "/bin/sh",
                                         "--suite-root-folder",
                                         (dir / "suites").string(),
                                         "--no-start-qrt",
                                         "-p",
                                         std::to_string(engine.port())};
        // These come after the base arguments, so a scenario overrides an option by repeating it:
        // a second -p replaces the engine's port.
        args.insert(args.end(), setup.args.begin(), setup.args.end());
        if (setup.json)
            args.push_back("--json");
        AgentProcess doctor(args, {env.begin(), env.end()}, launcher, orx::test::doctor_binary());
        Outcome outcome;
        outcome.status = doctor.wait_for(60s).value_or(-1);
        outcome.output = doctor.output();
        // With exceptions off, text that isn't JSON gives a discarded value rather than a throw,
        // which the text report needs.
        outcome.report = nlohmann::json::parse(outcome.output, nullptr, false);
        // Nothing registered: the doctor never sends a frame on the link.
        EXPECT_TRUE(server.frames().empty());
        return outcome;
    }

    // Gives an empty map when there is no report, so a comparison fails with the output shown
    // instead of throwing. If a check were reported twice, the later verdict would stand.
    static std::map<std::string, std::string> verdicts(const Outcome& outcome) {
        std::map<std::string, std::string> found;
        if (!outcome.report.is_object())
            return found;
        for (const auto& check : outcome.report["checks"])
            found[check["check"].get<std::string>()] = check["verdict"].get<std::string>();
        return found;
    }

    // The pointer leads into outcome.report, so the outcome must outlive it. The report must be an
    // object; null means that no check has this id.
    static const nlohmann::json* find_check(const Outcome& outcome, const std::string& id) {
        for (const auto& check : outcome.report["checks"]) {
            if (check["check"] == id)
                return &check;
        }
        return nullptr;
    }

    // Static because SetUpTestSuite runs before any fixture object exists.
    static inline std::filesystem::path certs_folder_;
    static inline std::map<std::string, Certificate> certificates_;
};

TEST_F(DoctorAgainstStandins, NamesTheBrokenPieceOfEachFaultAndSkipsWhatNeedsIt) {
    // A host name that glibc refuses before it asks any name server (a label over 63
    // characters), so that the look-up fails without leaving this machine.
    const std::string unresolvable = std::string(64, 'a') + ".example";
    // Serves several rows: as the server's port, the engine's port and the proxy's port, nothing
    // answers there.
    const uint16_t unused_port = orx::test::TestHttpServer::unused_port();
    // Token is missing here on purpose. It makes its own connection to the identity service, which
    // presents the same certificate, so a bad certificate makes it fail rather than be skipped.
    const std::set<std::string> after_tls = {"auth", "websocket", "assets"};
    // Each row spoils one thing. For the wrong name and the expiry, certificate and trusted change
    // together, so that the chain still verifies and just the name or the date is at fault; for
    // the unknown CA, only trusted changes.
    const std::vector<Fault> faults = {
        {"nothing wrong", [](Scenario&) {}, {}, {}, ""},
        {"a host that does not resolve",
         [&](Scenario& s) {
             // Only the server's address is spoilt. The token URL still leads to the identity
             // service, so token is expected to pass while auth, which needs the server, is
             // skipped.
             s.server_url = [&](uint16_t port) {
                 return "https://" + unresolvable + ":" + std::to_string(port);
             };
         },
         {"dns"},
         {"tcp", "tls", "auth", "websocket", "assets"},
         "does not resolve"},
        {"a port where nothing listens",
         [&](Scenario& s) {
             s.server_url = [&](uint16_t) {
                 return "https://127.0.0.1:" + std::to_string(unused_port);
             };
         },
         {"tcp"},
         {"tls", "auth", "websocket", "assets"},
         "cannot connect"},
        {"a certificate for another name",
         [](Scenario& s) { s.certificate = s.trusted = "other"; },
         {"tls", "token"},
         after_tls,
         "is for other.example, not for 127.0.0.1"},
        {"an expired certificate",
         [](Scenario& s) { s.certificate = s.trusted = "expired"; },
         {"tls", "token"},
         after_tls,
         "expired 1 day(s) ago"},
        {"a certificate of an unknown CA",
         [](Scenario& s) { s.trusted = "other"; },
         {"tls", "token"},
         after_tls,
         "does not verify against the CA bundle"},
        {"the identity server refusing the client",
         [](Scenario& s) { s.env["ORX_AGENT_CLIENT_SECRET"] = "not-the-secret"; },
         {"token"},
         {"auth", "assets"},
         "refused the client \\\"agent-7\\\""},
        {"/ai/auth refusing the token",
         [](Scenario& s) { s.auth_status = 401; },
         {"auth"},
         {},
         "Invalid token"},
        {"the upgrade refused",
         [](Scenario& s) { s.upgrade_refusal = 403; },
         {"websocket"},
         {},
         "refused the WebSocket upgrade"},
        {"the asset service down",
         [](Scenario& s) { s.asset_service = false; },
         {"assets"},
         {},
         "does not answer ping"},
        {"the engine's port closed",
         [&](Scenario& s) {
             // The engine's listener stays up; the doctor is merely pointed at another port.
             s.args = {"-p", std::to_string(unused_port)};
         },
         {"engine-port"},
         {},
         "nothing accepts connections"},
        {"a missing engine executable",
         [&](Scenario& s) {
             // Nothing creates this path under the test's own folder, so it is sure to be missing.
             // The suite root below works the same way.
             s.args = {"-e", (dir / "no-engine").string()};
         },
         {"engine-executable"},
         {},
         "does not exist"},
        {"a missing suite root",
         [&](Scenario& s) {
             s.args = {"--suite-root-folder", (dir / "no-suites").string()};
         },
         {"suite-root"},
         {},
         "does not exist"},
        {"a client secret found nowhere",
         [](Scenario& s) { s.env["ORX_AGENT_CLIENT_SECRET"] = ""; },
         {"settings"},
         {"token", "auth", "assets"},
         "[agent_client_secret]"},
        {"a proxy that does not answer",
         [&](Scenario& s) {
             s.env["https_proxy"] = "http://127.0.0.1:" + std::to_string(unused_port);
         },
         {"proxy"},
         // The name is the proxy's to resolve: the look-up does not apply.
         {"dns", "tcp", "tls", "token", "auth", "websocket", "assets"},
         "does not accept connections"},
        {"a user's legacy token in RUN mode",
         [&](Scenario& s) {
             s.env["ORX_COMPATIBILITY_MODE"] = "1";
             // The address has no scheme here, unlike in the other rows.
             s.server_url = [](uint16_t port) { return "127.0.0.1:" + std::to_string(port); };
             s.args = {"--token", legacy_user};
         },
         {"token"},
         {"auth", "assets"},
         "may not run the agent in RUN mode"},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        // A new Scenario for each fault, so that changes don't add up from row to row.
        Scenario setup;
        fault.apply(setup);
        const Outcome outcome = run(setup);
        // Ends the whole test, not just this row, because the lines below index into the report
        // and need an object.
        ASSERT_TRUE(outcome.report.is_object()) << outcome.output;
        EXPECT_EQ(outcome.status, fault.failing.empty() ? 0 : 1) << outcome.output;
        // The report repeats the exit status, and the two must agree.
        EXPECT_EQ(outcome.report["status"], outcome.status);
        std::map<std::string, std::string> expected;
        for (const std::string& id : kChecks) {
            // Failing is looked up first, then skipped; whatever is left must pass.
            expected[id] = fault.failing.contains(id)   ? "fail"
                           : fault.skipped.contains(id) ? "skip"
                                                        : "pass";
        }
        EXPECT_EQ(verdicts(outcome), expected) << outcome.output;
        if (!fault.failing.empty()) {
            // The first in name order: "tls" before "token".
            const auto* first = find_check(outcome, *fault.failing.begin());
            ASSERT_NE(first, nullptr);
            // The search runs over the dumped JSON, where quotation marks are escaped. That is why
            // the row about the refused client spells them with a backslash.
            EXPECT_NE(first->dump().find(fault.words), std::string::npos) << first->dump();
            EXPECT_FALSE((*first)["hint"].get<std::string>().empty());
        }
        // The whole output is searched, so a secret counts wherever it appears, in a detail, a
        // hint or an error.
        for (const std::string& secret : {std::string("agent-secret"), legacy_admin, legacy_user})
            EXPECT_EQ(outcome.output.find(secret), std::string::npos) << "a secret was printed";
    }
}

TEST_F(DoctorAgainstStandins, GoesThroughTheProxyAsTheAgentDoesAndNamesTheTunnelItRefuses) {
    using orx::test::Tinyproxy;
    // Filled in when run() calls server_url, so it holds the real port only after a run. The
    // lambda keeps a reference to it, and each run overwrites it.
    uint16_t server_port = 0;
    const auto through = [&](const std::string& proxy_url) {
        Scenario setup;
        setup.server_url = [&server_port](uint16_t port) {
            server_port = port;
            return "https://127.0.0.1:" + std::to_string(port);
        };
        // Upper case here, while the fault table uses the lower-case name: both spellings get
        // exercised.
        setup.env["HTTPS_PROXY"] = proxy_url;
        return setup;
    };
    // Compares the full set of verdicts, so an unexpected pass is caught as well as an unexpected
    // failure.
    const auto expect_verdicts = [](const Outcome& outcome, const std::set<std::string>& failing,
                                    const std::set<std::string>& skipped) {
        std::map<std::string, std::string> expected;
        for (const std::string& id : kChecks)
            expected[id] = failing.contains(id) ? "fail" : skipped.contains(id) ? "skip" : "pass";
        EXPECT_EQ(verdicts(outcome), expected) << outcome.output;
        EXPECT_EQ(outcome.output.find("pa55-word"), std::string::npos) << "a password was printed";
    };
    {
        Tinyproxy proxy({"orx", "pa55-word", false});
        const Outcome outcome = run(through(proxy.url("orx:pa55-word")));
        EXPECT_EQ(outcome.status, 0) << outcome.output;
        // The dns check is skipped even when all is well, because the proxy resolves the server's
        // name.
        expect_verdicts(outcome, {}, {"dns"});
        const std::string tunnel = "CONNECT 127.0.0.1:" + std::to_string(server_port);
        // The connection, TLS and the upgrade each open a tunnel of their own; the requests more.
        EXPECT_GE(proxy.requests_naming(tunnel), 4u) << proxy.log();
        const auto* tcp = find_check(outcome, "tcp");
        ASSERT_NE(tcp, nullptr);
        // The detail names the proxy with its user information replaced by ***, which
        // proxy.url("***") rebuilds for the comparison.
        EXPECT_NE((*tcp)["detail"].get<std::string>().find("through the proxy " + proxy.url("***")),
                  std::string::npos)
            << tcp->dump();
    }
    // What the proxy demands, what the doctor gives it, and the status and hint that must come out
    // of the two.
    struct Refusal {
        Tinyproxy::Options options;
        std::string user_info;
        std::string status;
        std::string hint;
    };
    const Refusal refusals[] = {
        {{"", "", true}, "", "403", "for CONNECT to port"},
        {{"orx", "pa55-word", false}, "", "407", "set credentials in the proxy URL"},
        // tinyproxy answers credentials it refuses with 401.
        {{"orx", "pa55-word", false}, "orx:wrong-word", "401", "correct the user name or password"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.status + " " + refusal.hint);
        // A new proxy for each row, because the options are fixed when it is made.
        Tinyproxy proxy(refusal.options);
        const Outcome outcome = run(through(proxy.url(refusal.user_info)));
        EXPECT_EQ(outcome.status, 1);
        // The identity server is reached through the same proxy: the token fails with it.
        expect_verdicts(outcome, {"tcp", "token"}, {"dns", "tls", "auth", "websocket", "assets"});
        const auto* tcp = find_check(outcome, "tcp");
        ASSERT_NE(tcp, nullptr);
        const std::string detail = (*tcp)["detail"];
        // The mask is expected only if credentials were given; without them the URL has no user
        // part. The text stops at "HTTP/1." so that either minor version matches.
        EXPECT_NE(detail.find("The proxy " + proxy.url(refusal.user_info.empty() ? "" : "***") +
                              " refused the tunnel to 127.0.0.1:" + std::to_string(server_port) +
                              ": HTTP/1."),
                  std::string::npos)
            << detail;
        // The spaces make sure the status stands as a word of its own and isn't found inside a
        // port number such as 40351.
        EXPECT_NE(detail.find(" " + refusal.status + " "), std::string::npos) << detail;
        EXPECT_NE((*tcp)["hint"].get<std::string>().find(refusal.hint), std::string::npos)
            << tcp->dump();
        EXPECT_EQ(outcome.output.find("wrong-word"), std::string::npos);
    }
}

TEST_F(DoctorAgainstStandins, TextReportGivesOneVerdictLinePerCheckAndAHintUnderAFailure) {
    Scenario setup;
    setup.json = false;
    // One failing check is enough to show both kinds of line, the verdict and the hint below it.
    setup.upgrade_refusal = 403;
    const Outcome outcome = run(setup);
    EXPECT_EQ(outcome.status, 1);
    std::vector<std::string> lines;
    // Splits at each newline: "a\nb\n" gives "a" and "b". Text after the last newline would be
    // dropped, so the final line of the report has to end with one.
    for (size_t start = 0, end; (end = outcome.output.find('\n', start)) != std::string::npos;
         start = end + 1) {
        lines.push_back(outcome.output.substr(start, end - start));
    }
    // One line per check, the hint under the failure, the count.
    ASSERT_EQ(lines.size(), kChecks.size() + 2) << outcome.output;
    size_t at = 0;
    for (const std::string& id : kChecks) {
        // The trailing space is part of a five-character column, so two spaces stand between
        // verdict and id.
        const std::string verdict = id == "websocket" ? "FAIL " : "PASS ";
        EXPECT_TRUE(lines[at].starts_with(fmt::format("{} {} ", verdict, id))) << lines[at];
        ++at;
        if (id == "websocket") {
            EXPECT_NE(lines[at].find("hint: "), std::string::npos) << lines[at];
            // The index has already moved on to the hint, so the verdict line is one back.
            EXPECT_NE(lines[at - 1].find("403 Forbidden"), std::string::npos) << lines[at - 1];
            ++at;
        }
    }
    EXPECT_EQ(lines.back(), "orx-doctor: 12 passed, 0 warned, 1 failed, 0 skipped");
}

TEST_F(DoctorAgainstStandins, CommandLineItDoesNotTakeFailsTheSettingsAndBlocksTheRest) {
    Scenario setup;
    // run() still adds --json after the bad argument, and the report must come out as JSON
    // although the command line is refused.
    setup.args = {"--bogus"};
    const Outcome outcome = run(setup);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(find_check(outcome, "settings")->dump().find("Invalid argument(s): ['--bogus']"),
              std::string::npos);
    for (const std::string& id : kChecks) {
        // The log folder is left out: its verdict isn't pinned down here, while the other checks
        // can't run without settings.
        if (id != "settings" && id != "log-folder") {
            EXPECT_EQ(find_check(outcome, id)->at("verdict"), "skip") << id;
        }
    }
}

// A plain TEST, because printing the help needs no server, certificate or environment.
TEST(Doctor, HelpIsItsOwnAndEndsWithStatusZero) {
    AgentProcess doctor({"--help"}, {}, {}, orx::test::doctor_binary());
    // wait_for gives an empty optional on a timeout, which doesn't equal 0, so a doctor that hangs
    // fails here too.
    EXPECT_EQ(doctor.wait_for(30s), 0);
    EXPECT_TRUE(doctor.output().starts_with("usage: orx-doctor [--json]")) << doctor.output();
}

// As root every folder is writable: the doctor runs as an ordinary user here, so that the suite
// root's permissions decide.
TEST_F(DoctorAgainstStandins, SuiteRootThatTheUserMayNotWriteFailsThatCheckAlone) {
    // The entry belongs to the C library and may be overwritten by a later look-up. The two ids
    // are copied into strings before the doctor starts.
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody || ::access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root, the user nobody and setpriv to run the doctor unprivileged";
    // The user may read the certificates and reach the folders, write the log folder but not
    // the suite root.
    for (const auto& path : {certs_folder_, dir.path()})
        ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
    // The keys keep their permissions: the server reads them in this process, which is still root,
    // while the doctor needs just the certificate.
    for (const auto& [name, certificate] : certificates_)
        ASSERT_EQ(::chmod(certificate.cert.c_str(), 0644), 0);
    // Made here, before run(), so that the mode can be set. For the suite root, run() then finds
    // the folder in place and leaves its permissions alone.
    std::filesystem::create_directories(dir / "log");
    ASSERT_EQ(::chmod((dir / "log").c_str(), 0777), 0);
    std::filesystem::create_directories(dir / "suites");
    // Root owns the folder, so 0755 lets nobody enter and read it but not write.
    ASSERT_EQ(::chmod((dir / "suites").c_str(), 0755), 0);
    // Clearing the supplementary groups matters: the process would otherwise keep root's groups,
    // which might grant access that nobody doesn't have.
    const Outcome outcome =
        run(Scenario{}, {"/usr/bin/setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                         "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups"});
    ASSERT_TRUE(outcome.report.is_object()) << outcome.output;
    EXPECT_EQ(outcome.status, 1);
    for (const std::string& id : kChecks) {
        // Requires a pass from the other checks, which shows that the missing permission affects
        // the suite root and nothing else.
        EXPECT_EQ(find_check(outcome, id)->at("verdict"), id == "suite-root" ? "fail" : "pass")
            << id << ": " << outcome.output;
    }
    EXPECT_NE(find_check(outcome, "suite-root")->dump().find("Permission denied"),
              std::string::npos);
}

}  // namespace
