/*
 * Carries out the agent's commands as XML-RPC calls to the engine and returns each outcome as a
 * value and a map. send() is the entry point: it picks the calls for a command, opens and ends
 * sessions around scripts and captures, and shapes the answers. The engine calls go through
 * xml_rpc_call(), which logs a failure and throws. Helpers also throw on answers of the wrong
 * shape, and send() turns whatever reaches it into a failure pair, so a failed command gives its
 * caller a result and not an exception.
 */
#include "agent/vexDriveInterface.hpp"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "common/logging.hpp"
#include "common/xmlrpc/codec.hpp"
#include "common/xmlrpc/text.hpp"

namespace orx::agent {

using xmlrpc::Value;

namespace {

// Script text for execute(); the list it returns comes back under "ReturnValue" in the answer.
constexpr std::string_view kConnectionQuery =
    "put the AllConnectionInfo into HostList\nreturn HostList";

std::string without_angle_brackets(std::string text) {
    std::erase_if(text, [](char c) { return c == '<' || c == '>'; });
    return text;
}

const xmlrpc::Struct& require_struct(const Value& arg, std::string_view cmd) {
    const auto* s = arg.get_if<xmlrpc::Struct>();
    if (!s)
        throw EngineCommandError(
            fmt::format("{} needs a map argument, not {}", cmd, xmlrpc::repr(arg)));
    return *s;
}

// The exception text is just the quoted name, for example 'path', and send() reports it to the
// caller as the faultString.
const Value& require_member(const Value& map, std::string_view name) {
    const Value* member = map.find(name);
    if (!member)
        throw EngineCommandError(fmt::format("'{}'", name));
    return *member;
}

// Falls back to the same empty text as forceCloseSession(), so that a script without a path closes
// and opens the same session.
Value path_or_empty(const Value& arg) {
    const Value* path = arg.find("path");
    return path ? *path : Value("");
}

int64_t as_integer(const Value& v) {
    if (const auto* i = v.get_if<int64_t>())
        return *i;
    // The fraction is cut off, so 1080.0 and 1080.9 both give 1080.
    if (const auto* d = v.get_if<double>())
        return static_cast<int64_t>(*d);
    throw EngineCommandError(fmt::format("not an integer: {}", xmlrpc::repr(v)));
}

// The screen record of a "GetScreen" answer: item 0 holds the raw RGB data and the rectangle.
Value screen_record(const std::string& sut_name, const Value& answer) {
    const auto* items = answer.get_if<xmlrpc::Array>();
    if (!items || items->empty())
        throw EngineCommandError("the screen answer is not a list");
    const Value& first = items->front();
    const auto* data = require_member(first, "data").get_if<xmlrpc::Binary>();
    if (!data)
        throw EngineCommandError("the screen data is not binary");
    // The size is taken from the third and fourth entries: a rectangle of [0, 0, 1920, 1080] gives
    // width 1920 and height 1080. The first two entries are not used.
    const auto* rect = require_member(first, "rectangle").get_if<xmlrpc::Array>();
    if (!rect || rect->size() < 4)
        throw EngineCommandError("the screen rectangle is not a list of four");
    return Value(xmlrpc::Struct{{"sutName", Value(sut_name)},
                                {"data", Value(*data)},
                                {"width", Value(as_integer((*rect)[2]))},
                                {"height", Value(as_integer((*rect)[3]))}});
}

}  // namespace

// ---- XML-RPC calls ----

Value VexDriveStarter::xml_rpc_call(const std::string& method_name, std::vector<Value> args) {
    auto log = logging::root();
    const std::string request = xmlrpc::encode_request(method_name, args);
    LOG_DEBUG(log, "Sending {} command to QRT:\n{}", method_name, request);
    // Declared outside the try block because decoding, which has handlers of its own, needs it
    // afterwards.
    std::string answer;
    try {
        answer = transport_.post(request);
    } catch (const xmlrpc::ConnectionRefused& e) {
        // Refused and aborted connections are logged in detail and then replaced by an error with
        // a readable message, which send() passes on as the failure text. Other errors are
        // rethrown unchanged.
        LOG_EXCEPTION_AT(log, spdlog::level::err, e, "Failed to connect to QRT:\n{}", e.what());
        throw xmlrpc::TransportError(
            "Failed to establish XMLRPC communication with Vexlo Functional");
    } catch (const xmlrpc::ConnectionAborted& e) {
        LOG_EXCEPTION_AT(log, spdlog::level::err, e, "XMLRPC Connection timed out:\n{}", e.what());
        throw xmlrpc::TransportError("XMLRPC communication with Vexlo Functional timed out");
    } catch (const std::exception& e) {
        LOG_EXCEPTION_AT(log, spdlog::level::err, e, "Unknown error occured sending xmlrpc:\n{}",
                         e.what());
        throw;
    }
    try {
        // A fault sent by the engine surfaces here as an exception, so the caller sees a returned
        // value only for a successful call.
        Value value = xmlrpc::decode_response(answer);
        LOG_DEBUG(log, "Received from QRT:\n{}", answer);
        return value;
    } catch (const xmlrpc::Fault& e) {
        LOG_EXCEPTION_AT(log, spdlog::level::err, e, "XMLRPC Fault error:\n{}", answer);
        throw;
    } catch (const std::exception& e) {
        LOG_EXCEPTION_AT(log, spdlog::level::err, e, "Unknown error occured sending xmlrpc:\n{}",
                         e.what());
        LOG_DEBUG(log, "Received from QRT:\n{}", answer);
        throw;
    }
}

Value VexDriveStarter::start_session(const Value& arg) {
    return xml_rpc_call("StartSession", {arg});
}
Value VexDriveStarter::end_session(const Value& arg) {
    return xml_rpc_call("EndSession", {arg});
}
Value VexDriveStarter::execute(const Value& arg) {
    return xml_rpc_call("execute", {arg});
}
// XML-RPC parameters go by position, so the timeout must stay ahead of the argument.
Value VexDriveStarter::execute_with_timeout(int timeout, const Value& arg) {
    return xml_rpc_call("ExecuteWithTimeout", {Value(timeout), arg});
}
Value VexDriveStarter::update(int timeout) {
    return xml_rpc_call("Update", {Value(timeout)});
}
Value VexDriveStarter::capture_image(const Value& arg) {
    return xml_rpc_call("CaptureImage", {arg});
}
Value VexDriveStarter::get_screen(const Value& arg) {
    return xml_rpc_call("GetScreen", {arg});
}
Value VexDriveStarter::quit(const Value& arg) {
    return xml_rpc_call("Quit", {arg});
}

// Ends the session for the argument's path, or for an empty path, and swallows the failure, so it
// can be called when no session may be open. send() uses it to clear a leftover session before
// starting a new one.
void VexDriveStarter::forceCloseSession(const Value& arg) {
    const Value* path = arg.find("path");
    try {
        end_session(path ? *path : Value(""));
    } catch (const std::exception&) {
        LOG_DEBUG(logging::root(), "Failed to close session for {}",
                  path ? xmlrpc::str(*path) : "");
    }
}

// The names of the connected systems under test in the engine's connection list.
std::vector<Value> VexDriveStarter::connectedHosts() {
    const Value answer = execute(Value(kConnectionQuery));
    const auto* hosts = require_member(answer, "ReturnValue").get_if<xmlrpc::Array>();
    if (!hosts)
        throw EngineCommandError("the connection list is not a list");
    std::vector<Value> connected;
    for (const Value& host : *hosts) {
        // A host without "Status" makes the whole query fail, while "Name" is needed only for
        // connected hosts. The comparison is exact: of two hosts with the states "Connected" and
        // "Offline", only the first one's name is returned.
        const Value& status = require_member(host, "Status");
        if (status == Value("Connected"))
            connected.push_back(require_member(host, "Name"));
    }
    return connected;
}

// ---- commands ----

EngineResult VexDriveStarter::send(const std::string& cmd, const Value& arg) {
    auto log = logging::root();
    // A branch that sets neither part returns this empty text and empty map; that happens for an
    // unknown command and for a capture without exactly one connected host.
    EngineResult result{Value(""), Value(xmlrpc::Struct{})};
    try {
        LOG_INFO(log, "Executing on QRT: {}({})", cmd, xmlrpc::str(arg));
        if (cmd == "execute") {
            result.map = execute(arg);
            result.value = stringFromResponse(result.map);
        } else if (cmd == "script") {
            // Checked before the first engine call, so an argument of the wrong type leaves the
            // sessions untouched.
            require_struct(arg, cmd);
            // If the script call throws, the closing step below is skipped; the session then left
            // open is ended by this line at the next script for the same path.
            forceCloseSession(arg);
            start_session(path_or_empty(arg));
            result.map = execute(require_member(arg, "script"));
            result.value = stringFromResponse(result.map);
            // The forgiving close is used here so that a failure to end the session does not turn
            // a finished script into a failed one.
            forceCloseSession(arg);
        } else if (cmd == "ExecuteWithTimeout") {
            result.map = execute_with_timeout(defaultTimeout, arg);
            result.value = stringFromResponse(result.map);
        } else if (cmd == "Update") {
            // The caller's argument is not used for this command; only the default timeout is
            // sent.
            result.map = update(defaultTimeout);
            result.value = stringFromResponse(result.map);
        } else if (cmd == "CaptureImage" || cmd == "GetScreen") {
            require_struct(arg, cmd);
            // Unlike "script", a capture has no fallback for a missing path: it fails here, before
            // any session is closed or opened.
            const Value& path = require_member(arg, "path");
            if (cmd == "CaptureImage") {
                LOG_DEBUG(log, "Capture Image for path={}", xmlrpc::str(path));
            } else {
                LOG_DEBUG(log, "GetScreen path={}", xmlrpc::str(path));
            }
            forceCloseSession(arg);
            start_session(path);
            const std::vector<Value> hosts = connectedHosts();
            // A capture needs exactly one connected host, since nothing in the argument is used to
            // choose between several. With none or more than one, the session is ended and the
            // empty result is returned.
            if (hosts.size() != 1) {
                end_session(path);
            } else if (cmd == "CaptureImage") {
                // execute() takes script text, so the host name is wrapped in a statement: for the
                // host box1 it is connect "box1".
                execute(Value(fmt::format("connect \"{}\"", xmlrpc::str(hosts[0]))));
                // The argument is const, so a name can only be added to a copy. A random UUID
                // keeps unnamed captures from sharing a file name, and the name is reported back
                // in "Output".
                Value image_arg = arg;
                if (!image_arg.find("imageName")) {
                    const std::string name =
                        boost::uuids::to_string(boost::uuids::random_generator()()) + ".png";
                    // The pointer cannot be null: require_struct() has already established that
                    // the argument is a map.
                    image_arg.get_if<xmlrpc::Struct>()->emplace_back("imageName", Value(name));
                }
                result.value = capture_image(image_arg);
                end_session(path);
                result.map = Value(xmlrpc::Struct{
                    {"Output", Value(fmt::format("Image captured {}.",
                                                 xmlrpc::str(*image_arg.find("imageName"))))},
                    {"Result", result.value}});
                // Captures return from inside the branch and so pass by the logging of "Output" at
                // the end.
                return result;
            } else {
                const std::string sut = xmlrpc::str(hosts[0]);
                LOG_DEBUG(log, "Hosts={}", sut);
                execute(Value(fmt::format("connect \"{}\"", sut)));
                result.value = get_screen(arg);
                end_session(path);
                // An answer that arrived but cannot be read is handled here and not by the outer
                // handler. The substitute record has the same four members as a real one, with
                // empty data and a size of 0 by 0, and result.value keeps the engine's raw answer.
                try {
                    result.map = Value(xmlrpc::Struct{
                        {"Output", Value(fmt::format("SUT {} screen captured.", sut))},
                        {"Result", screen_record(sut, result.value)}});
                } catch (const std::exception& e) {
                    LOG_ERROR(log, "Error receiving data: {}, {}", xmlrpc::str(result.value),
                              e.what());
                    result.map = Value(
                        xmlrpc::Struct{{"Output", Value("Error capturing image")},
                                       {"Result", Value(xmlrpc::Struct{{"sutName", Value(sut)},
                                                                       {"data", Value("")},
                                                                       {"width", Value(0)},
                                                                       {"height", Value(0)}})}});
                }
                return result;
            }
        } else if (cmd == "StartSession") {
            const auto* text = arg.get_if<std::string>();
            if (!text)
                throw EngineCommandError("StartSession needs a folder path, not " +
                                         xmlrpc::repr(arg));
            std::string path = *text;
            // Forward slashes let the existence test work on every platform; make_preferred() then
            // restores the platform's own form. On Windows "C:\work" becomes "C:/work" for the
            // test and "C:\work" again for the engine.
            std::replace(path.begin(), path.end(), '\\', '/');
            std::error_code ec;
            // The overload with an error code does not throw; a path that cannot be examined gives
            // false and is reported as not existing.
            if (!std::filesystem::exists(path, ec)) {
                throw EngineCommandError(
                    fmt::format("Unable to StartSession: path {} does not exist", path));
            }
            result.value =
                start_session(Value(std::filesystem::path(path).make_preferred().string()));
        } else if (cmd == "EndSession") {
            // The session is ended with an empty path, whatever argument the caller gave.
            result.value = end_session(Value(""));
        } else {
            LOG_ERROR(log, "Command {} not recognised", cmd);
        }
    } catch (const std::exception& e) {
        // Exceptions stop here, so callers recognise a failed command by the contents of the pair.
        LOG_EXCEPTION_AT(log, spdlog::level::err, e, "Call to QRT failed: {}", e.what());
        return failurePair(e.what());
    } catch (...) {
        LOG_ERROR(log, "Call to QRT failed: {}", logging::describe_current_exception());
        return failurePair("unknown failure");
    }
    if (const Value* output = result.map.find("Output")) {
        LOG_INFO(log, "{}", xmlrpc::str(*output));
    }
    return result;
}

// The message appears in both halves without its angle brackets: "bad <tag>" becomes "bad tag".
// The value is never empty, so Top::generalCommand() answers with the failure map and not with "No
// data here". The counts are texts, not numbers.
EngineResult VexDriveStarter::failurePair(const std::string& message) {
    const std::string msg = without_angle_brackets(message);
    EngineResult pair;
    pair.value = Value("Status=Failure, Errors=1.0, Successes=0.0, faultString=" + msg);
    pair.map =
        Value(xmlrpc::Struct{{"Output", Value(msg)},
                             {"Result", Value(xmlrpc::Struct{{"Status", Value("Failure")},
                                                             {"Errors", Value("1.0")},
                                                             {"Successes", Value("0.0")},
                                                             {"faultString", Value(msg)}})}});
    return pair;
}

// Flattens the answer into name=value pairs, each followed by a comma and a space. {"Output":
// "hi", "Result": {"Status": "Success"}} gives "Output=hi, Result=Status=Success, ", with the
// trailing separator kept. An answer that is not a map throws.
std::string VexDriveStarter::stringFromResponse(const Value& response) {
    const auto* members = response.get_if<xmlrpc::Struct>();
    if (!members) {
        throw EngineCommandError("Unexpected answer from Vexlo Functional: " +
                                 xmlrpc::repr(response));
    }
    std::string text;
    for (const auto& [name, value] : *members) {
        if (name == "Output") {
            text += name + "=" + filterVexloFunctionalOutput(xmlrpc::str(value)) + ", ";
        } else if (const auto* result = value.get_if<xmlrpc::Struct>();
                   name == "Result" && result) {
            text += name + "=";
            for (const auto& [key, item] : *result)
                text += key + "=" + xmlrpc::str(item) + ", ";
        } else {
            // A "Result" that is not a map also ends up here and is written as plain text.
            text += name + "=" + xmlrpc::str(value) + ", ";
        }
    }
    return text;
}

// Drops whole lines that begin with ">>>" or "<<<" and removes single angle brackets from the
// rest: the three lines ">>>start", "a<b>" and "<<<end" leave "ab". The line's beginning is tested
// before its brackets are removed, otherwise no marker would be recognised.
std::string VexDriveStarter::filterVexloFunctionalOutput(const std::string& text) {
    std::string out;
    bool first = true;
    size_t start = 0;
    while (true) {
        const size_t end = text.find('\n', start);
        std::string_view line(text.data() + start,
                              (end == std::string::npos ? text.size() : end) - start);
        if (!line.starts_with(">>>") && !line.starts_with("<<<")) {
            // The newline is written before each kept line except the first, so dropped lines
            // leave no blank ones behind.
            if (!first)
                out += '\n';
            first = false;
            for (char c : line) {
                if (c != '<' && c != '>')
                    out += c;
            }
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return out;
}

}  // namespace orx::agent
