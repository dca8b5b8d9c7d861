/*
 * Checks how the agent's command line, environment variables, .ini file and token file are merged
 * into one AgentSettings record. parse() runs only the command line step, with environment values
 * as defaults, and keycloak() passes its result on to parse_keycloak_args, which adds the file and
 * logs a warning where sources collide. Tests turn the record into name and value text and compare
 * just the fields they name. Those that check warnings create a LogCapture before the call that
 * logs, then read the messages back in order.
 */
#include "settings/settings.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/logging.hpp"
#include "common/version_info.hpp"
#include "log_capture.hpp"
#include "settings/zunConstants.hpp"
#include "temp_dir.hpp"

namespace {

using orx::agent::AgentSettings;
using orx::agent::ArgumentParserExit;
using orx::agent::Arguments;
using orx::agent::environment_from;
using orx::agent::InvalidArgumentsError;
using orx::agent::MissingAgentSettingException;
using Env = std::map<std::string, std::string>;
namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(ORX_FIXTURES_DIR) / "ini";

// Quotes tell a missing value from a present one: an absent string shows as None, an empty one as
// '' and the text None as 'None'.
std::string show(const std::optional<std::string>& v) {
    return v ? "'" + *v + "'" : "None";
}
// Do not pass a string literal to show(): a pointer converts to bool more readily than to
// std::optional<std::string>, so this overload would be chosen and give True.
std::string show(bool v) {
    return v ? "True" : "False";
}

// Every field of the record as "name=value", so that a case names only what it is about.
std::map<std::string, std::string> fields(const AgentSettings& s) {
    // The text starts as "[", so a size above 1 means an argument has been added and a comma is
    // due. -runGUI and Yes give "[-runGUI,Yes]".
    std::string extra = "[";
    for (const auto& a : s.extraQrtArgs)
        extra += (extra.size() > 1 ? "," : "") + a;
    return {
        {"server", show(s.server)},
        {"port", std::to_string(s.port)},
        {"driveExec", s.driveExec},
        {"env_name", s.env_name},
        {"ssl", show(s.ssl)},
        {"qrtgui", show(s.qrtgui)},
        {"debug", show(s.debug)},
        {"startqrt", show(s.startqrt)},
        {"designMode", show(s.designMode)},
        {"suiteRootFolder", s.suiteRootFolder},
        {"token", show(s.token)},
        {"retryAuth", show(s.retryAuth)},
        {"keycloakEnabled", show(s.keycloakEnabled)},
        {"config_file", s.config_file},
        {"env_id", show(s.env_id)},
        {"token_url", show(s.token_url)},
        {"extraQrtArgs", extra + "]"},
        {"host_url", show(s.host_url)},
        {"agent_client_id", show(s.agent_client_id)},
        {"agent_client_secret", show(s.agent_client_secret)},
        {"qrt_client_id", show(s.qrt_client_id)},
        {"qrt_client_secret", show(s.qrt_client_secret)},
    };
}

// The check by name comes first because operator[] would add an empty entry for a misspelled
// field. ASSERT_TRUE leaves only this helper, so the calling test carries on after such a failure.
void expect_fields(const AgentSettings& s, const Env& expected) {
    auto actual = fields(s);
    for (const auto& [name, value] : expected) {
        ASSERT_TRUE(actual.contains(name)) << name;
        EXPECT_EQ(actual[name], value) << "field " << name;
    }
}

// The environment is a map given by the case, so a test depends only on the variables it lists.
AgentSettings parse(std::vector<std::string> args, Env env = {}) {
    return Arguments(std::move(args), environment_from(std::move(env))).parse_args();
}

TEST(ArgumentsParse, DefaultsWithoutArgumentsOrEnvironment) {
    AgentSettings s = parse({});
    expect_fields(s, {{"server", "None"},
                      {"port", "5400"},
                      {"driveExec", "/usr/local/bin/vexlorun"},
                      {"env_name", ""},
                      {"ssl", "True"},
                      {"qrtgui", "True"},
                      {"debug", "False"},
                      {"startqrt", "True"},
                      {"designMode", "False"},
                      {"suiteRootFolder", ""},
                      {"token", "None"},
                      {"retryAuth", "False"},
                      {"keycloakEnabled", "True"},
                      {"config_file", orx::agent::DEFAULT_INI_PATH().string()},
                      {"env_id", "None"},
                      {"token_url", "None"},
                      {"extraQrtArgs", "[]"},
                      {"host_url", "None"},
                      {"agent_client_id", "None"}});
}

struct ParseCase {
    // Becomes the end of the test name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    // The arguments without the program name, so an empty list means that nothing was typed.
    std::vector<std::string> args;
    Env env;
    // Only the fields listed here are compared. A change to any other field passes unnoticed, so
    // list each field that the case is about.
    Env expected;
};

class ArgumentsParseCases : public testing::TestWithParam<ParseCase> {};

// A case that should fail to parse does not belong here: the exception would leave parse() and
// fail the test without comparing a field. Those cases have their own tables below.
TEST_P(ArgumentsParseCases, GiveTheRecord) {
    expect_fields(parse(GetParam().args, GetParam().env), GetParam().expected);
}

// A value may follow its option, be glued to it (-p5402) or come after an equals sign. --server
// and --host-url fill the same field, so in UniquePrefixes the later --host y replaces --ser=x.
// The port text " 5_500 " is read as 5500, with blanks and underscore allowed. A malformed
// VEXDRIVE_PORT does no harm when -p is given. Compatibility mode is switched on by "1" and not by
// "true". The first -- ends the options and is dropped, while a later one is kept as an extra
// argument.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentsParseCases,
    testing::Values(
        ParseCase{"EveryLongOption",
                  {"--server",
                   "h:1",
                   "--port",
                   "5401",
                   "--driveExec",
                   "/x",
                   "--name",
                   "n",
                   "--no-ssl",
                   "--no-qrtgui",
                   "--debug",
                   "--no-start-qrt",
                   "--design-mode",
                   "--suite-root-folder",
                   "/suites",
                   "--token",
                   "tok",
                   "--retry-auth",
                   "--compatibility-mode",
                   "--file",
                   "a.ini",
                   "--env-id",
                   "e",
                   "--token-url",
                   "t"},
                  {},
                  {{"server", "'h:1'"},
                   {"port", "5401"},
                   {"driveExec", "/x"},
                   {"env_name", "n"},
                   {"ssl", "False"},
                   {"qrtgui", "False"},
                   {"debug", "True"},
                   {"startqrt", "False"},
                   {"designMode", "True"},
                   {"suiteRootFolder", "/suites"},
                   {"token", "'tok'"},
                   {"retryAuth", "True"},
                   {"keycloakEnabled", "False"},
                   {"config_file", "a.ini"},
                   {"env_id", "'e'"},
                   {"token_url", "'t'"}}},
        ParseCase{"AliasesAndShortForms",
                  {"-s", "a", "-p5402", "-e/y", "-n=short", "-f", "b.ini", "--env_name", "last"},
                  {},
                  {{"server", "'a'"},
                   {"port", "5402"},
                   {"driveExec", "/y"},
                   {"env_name", "last"},
                   {"config_file", "b.ini"}}},
        ParseCase{"HostUrlAliasAndEquals",
                  {"--host-url=https://h", "-p=5403"},
                  {},
                  {{"server", "'https://h'"}, {"port", "5403"}}},
        ParseCase{"UniquePrefixes",
                  {"--design", "--ser=x", "--host", "y", "--po", "7", "--token-u=t", "--ret",
                   "--comp", "--no-st", "--no-q", "--q", "--env-", "e", "--deb", "--suite", "r"},
                  {},
                  {{"designMode", "True"},
                   {"server", "'y'"},
                   {"port", "7"},
                   {"token_url", "'t'"},
                   {"retryAuth", "True"},
                   {"keycloakEnabled", "False"},
                   {"startqrt", "False"},
                   {"qrtgui", "True"},
                   {"env_id", "'e'"},
                   {"debug", "True"},
                   {"suiteRootFolder", "r"}}},
        ParseCase{"LastValueWins",
                  {"-p", "1", "--port=2", "-s", "a", "-sb"},
                  {},
                  {{"port", "2"}, {"server", "'b'"}}},
        ParseCase{"LastOfSslPairWins",
                  {"--ssl", "--no-ssl", "--no-qrtgui", "--qrtgui"},
                  {},
                  {{"ssl", "False"}, {"qrtgui", "True"}}},
        ParseCase{"SslAgain",
                  {"--no-ssl", "--ssl", "--qrtgui", "--no-qrtgui"},
                  {},
                  {{"ssl", "True"}, {"qrtgui", "False"}}},
        ParseCase{"EnvironmentDefaults",
                  {},
                  {{"ORX_HOST_URL", "https://env"},
                   {"VEXDRIVE_PORT", " 5_500 "},
                   {"VEXDRIVE_EXEC", "/env/exec"},
                   {"ORX_EXEC_ENV_NAME", "env-name"},
                   {"VEXDRIVE_SUITE_ROOT", "/env/suites"},
                   {"ORX_AGENT_CONFIG_FILE", "env.ini"},
                   {"ORX_EXEC_ENV_ID", "env-id"},
                   {"ORX_TOKEN_URL", "https://env/token"},
                   {"ORX_COMPATIBILITY_MODE", "1"}},
                  {{"server", "'https://env'"},
                   {"port", "5500"},
                   {"driveExec", "/env/exec"},
                   {"env_name", "env-name"},
                   {"suiteRootFolder", "/env/suites"},
                   {"config_file", "env.ini"},
                   {"env_id", "'env-id'"},
                   {"token_url", "'https://env/token'"},
                   {"keycloakEnabled", "False"}}},
        ParseCase{"CommandLineBeatsEnvironment",
                  {"-s", "cli", "-p", "1", "--env-id", "cli-id"},
                  {{"ORX_HOST_URL", "env"},
                   {"VEXDRIVE_PORT", "not-a-number"},
                   {"ORX_EXEC_ENV_ID", "env-id"}},
                  {{"server", "'cli'"}, {"port", "1"}, {"env_id", "'cli-id'"}}},
        ParseCase{"OnlyOneSelectsCompatibilityMode",
                  {},
                  {{"ORX_COMPATIBILITY_MODE", "true"}},
                  {{"keycloakEnabled", "True"}}},
        ParseCase{"ValuesThatLookLikeNumbersOrPhrases",
                  {"-s", "-5", "-n", "-x not an option"},
                  {},
                  {{"server", "'-5'"}, {"env_name", "-x not an option"}}},
        ParseCase{"EmptyValueAfterEquals", {"--server="}, {}, {{"server", "''"}}},
        ParseCase{"ExtraArgsAfterDoubleDash",
                  {"--", "-runGUI", "Yes"},
                  {},
                  {{"extraQrtArgs", "[-runGUI,Yes]"}}},
        ParseCase{
            "DoubleDashAlone", {"--debug", "--"}, {}, {{"extraQrtArgs", "[]"}, {"debug", "True"}}},
        ParseCase{"OptionsAfterDoubleDashAreExtra",
                  {"-s", "x", "--", "--port", "9", "--"},
                  {},
                  {{"server", "'x'"}, {"port", "5400"}, {"extraQrtArgs", "[--port,9,--]"}}}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

struct ErrorCase {
    const char* name;
    std::vector<std::string> args;
    Env env;
    // The last line of the output without the prefix "orx-agent: error: " and without its line
    // end.
    const char* error_line;
};

class ArgumentsSyntaxErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(ArgumentsSyntaxErrors, PrintUsageAndErrorWithStatusTwo) {
    try {
        parse(GetParam().args, GetParam().env);
        FAIL() << "parsed";
    } catch (const ArgumentParserExit& e) {
        EXPECT_EQ(e.status, 2);
        EXPECT_TRUE(e.text.starts_with("usage: orx-agent [-h] [-s SERVER] [-p PORT]")) << e.text;
        // The text ends with a newline, so the search starts one character before it and finds the
        // newline that ends the line above. For "a\nb\n" the size is 4, the search from 2 finds 1,
        // and the result is "b\n".
        std::string last_line = e.text.substr(e.text.rfind('\n', e.text.size() - 2) + 1);
        EXPECT_EQ(last_line, std::string("orx-agent: error: ") + GetParam().error_line + "\n");
    }
}

// A bad port from the environment is reported just like one typed after -p. Values are quoted with
// single quotes, or with double quotes when they contain a single one, as in "it's". Neither
// another option nor -- can serve as a value. Prefixes are matched against aliases too, which is
// why --h is shared by --help and --host-url. A syntax error is reported even when an unknown
// argument comes before it.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentsSyntaxErrors,
    testing::Values(
        ErrorCase{"NotAnInteger", {"-p", "x"}, {}, "argument -p/--port: invalid int value: 'x'"},
        ErrorCase{
            "NotAnIntegerGlued", {"-p5.5"}, {}, "argument -p/--port: invalid int value: '5.5'"},
        ErrorCase{"EnvironmentReadAsTyped",
                  {},
                  {{"VEXDRIVE_PORT", "it's"}},
                  "argument -p/--port: invalid int value: \"it's\""},
        ErrorCase{
            "MissingValue", {"-s"}, {}, "argument -s/--server/--host-url: expected one argument"},
        ErrorCase{"OptionIsNoValue",
                  {"--token", "--debug"},
                  {},
                  "argument --token: expected one argument"},
        ErrorCase{"DoubleDashIsNoValue",
                  {"-n", "--", "x"},
                  {},
                  "argument -n/--name/--env_name: expected one argument"},
        ErrorCase{"Ambiguous",
                  {"--s", "x"},
                  {},
                  "ambiguous option: --s could match --server, --ssl, --suite-root-folder"},
        ErrorCase{
            "AmbiguousHelp", {"--h"}, {}, "ambiguous option: --h could match --help, --host-url"},
        ErrorCase{"AmbiguousWithValue",
                  {"--to=x"},
                  {},
                  "ambiguous option: --to=x could match --token, --token-file, --token-url"},
        ErrorCase{"AmbiguousAnywhere",
                  {"--bogus", "--no"},
                  {},
                  "ambiguous option: --no could match --no-ssl, --no-qrtgui, --no-start-qrt"},
        ErrorCase{
            "FlagWithValue", {"--ssl=yes"}, {}, "argument --ssl: ignored explicit argument 'yes'"},
        ErrorCase{"SyntaxBeforeUnknown",
                  {"--bogus", "-p", "x"},
                  {},
                  "argument -p/--port: invalid int value: 'x'"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// Arguments that are well formed but unknown raise InvalidArgumentsError, a different type from
// the usage errors above.
struct InvalidCase {
    const char* name;
    std::vector<std::string> args;
    // The whole message is compared, including the order and quoting of the arguments.
    const char* message;
};

class ArgumentsInvalid : public testing::TestWithParam<InvalidCase> {};

TEST_P(ArgumentsInvalid, NameTheArgumentsBeforeDoubleDash) {
    try {
        parse(GetParam().args);
        FAIL() << "parsed";
    } catch (const InvalidArgumentsError& e) {
        EXPECT_EQ(std::string(e.what()), GetParam().message);
    }
}

// The unknown arguments are collected over the entire line and listed in order. In "stray --debug
// -x -s h more" the known --debug and the pair -s h are left out, and the other three are named. A
// word after an unknown option is listed as well, since nothing has claimed it. What follows -- is
// never listed. Tabs and backslashes appear escaped in the message.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentsInvalid,
    testing::Values(InvalidCase{"Unknown", {"--bogus"}, "Invalid argument(s): ['--bogus']"},
                    InvalidCase{"UnknownThenDoubleDash",
                                {"--bogus", "--", "-x"},
                                "Invalid argument(s): ['--bogus']"},
                    InvalidCase{"InOrderAroundOptions",
                                {"stray", "--debug", "-x", "-s", "h", "more"},
                                "Invalid argument(s): ['stray', '-x', 'more']"},
                    InvalidCase{"UnknownOptionAndItsValue",
                                {"--bogus", "value"},
                                "Invalid argument(s): ['--bogus', 'value']"},
                    InvalidCase{"QuotedAsAList",
                                {"it's", "tab\there", "back\\slash"},
                                "Invalid argument(s): [\"it's\", 'tab\\there', 'back\\\\slash']"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// Returns the text of an early exit with status 0, so it serves --version as well as --help. If
// parsing returns normally, the test is marked as failed and the empty string lets the caller go
// on to its own checks.
std::string help_for(std::vector<std::string> args, Env env) {
    try {
        parse(std::move(args), std::move(env));
    } catch (const ArgumentParserExit& e) {
        EXPECT_EQ(e.status, 0);
        return e.text;
    }
    ADD_FAILURE() << "no help";
    return "";
}

TEST(ArgumentsHelp, ListsEveryOptionWithItsHelpText) {
    // Help comes before the environment defaults are checked.
    std::string help = help_for({"--he"}, {{"COLUMNS", "2000"}, {"VEXDRIVE_PORT", "bad"}});
    EXPECT_TRUE(
        help.starts_with("usage: orx-agent [-h] [-s SERVER] [-p PORT] [-e DRIVEEXEC] "
                         "[-n ENV_NAME] [--ssl] [--no-ssl]"))
        << help;
    EXPECT_THAT(help, testing::HasSubstr("\n\nVexlo ORX Agent\n\noptions:\n"));
    const std::string ini = orx::agent::DEFAULT_INI_PATH().string();
    // The port text ends with a newline and is thereby checked up to the end of its line. The
    // others are compared from the start only, so words added after them would go unnoticed.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"-h, --help", "show this help message and exit"},
        {"-s, --server, --host-url SERVER",
         "The Vexlo ORX server e.g. \"https://orx.example.com\". ENV_VAR: ORX_HOST_URL"},
        {"-p, --port PORT",
         "The port to run Vexlo Functional drive on default=5400 ENV_VAR: VEXDRIVE_PORT\n"},
        {"-e, --driveExec DRIVEEXEC",
         "The location of the Vexlo Functional drive Executable default "
         "location=/usr/local/bin/vexlorun ENV_VAR: VEXDRIVE_EXEC"},
        {"-n, --name, --env_name ENV_NAME",
         "A name for the agent connection to be used in Vexlo AI settings. If unspecified an IP "
         "address will be used. ENV_VAR: ORX_EXEC_ENV_NAME"},
        {"--ssl", "Use ssl connection to server (Default). Compatibility mode only"},
        {"--no-ssl", "Do not use ssl connection to server. Compatibility mode only"},
        {"--qrtgui", "Start the Vexlo Functional GUI"},
        {"--no-qrtgui", "do not start the Vexlo Functional GUI (Default)"},
        {"--debug", "run the agent in debug mode (more messaging)"},
        {"--no-start-qrt",
         "Do not start Vexlo Functional, expect it to already be running on specified port"},
        {"--design-mode", "connect to the server as a Design execution environment"},
        {"--suite-root-folder SUITEROOTFOLDER",
         "The full path to a folder. Vexlo Functional suites will be uploaded and downloaded as "
         "sub-folders of the specified root folder. ENV_VAR: VEXDRIVE_SUITE_ROOT"},
        {"--token TOKEN",
         "The token to use to authenticate against the server. Compatibility Mode ORX "
         "authentication only."},
        {"--retry-auth", "Retry authentication indefinitely"},
        {"--compatibility-mode", "Enable Compatibility Mode for connections to ORX 5.3 and below."},
        {"-f, --file CONFIG_FILE",
         "Specify location of local .ini file that contains ALL config settings. To be used in "
         "conjunction with --env-id. ENV_VAR: ORX_AGENT_CONFIG_FILEDefaults to " +
             ini},
        {"--env-id ENV_ID",
         "Specify ID of Execution Environment. To be used in conjunction with server URL to "
         "uniquely identify section to be used from .ini file when there are multiple sections. "
         "ENV_VAR: ORX_EXEC_ENV_ID"},
        {"--token-url TOKEN_URL",
         "Tokend endpoint for authentication /protocol/openid-connect/token. ENV_VAR: "
         "ORX_TOKEN_URL"},
        {"--token-file TOKEN_FILE",
         "A file that holds the token, readable by its owner only. Compatibility Mode ORX "
         "authentication only; --token wins over it, and it over the token in ORX_TOKEN. "
         "ENV_VAR: ORX_TOKEN (the token itself)"},
        {"--version", "show program's version number and exit"},
    };
    for (const auto& [invocation, text] : expected) {
        // On a wide terminal each help text is one line, after its invocation.
        std::string line_start = "\n  " + invocation;
        // The character after the invocation must be a blank or a newline, so that a longer
        // invocation with the same beginning is not taken for this one. A newline follows when the
        // invocation is too wide for its column and the help text starts on the next line.
        auto at = help.find(line_start + " ");
        if (at == std::string::npos)
            at = help.find(line_start + "\n");
        ASSERT_NE(at, std::string::npos) << invocation;
        // Skips the column padding, and also the line break of a wide invocation, to reach the
        // first character of the help text.
        auto text_at = help.find_first_not_of(" \n", at + line_start.size());
        EXPECT_EQ(help.substr(text_at, text.size()), text) << invocation;
    }
}

TEST(ArgumentsHelp, WrapsToTheTerminalWidth) {
    std::string help = help_for({"-h"}, {{"COLUMNS", "59"}});
    std::istringstream lines(help);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        // Lines are at most two characters shorter than COLUMNS: 59 gives 57.
        EXPECT_LE(line.size(), 57u) << line;
        ++count;
    }
    // Without this count, empty or very short help would pass the loop above.
    EXPECT_GT(count, 40);
    // The usage goes on below its first option, indented by the width of "usage: orx-agent ".
    EXPECT_THAT(help, testing::HasSubstr("usage: orx-agent [-h] [-s SERVER] [-p PORT]\n"
                                         "                 [-e DRIVEEXEC]"));
    // Help texts continue under each other, whitespace runs collapsed.
    EXPECT_THAT(help, testing::HasSubstr("the Vexlo Functional\n                        GUI"));
}

// The messages of the captured lines, without the line prefix; every line must be a warning.
std::vector<std::string> warning_messages(const orx::test::LogCapture& log) {
    std::vector<std::string> found;
    std::istringstream lines(log.text());
    std::string line;
    while (std::getline(lines, line)) {
        EXPECT_THAT(line, testing::HasSubstr("[WARNI][root] "));
        auto source = line.find("settings.cpp ");
        // "settings.cpp " is 13 characters long, so the message starts right after it. A line
        // without that source is kept whole, which makes the comparison in the test fail and show
        // where the warning came from.
        found.push_back(source == std::string::npos ? line : line.substr(source + 13));
    }
    return found;
}

// The four credentials a Keycloak record needs. Without them parse_keycloak_args throws
// MissingAgentSettingException unless the .ini file supplies them.
const Env kAllCredentials = {
    {"ORX_AGENT_CLIENT_ID", "agent-env"},
    {"ORX_AGENT_CLIENT_SECRET", "agent-secret-env"},
    {"ORX_QRT_CLIENT_ID", "qrt-env"},
    {"ORX_QRT_CLIENT_SECRET", "qrt-secret-env"},
};

// Values in more replace those in base. The base is taken by value, so kAllCredentials itself
// stays unchanged.
Env with(Env base, const Env& more) {
    for (const auto& [k, v] : more)
        base[k] = v;
    return base;
}

// Both steps run on the same Arguments object, because the second one looks at the environment
// again to find settings that came from two sources.
AgentSettings keycloak(std::vector<std::string> args, Env env) {
    Arguments arguments(std::move(args), environment_from(std::move(env)));
    return arguments.parse_keycloak_args(arguments.parse_args());
}

// The path must be given in its resolved form, since that is how the warning prints it.
std::string not_found_warning(const fs::path& path) {
    return "Error loading .ini config file. Specified --file not found at " + path.string() + ".";
}

// parse_args takes these variables as defaults for the options. The second step therefore finds
// each value in the record and in the environment, and warns as if both sources had been used. The
// credentials have no option, so they cause no warning.
TEST(KeycloakSettings, HostUrlOnlyInEnvironmentCountsAsCommandLine) {
    orx::test::LogCapture log;
    const fs::path missing = kFixtures / "missing.ini";
    AgentSettings s = keycloak({"--ssl", "-f", missing.string()},
                               with(kAllCredentials, {{"ORX_HOST_URL", "http://orx.test:8080/x"},
                                                      {"ORX_TOKEN_URL", "https://id/token"},
                                                      {"ORX_EXEC_ENV_ID", "id-1"},
                                                      {"ORX_EXEC_ENV_NAME", "name-1"}}));
    // The two blanks after "Using" and the blank at the end belong to the message and have to
    // match.
    auto both = [](const char* key) {
        return fmt::format(
            "Setting [{0}] was passed from both CLI args and env vars. Using  [{0}] setting "
            "from command line arguments. ",
            key);
    };
    // The comparison covers the order as well: first the file that was not found, then the
    // settings in the order in which they are looked up.
    EXPECT_EQ(warning_messages(log),
              (std::vector<std::string>{not_found_warning(missing), both("host_url"),
                                        both("token_url"), both("env_id"), both("env_name")}));
    // --ssl has no say: the scheme decides.
    expect_fields(s, {{"host_url", "'http://orx.test:8080/x'"},
                      {"server", "'orx.test:8080'"},
                      {"ssl", "False"},
                      {"token_url", "'https://id/token'"},
                      {"agent_client_id", "'agent-env'"},
                      {"agent_client_secret", "'agent-secret-env'"},
                      {"qrt_client_id", "'qrt-env'"},
                      {"qrt_client_secret", "'qrt-secret-env'"},
                      {"env_id", "'id-1'"},
                      {"env_name", "name-1"}});
}

// The only section is taken without comparing it to the host URL or the ID given. The record then
// mixes three sources: host_url and env_id from the command line, qrt_client_secret from the
// environment, and the other credentials, the token URL and the name from the file. The
// environment beats the file and the collision is logged.
TEST(KeycloakSettings, SingleSectionIsUsedWhateverItSays) {
    orx::test::LogCapture log;
    AgentSettings s = keycloak({"-s", "https://orx.test", "--env-id", "mine", "-f",
                                (kFixtures / "single_section.ini").string()},
                               {{"ORX_QRT_CLIENT_SECRET", "qrt-secret-env"}});
    EXPECT_EQ(warning_messages(log),
              (std::vector<std::string>{
                  "Setting [qrt_client_secret] was passed from both config file and env vars. "
                  "Using [qrt_client_secret] setting from env vars. "}));
    expect_fields(s,
                  {{"host_url", "'https://orx.test'"},
                   {"server", "'orx.test'"},
                   {"ssl", "True"},
                   {"token_url",
                    "'https://ignored.example.test/auth/realms/orx/protocol/openid-connect/token'"},
                   {"agent_client_id", "'agent-from-ini'"},
                   {"agent_client_secret", "'agent-secret-from-ini'"},
                   {"qrt_client_id", "'qrt-from-ini'"},
                   {"qrt_client_secret", "'qrt-secret-env'"},
                   {"env_id", "'mine'"},
                   {"env_name", "ini-name"}});
}

// Here the host URL and the ID together pick the section. The environment is empty, so no setting
// has two sources there and no warning is expected.
TEST(KeycloakSettings, SeveralSectionsAreChosenByHostUrlAndEnvId) {
    orx::test::LogCapture log;
    const std::string file = (kFixtures / "two_sections.ini").string();
    AgentSettings s =
        keycloak({"-s", "https://orx.example.test:8443", "--env-id", "two", "-f", file}, {});
    EXPECT_TRUE(warning_messages(log).empty());
    expect_fields(s, {{"server", "'orx.example.test:8443'"},
                      {"agent_client_id", "'agent-second'"},
                      {"qrt_client_id", "'qrt-default'"},
                      {"env_name", "second-name"}});
}

TEST(KeycloakSettings, ChoosingASectionFailsWithAWarning) {
    const std::string file = (kFixtures / "two_sections.ini").string();
    struct Case {
        std::vector<std::string> args;
        // The text after the common prefix "Error loading .ini config file. ". An option that was
        // not given appears in it as [None].
        std::string warning;
    } cases[] = {
        {{"-s", "https://orx.example.test:8443"},
         "--host-url: [https://orx.example.test:8443] or --env-id: [None] not specified"},
        {{"--env-id", "two"}, "--host-url: [None] or --env-id: [two] not specified"},
        {{"-s", "https://orx.example.test:8443", "--env-id", "three"},
         "Failed finding section with the host_url: [https://orx.example.test:8443] and "
         "execution env_id: [three] specified."},
        {{"-s", "https://broken.example.test", "--env-id", "x"},
         "Bad value substitution: option 'env_id' in section 'broken' contains an interpolation "
         "key 'nowhere' which is not a valid option name"},
    };
    for (const Case& c : cases) {
        orx::test::LogCapture log;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-f", file});
        // ORX_HOST_URL and ORX_EXEC_ENV_ID are left out on purpose of the cases: either would fill
        // in the missing half of the choice and change the warning. The other settings are present
        // so that the lookup gets as far as it can without a section.
        Env env = with(kAllCredentials,
                       {{"ORX_TOKEN_URL", "https://id/token"}, {"ORX_EXEC_ENV_NAME", "n"}});
        Arguments arguments(args, environment_from(env));
        // Runs outside the try block, so that only the second step may end with a missing setting.
        AgentSettings parsed = arguments.parse_args();
        try {
            arguments.parse_keycloak_args(parsed);
        } catch (const MissingAgentSettingException&) {
            // Without a section, a setting may be found nowhere; the warning came first.
        }
        auto warnings = warning_messages(log);
        // front() on an empty vector is undefined, so the test has to stop here when nothing was
        // logged.
        ASSERT_FALSE(warnings.empty());
        EXPECT_EQ(warnings.front(), "Error loading .ini config file. " + c.warning);
    }
}

TEST(KeycloakSettings, EnvironmentFillsHostUrlAndEnvIdForChoosingASection) {
    const std::string file = (kFixtures / "two_sections.ini").string();
    Arguments arguments({"-f", file}, environment_from({{"ORX_EXEC_ENV_ID", "one"}}));
    AgentSettings s = arguments.parse_args();
    // parse_args has already copied ORX_EXEC_ENV_ID into the record. Clearing both fields gives
    // the state in which neither was chosen, so the next call has to look them up itself.
    s.host_url = std::nullopt;
    s.env_id = std::nullopt;
    // Neither given on the command line: both come from the environment, and the record keeps
    // them; ORX_HOST_URL is unset so the host URL stays missing.
    EXPECT_THROW(arguments._parse_section_from_ini_file(s), MissingAgentSettingException);
    // The call fills in the record it is given before it throws, so the ID is set even though no
    // section was chosen.
    EXPECT_EQ(s.env_id, "one");

    // With both variables set, the section is found and the record ends up holding both values.
    Arguments with_host({"-f", file},
                        environment_from({{"ORX_HOST_URL", "https://orx.example.test:8443"},
                                          {"ORX_EXEC_ENV_ID", "one"}}));
    AgentSettings t = with_host.parse_args();
    t.env_id = std::nullopt;
    auto section = with_host._parse_section_from_ini_file(t);
    EXPECT_EQ(section.at("env_name"), "first-name");
    EXPECT_EQ(t.host_url, "https://orx.example.test:8443");
    EXPECT_EQ(t.env_id, "one");
}

// Settings are looked up one after another, and the first one found nowhere ends the search. The
// three warnings are the missing file, host_url and token_url; agent_client_id then throws, so the
// settings after it are never reached.
TEST(KeycloakSettings, MissingSettingStopsAtTheFirstKey) {
    orx::test::LogCapture log;
    try {
        keycloak({"-f", (kFixtures / "missing.ini").string()},
                 {{"ORX_HOST_URL", "https://h"}, {"ORX_TOKEN_URL", "https://t"}});
        FAIL();
    } catch (const MissingAgentSettingException& e) {
        EXPECT_STREQ(e.what(),
                     "[agent_client_id] not found in CLI args, env vars, or config file.");
    }
    // Host and token URL warned about; nothing after the missing key.
    EXPECT_EQ(warning_messages(log).size(), 3u);
}

// The file named here does not exist, yet nothing is logged, which shows that compatibility mode
// does not try to read it. The server text is kept as typed, and --no-ssl has its effect because
// no URL scheme decides.
TEST(KeycloakSettings, CompatibilityModeLeavesTheRecordAlone) {
    orx::test::LogCapture log;
    AgentSettings s = keycloak({"--compatibility-mode", "-s", "orx.test:443", "--no-ssl", "-f",
                                (kFixtures / "missing.ini").string()},
                               {});
    EXPECT_TRUE(warning_messages(log).empty());
    expect_fields(s, {{"server", "'orx.test:443'"}, {"ssl", "False"}, {"host_url", "None"}});
}

TEST(KeycloakSettings, ServerIsTheNetworkLocationAsWritten) {
    // The scheme is compared without regard to case, but the host keeps its spelling. User name
    // and password are dropped, while the port and the brackets of an IPv6 address stay. Only
    // https turns ssl on, so wss gives False. Text without a scheme has no network location and
    // leaves the server empty.
    const std::pair<std::string, std::pair<std::string, std::string>> cases[] = {
        {"HTTPS://Orx.Example.Test:8443/base?x=1", {"'Orx.Example.Test:8443'", "True"}},
        {"https://orx.test", {"'orx.test'", "True"}},
        {"https://user:pw@orx.test:9", {"'orx.test:9'", "True"}},
        {"https://[::1]:9443/", {"'[::1]:9443'", "True"}},
        {"wss://orx.test", {"'orx.test'", "False"}},
        {"orx.test", {"''", "False"}},
    };
    for (const auto& [url, expected] : cases) {
        orx::test::LogCapture log;
        // All other settings are supplied, so that the missing file costs only a warning and no
        // exception hides the result.
        AgentSettings s = keycloak(
            {"-s", url, "-f", (kFixtures / "missing.ini").string()},
            with(kAllCredentials,
                 {{"ORX_TOKEN_URL", "t"}, {"ORX_EXEC_ENV_ID", "i"}, {"ORX_EXEC_ENV_NAME", "n"}}));
        EXPECT_EQ(fields(s)["server"], expected.first) << url;
        EXPECT_EQ(fields(s)["ssl"], expected.second) << url;
    }
}

using ScratchFolder = orx::test::TempDir;

TEST(KeycloakSettings, ConfigFilePathExpandsHomeOrResolvesFromWorkingFolder) {
    ScratchFolder home;
    fs::copy_file(kFixtures / "single_section.ini", home.path() / "agent.ini");
    fs::create_directory(home.path() / "sub");
    // Gives sub/link as a second way to the home folder, which the relative paths below go
    // through.
    fs::create_directory_symlink(home.path(), home.path() / "sub" / "link");

    // The ~ is replaced by HOME from the environment passed in, so the real home folder of the
    // user is not touched.
    Arguments tilde({"-f", "~/agent.ini"}, environment_from({{"HOME", home.path().string()}}));
    AgentSettings s = tilde.parse_args();
    EXPECT_EQ(tilde._parse_section_from_ini_file(s).at("env_name"), "ini-name");

    // Puts the working folder back however the test ends, including an early return by FAIL. It is
    // declared after home and so destroyed before it, which means the process has left the
    // temporary folder by the time home is destroyed.
    struct RestoreCwd {
        fs::path saved = fs::current_path();
        ~RestoreCwd() { fs::current_path(saved); }
    } restore;
    // From sub, "link/agent.ini" leads through the link to agent.ini in the home folder.
    fs::current_path(home.path() / "sub");
    Arguments relative({"-f", "link/agent.ini"}, environment_from({}));
    AgentSettings r = relative.parse_args();
    EXPECT_EQ(relative._parse_section_from_ini_file(r).at("env_name"), "ini-name");

    // Links resolved in the path the warning names.
    Arguments missing({"-f", "link/none.ini"}, environment_from({}));
    AgentSettings m = missing.parse_args();
    try {
        // Called directly, this step throws the bare message. parse_keycloak_args is the one that
        // turns it into a warning with the prefix "Error loading .ini config file. ".
        missing._parse_section_from_ini_file(m);
        FAIL();
    } catch (const std::exception& e) {
        // The expected path is made canonical too, because the temporary folder may itself lie
        // behind a link.
        EXPECT_EQ(std::string(e.what()), "Specified --file not found at " +
                                             (fs::canonical(home.path()) / "none.ini").string() +
                                             ".");
    }
}

TEST(KeycloakSettings, MalformedFileIsLeftOutWithAWarning) {
    ScratchFolder folder;
    fs::path file = folder.path() / "bad.ini";
    std::ofstream(file) << "[a]\nagent_client_id = from-ini\n[a]\n";
    orx::test::LogCapture log;
    AgentSettings s = keycloak(
        {"-s", "https://h", "-f", file.string()},
        with(kAllCredentials,
             {{"ORX_TOKEN_URL", "t"}, {"ORX_EXEC_ENV_ID", "i"}, {"ORX_EXEC_ENV_NAME", "n"}}));
    auto warnings = warning_messages(log);
    ASSERT_FALSE(warnings.empty());
    EXPECT_THAT(warnings.front(),
                testing::StartsWith("Error loading .ini config file. While reading from '" +
                                    file.string() + "' [line  3]: section 'a' already exists"));
    EXPECT_EQ(s.agent_client_id, "agent-env");
}

}  // namespace

namespace {

TEST(KeycloakSettings, WarningsBeforeLogSetUpGoToStderrInShortForm) {
    // Puts logging back to its state before set-up, in which warnings go to stderr as
    // "WARNING:root:" and the message. It has to happen before the capture starts and the settings
    // are parsed.
    orx::logging::reset();
    testing::internal::CaptureStderr();
    keycloak({"-s", "https://h", "-f", (kFixtures / "missing.ini").string()},
             with(kAllCredentials, {{"ORX_HOST_URL", "https://h"},
                                    {"ORX_TOKEN_URL", "t"},
                                    {"ORX_EXEC_ENV_ID", "i"},
                                    {"ORX_EXEC_ENV_NAME", "n"}}));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, testing::StartsWith("WARNING:root:Error loading .ini config file. "
                                         "Specified --file not found at "));
    EXPECT_THAT(err, testing::HasSubstr(
                         "\nWARNING:root:Setting [host_url] was passed from both CLI args and env "
                         "vars. Using  [host_url] setting from command line arguments. \n"));
}

// The long options as they were before --token-file and --version came, each with arguments
// that set it and the fields that show it was taken.
struct EarlierOption {
    std::string name;
    std::vector<std::string> before;  // arguments that make the option's effect visible
    // The value that follows the option, or nothing for a plain switch.
    std::vector<std::string> value;
    Env shows;
};

const std::vector<EarlierOption>& earlier_options() {
    // ssl and qrtgui are True by default, so --ssl and --qrtgui are tried after their opposites.
    // Without that, a prefix with no effect at all would pass.
    static const std::vector<EarlierOption> options = {
        {"--server", {}, {"h1"}, {{"server", "'h1'"}}},
        {"--host-url", {}, {"h2"}, {{"server", "'h2'"}}},
        {"--port", {}, {"7"}, {{"port", "7"}}},
        {"--driveExec", {}, {"/x"}, {{"driveExec", "/x"}}},
        {"--name", {}, {"n1"}, {{"env_name", "n1"}}},
        {"--env_name", {}, {"n2"}, {{"env_name", "n2"}}},
        {"--ssl", {"--no-ssl"}, {}, {{"ssl", "True"}}},
        {"--no-ssl", {}, {}, {{"ssl", "False"}}},
        {"--qrtgui", {"--no-qrtgui"}, {}, {{"qrtgui", "True"}}},
        {"--no-qrtgui", {}, {}, {{"qrtgui", "False"}}},
        {"--debug", {}, {}, {{"debug", "True"}}},
        {"--no-start-qrt", {}, {}, {{"startqrt", "False"}}},
        {"--design-mode", {}, {}, {{"designMode", "True"}}},
        {"--suite-root-folder", {}, {"/s"}, {{"suiteRootFolder", "/s"}}},
        {"--token", {}, {"t1"}, {{"token", "'t1'"}}},
        {"--retry-auth", {}, {}, {{"retryAuth", "True"}}},
        {"--compatibility-mode", {}, {}, {{"keycloakEnabled", "False"}}},
        {"--file", {}, {"/f.ini"}, {{"config_file", "/f.ini"}}},
        {"--env-id", {}, {"e1"}, {{"env_id", "'e1'"}}},
        {"--token-url", {}, {"u1"}, {{"token_url", "'u1'"}}},
    };
    return options;
}

// Each prefix is judged by the earlier list alone and then given to the parser of today. If a new
// option shares a prefix that used to be unique, the parse throws and the test fails, unless the
// prefix is listed in now_shared.
TEST(ArgumentsPrefixes, EveryPrefixThatNamedOneOptionBeforeStillNamesIt) {
    // "--token-" alone named --token-url before; it is shared with --token-file now.
    const std::set<std::string> now_shared = {"--token-"};
    int checked = 0;
    for (const EarlierOption& option : earlier_options()) {
        // Starts at 3, which is the two dashes and one letter, since -- alone ends the options.
        for (size_t length = 3; length <= option.name.size(); ++length) {
            const std::string prefix = option.name.substr(0, length);
            // A full name wins even when it begins another one, as --token begins --token-url, so
            // exact names are not subject to the count below.
            const bool exact = length == option.name.size();
            const auto starts = [&](const EarlierOption& other) {
                return other.name.starts_with(prefix);
            };
            const auto& all = earlier_options();
            // --help is not in the list but takes part in prefix matching, so "--h" has to be
            // treated as ambiguous here.
            const bool help_too = std::string("--help").starts_with(prefix);
            // For example, "--s" begins --server, --ssl and --suite-root-folder and is skipped,
            // while "--se" begins only --server and is checked.
            if (!exact && (help_too || std::count_if(all.begin(), all.end(), starts) != 1))
                continue;  // ambiguous before
            std::vector<std::string> args = option.before;
            args.push_back(prefix);
            args.insert(args.end(), option.value.begin(), option.value.end());
            // These prefixes must now fail as ambiguous. Picking one of the candidates silently
            // would change the meaning of existing command lines.
            if (now_shared.contains(prefix)) {
                EXPECT_THROW(parse(args), ArgumentParserExit) << prefix;
                continue;
            }
            SCOPED_TRACE(prefix);
            expect_fields(parse(args), option.shows);
            ++checked;
        }
    }
    EXPECT_GT(checked, 100);  // the loop above is not empty
    // The new options by their exact names and unique prefixes.
    EXPECT_EQ(parse({"--token-f", "/nonexistent/t", "--token", "t"}).token, "t");
    // rfind with position 0 matches only at the start, so this shows that the version text was
    // printed and not the help.
    EXPECT_EQ(help_for({"--vers"}, {}).rfind("orx-agent ", 0), 0u);
}

TEST(ArgumentsVersion, PrintsTheBuildTheLibrariesAndTheAgentsVersion) {
    const std::string text = help_for({"--version"}, {});
    EXPECT_EQ(text, orx::agent::agent_version_text());
    // The revision is optional, as a build may have none. If present it has twelve hexadecimal
    // digits, with -modified after them in some builds.
    static const std::regex shape(
        "orx-agent \\d+\\.\\d+\\.\\d+( \\(revision [0-9a-f]{12}(-modified)?\\))?\n"
        "libcurl \\d+\\.\\d+\\.\\d+\n"
        "OpenSSL \\d+\\.\\d+\\.\\d+\n"
        "Boost 1\\.\\d+\\.\\d+\n"
        "Vexlo ORX agent version 6\\.1\\.0-12, build 2351788141\n");
    // regex_match needs the entire text to fit, including the last newline, so an additional line
    // would fail.
    EXPECT_TRUE(std::regex_match(text, shape)) << text;
    EXPECT_NE(text.find(std::string(orx::version_info::project_version())), std::string::npos);
    // Built from a checkout (as the tests are): the revision is there.
    if (fs::exists(fs::path(ORX_SOURCE_DIR) / ".git")) {
        EXPECT_NE(text.find(" (revision "), std::string::npos) << text;
    }
}

// A token file written with the given mode.
fs::path token_file(const orx::test::TempDir& dir, const std::string& name,
                    const std::string& content, fs::perms mode) {
    fs::path path = dir / name;
    // The stream is a temporary and closes at the end of this statement. The mode is set only
    // afterwards, because a file already made read-only could not be opened for writing.
    std::ofstream(path) << content;
    fs::permissions(path, mode);
    return path;
}

TEST(ArgumentsToken, TheCommandLineWinsThenTheFileThenTheEnvironment) {
    // The file holds blanks before the token and \r\n after it, and both are expected to be
    // trimmed away.
    orx::test::TempDir dir("orx-token");
    const auto file =
        token_file(dir, "token", "  from-file\r\n", fs::perms::owner_read | fs::perms::owner_write);
    struct Case {
        std::vector<std::string> args;
        Env env;
        std::string token;
    };
    // An empty --token counts as not given, so the file is used in its place. An empty ORX_TOKEN
    // likewise gives no token, not an empty one.
    const Case cases[] = {
        {{"--token", "from-cli", "--token-file", file.string()},
         {{"ORX_TOKEN", "env"}},
         "'from-cli'"},
        {{"--token-file", file.string()}, {{"ORX_TOKEN", "env"}}, "'from-file'"},
        {{}, {{"ORX_TOKEN", "from-env"}}, "'from-env'"},
        {{"--token", "", "--token-file", file.string()}, {}, "'from-file'"},
        {{}, {{"ORX_TOKEN", ""}}, "None"},
        {{}, {}, "None"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "env" : c.args[0]);
        expect_fields(parse(c.args, c.env), {{"token", c.token}});
    }
}

TEST(ArgumentsToken, AFileOthersCanReadOrThatIsNoTokenIsRefused) {
    orx::test::TempDir dir("orx-token");
    using P = fs::perms;
    // Mode 0600. Adding others_read gives 0604 and adding group_read gives 0640, which are the
    // modes the messages show.
    const P owner = P::owner_read | P::owner_write;
    struct Case {
        fs::path file;
        std::string message;
    };
    // One extra read bit, for the group or for others, is enough for a refusal. A file with only
    // blanks and a newline is empty after trimming, and 70000 bytes exceed the limit of 65536.
    // Keep the word "secret" out of the file names, because a message that quotes the path would
    // then fail the check below.
    const Case cases[] = {
        {token_file(dir, "world", "secret-1", owner | P::others_read),
         "can be read by others (mode 0604)"},
        {token_file(dir, "group", "secret-2", owner | P::group_read),
         "can be read by others (mode 0640)"},
        {token_file(dir, "both", "secret-3", P(0644)), "(mode 0644)"},
        {token_file(dir, "empty", " \n", owner), "is empty"},
        {dir / "missing", "cannot open"},
        {dir.path(), "not a regular file"},
        {token_file(dir, "large", std::string(70000, 'x'), owner), "larger than 65536 bytes"},
    };
    for (const Case& c : cases) {
        try {
            parse({"--token-file", c.file.string()});
            ADD_FAILURE() << c.file << " was taken";
        } catch (const orx::agent::TokenFileError& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find(c.message), std::string::npos) << text;
            // The contents of three of the files begin with "secret", so finding that word would
            // mean that the message repeats the token.
            EXPECT_EQ(text.find("secret"), std::string::npos) << text;
        }
    }
    // Readable by its owner alone, also without write permission, it is taken.
    EXPECT_EQ(parse({"--token-file", token_file(dir, "ro", "t", P::owner_read).string()}).token,
              "t");
}

}  // namespace
