/*
 * Carries one server command to the engine as a sequence of XML-RPC calls and shapes the answer
 * into a value and a map. send looks up the command's row, runs its method through a member
 * pointer and turns what is thrown there into the failure pair, so the steps below throw freely.
 * The calls to the engine meet in xml_rpc_call. Script and image commands close a leftover
 * session, start their own and work in it before ending it; the engine keeps that session between
 * calls, so the order matters.
 */
#include "agent/engine/engineRelay.hpp"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "agent/engine/serverCommands.hpp"
#include "common/logging.hpp"
#include "common/xmlrpc/codec.hpp"
#include "common/xmlrpc/text.hpp"

namespace orx::agent {

using xmlrpc::Value;

namespace {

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

// The error text is just the quoted name, such as 'path', and send passes it on as the
// faultString. The reference points into the map, so the map must outlive it.
const Value& require_member(const Value& map, std::string_view name) {
    const Value* member = map.find(name);
    if (!member)
        throw EngineCommandError(fmt::format("'{}'", name));
    return *member;
}

Value path_or_empty(const Value& arg) {
    const Value* path = arg.find("path");
    return path ? *path : Value("");
}

int64_t as_integer(const Value& v) {
    if (const auto* i = v.get_if<int64_t>())
        return *i;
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
    const auto* rect = require_member(first, "rectangle").get_if<xmlrpc::Array>();
    if (!rect || rect->size() < 4)
        throw EngineCommandError("the screen rectangle is not a list of four");
    // Items 2 and 3 of the rectangle serve as the size: [0, 0, 1920, 1080] gives width 1920 and
    // height 1080.
    return Value(xmlrpc::Struct{{"sutName", Value(sut_name)},
                                {"data", Value(*data)},
                                {"width", Value(as_integer((*rect)[2]))},
                                {"height", Value(as_integer((*rect)[3]))}});
}

// An answer struct with its text result.
EngineResult text_result(Value answer) {
    // The text is built first because the next line moves the answer away.
    std::string text = EngineRelay::stringFromResponse(answer);
    return {Value(std::move(text)), std::move(answer)};
}

EngineResult empty_pair() {
    return {Value(""), Value(xmlrpc::Struct{})};
}

}  // namespace

std::string random_uuid() {
    // One generator per thread, since a Boost generator must not be used by two threads at once
    // without a lock.
    thread_local boost::uuids::random_generator generate;
    return boost::uuids::to_string(generate());
}

EngineRelay::EngineRelay(int port, std::chrono::milliseconds XMLRPC_TIMEOUT, UuidSource new_uuid)
    : transport_(fmt::format("http://127.0.0.1:{}/", port), XMLRPC_TIMEOUT),
      new_uuid_(new_uuid ? std::move(new_uuid) : random_uuid) {}

// ---- XML-RPC calls ----

Value EngineRelay::xml_rpc_call(const std::string& method_name, const std::vector<Value>& args) {
    // Sending and decoding have separate try blocks: the first deals with failures to get an
    // answer, the second with an answer that arrived but is a fault or cannot be decoded, and so
    // can log that answer.
    auto log = logging::root();
    const std::string request = xmlrpc::encode_request(method_name, args);
    LOG_DEBUG(log, "Sending {} command to QRT:\n{}", method_name, request);
    std::string answer;
    try {
        answer = transport_.post(request);
    } catch (const xmlrpc::ConnectionRefused& e) {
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

Value EngineRelay::start_session(const Value& arg) {
    return xml_rpc_call("StartSession", {arg});
}
Value EngineRelay::end_session(const Value& arg) {
    return xml_rpc_call("EndSession", {arg});
}
Value EngineRelay::execute(const Value& arg) {
    return xml_rpc_call("execute", {arg});
}
Value EngineRelay::execute_with_timeout(int timeout, const Value& arg) {
    return xml_rpc_call("ExecuteWithTimeout", {Value(timeout), arg});
}
Value EngineRelay::update(int timeout) {
    return xml_rpc_call("Update", {Value(timeout)});
}
Value EngineRelay::capture_image(const Value& arg) {
    return xml_rpc_call("CaptureImage", {arg});
}
Value EngineRelay::get_screen(const Value& arg) {
    return xml_rpc_call("GetScreen", {arg});
}
Value EngineRelay::quit(const Value& arg) {
    return xml_rpc_call("Quit", {arg});
}

// Used where no session may be open, so a failed "EndSession" must not stop the command;
// end_session itself lets the failure through.
void EngineRelay::forceCloseSession(const Value& arg) {
    const Value* path = arg.find("path");
    try {
        end_session(path ? *path : Value(""));
    } catch (const std::exception&) {
        LOG_DEBUG(logging::root(), "Failed to close session for {}",
                  path ? xmlrpc::str(*path) : "");
    }
}

// On success the session is left open and the caller must end it with the same path. With no host
// or with two, none is picked and the session is ended here, so the caller has nothing left to
// end.
std::optional<std::string> EngineRelay::sessionWithOneSystem(const Value& arg, const Value& path) {
    forceCloseSession(arg);
    start_session(path);
    const std::vector<Value> hosts = connectedHosts();
    if (hosts.size() == 1)
        return xmlrpc::str(hosts[0]);
    end_session(path);
    return std::nullopt;
}

std::vector<Value> EngineRelay::connectedHosts() {
    const Value answer = execute(Value(kConnectionQuery));
    const auto* hosts = require_member(answer, "ReturnValue").get_if<xmlrpc::Array>();
    if (!hosts)
        throw EngineCommandError("the connection list is not a list");
    std::vector<Value> connected;
    for (const Value& host : *hosts) {
        const Value& status = require_member(host, "Status");
        if (status == Value("Connected"))
            connected.push_back(require_member(host, "Name"));
    }
    return connected;
}

// ---- commands ----

EngineResult EngineRelay::send(const std::string& cmd, const Value& arg) {
    auto log = logging::root();
    // The pair stays empty when the row has no engine call, so an unknown command gives an empty
    // result and not a failure.
    EngineResult result = empty_pair();
    const ServerCommand& command = server_command(cmd);
    try {
        LOG_INFO(log, "Executing on QRT: {}({})", cmd, xmlrpc::str(arg));
        if (command.engine_call) {
            result = (this->*command.engine_call)(arg);
        } else {
            LOG_ERROR(log, "Command {} not recognised", cmd);
        }
    } catch (const std::exception& e) {
        LOG_EXCEPTION_AT(log, spdlog::level::err, e, "Call to QRT failed: {}", e.what());
        return failurePair(e.what());
    } catch (...) {
        LOG_ERROR(log, "Call to QRT failed: {}", logging::describe_current_exception());
        return failurePair("unknown failure");
    }
    // Reached only without an exception, so a failure's "Output" is not logged here. The flag
    // comes from the table row and is false for the two image commands.
    if (const Value* output = result.map.find("Output"); output && command.logs_output)
        LOG_INFO(log, "{}", xmlrpc::str(*output));
    return result;
}

EngineResult EngineRelay::run_execute(const Value& arg) {
    return text_result(execute(arg));
}

EngineResult EngineRelay::run_script(const Value& arg) {
    require_struct(arg, "script");
    forceCloseSession(arg);
    start_session(path_or_empty(arg));
    EngineResult result = text_result(execute(require_member(arg, "script")));
    // The result is already built, so the forgiving close is used: a failed "EndSession" must not
    // turn a finished script into a failure.
    forceCloseSession(arg);
    return result;
}

// defaultTimeout is 10 seconds, below the 30 seconds EngineTimings allows the HTTP call by
// default; a value above that would let the transport give up while the engine is still within its
// own limit.
EngineResult EngineRelay::run_execute_with_timeout(const Value& arg) {
    return text_result(execute_with_timeout(defaultTimeout, arg));
}

EngineResult EngineRelay::run_update(const Value& /*arg*/) {
    return text_result(update(defaultTimeout));
}

EngineResult EngineRelay::run_capture_image(const Value& arg) {
    require_struct(arg, "CaptureImage");
    const Value& path = require_member(arg, "path");
    LOG_DEBUG(logging::root(), "Capture Image for path={}", xmlrpc::str(path));
    const std::optional<std::string> sut = sessionWithOneSystem(arg, path);
    if (!sut)
        return empty_pair();
    execute(Value(fmt::format("connect \"{}\"", *sut)));
    // A copy, because the argument is const and a missing "imageName" has to be added: a new UUID
    // plus ".png". get_if cannot give null here, as require_struct has already checked the
    // argument.
    Value image_arg = arg;
    if (!image_arg.find("imageName"))
        image_arg.get_if<xmlrpc::Struct>()->emplace_back("imageName", Value(new_uuid_() + ".png"));
    Value answer = capture_image(image_arg);
    end_session(path);
    Value map(xmlrpc::Struct{
        {"Output",
         Value(fmt::format("Image captured {}.", xmlrpc::str(*image_arg.find("imageName"))))},
        {"Result", answer}});
    return {std::move(answer), std::move(map)};
}

EngineResult EngineRelay::run_get_screen(const Value& arg) {
    auto log = logging::root();
    require_struct(arg, "GetScreen");
    const Value& path = require_member(arg, "path");
    LOG_DEBUG(log, "GetScreen path={}", xmlrpc::str(path));
    const std::optional<std::string> connected = sessionWithOneSystem(arg, path);
    if (!connected)
        return empty_pair();
    const std::string& sut = *connected;
    LOG_DEBUG(log, "Hosts={}", sut);
    execute(Value(fmt::format("connect \"{}\"", sut)));
    Value answer = get_screen(arg);
    // Ended before the answer is examined, so a malformed answer cannot leave the session open.
    end_session(path);
    Value map;
    // A malformed screen answer is settled here and does not reach send: the map keeps its shape
    // with empty data and a size of 0 by 0, and the answer is still returned as the value.
    try {
        map = Value(xmlrpc::Struct{{"Output", Value(fmt::format("SUT {} screen captured.", sut))},
                                   {"Result", screen_record(sut, answer)}});
    } catch (const std::exception& e) {
        LOG_ERROR(log, "Error receiving data: {}, {}", xmlrpc::str(answer), e.what());
        map = Value(xmlrpc::Struct{{"Output", Value("Error capturing image")},
                                   {"Result", Value(xmlrpc::Struct{{"sutName", Value(sut)},
                                                                   {"data", Value("")},
                                                                   {"width", Value(0)},
                                                                   {"height", Value(0)}})}});
    }
    return {std::move(answer), std::move(map)};
}

EngineResult EngineRelay::run_start_session(const Value& arg) {
    const auto* text = arg.get_if<std::string>();
    if (!text)
        throw EngineCommandError("StartSession needs a folder path, not " + xmlrpc::repr(arg));
    std::string path = *text;
    // Backslashes become slashes so that a Windows style path also resolves on other systems;
    // make_preferred below restores the platform's own form. "C:\suites\a" is checked as
    // "C:/suites/a" and on Windows sent as "C:\suites\a".
    std::replace(path.begin(), path.end(), '\\', '/');
    std::error_code ec;
    // With the error code, exists does not throw: a path that cannot be examined counts as
    // missing.
    if (!std::filesystem::exists(path, ec)) {
        throw EngineCommandError(
            fmt::format("Unable to StartSession: path {} does not exist", path));
    }
    return {start_session(Value(std::filesystem::path(path).make_preferred().string())),
            Value(xmlrpc::Struct{})};
}

EngineResult EngineRelay::run_end_session(const Value& /*arg*/) {
    return {end_session(Value("")), Value(xmlrpc::Struct{})};
}

// The message appears three times: at the end of the text, as "Output" and as "faultString". The
// counts are strings in the map too. The message "no <path>" gives a text that ends in
// "faultString=no path".
EngineResult EngineRelay::failurePair(const std::string& message) {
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

// Members are joined in their order, with ", " after each value, the last included. {Output: "ok",
// Result: {Status: "Success"}} gives "Output=ok, Result=Status=Success, ". An empty struct gives
// an empty text.
std::string EngineRelay::stringFromResponse(const Value& response) {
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
            text += name + "=" + xmlrpc::str(value) + ", ";
        }
    }
    return text;
}

// Drops whole lines that begin with ">>>" or "<<<" and strips angle brackets from the rest. The
// three lines ">>>a", "b<c>" and "<<<d" come out as "bc".
std::string EngineRelay::filterVexloFunctionalOutput(const std::string& text) {
    std::string out;
    bool first = true;
    size_t start = 0;
    while (true) {
        const size_t end = text.find('\n', start);
        std::string_view line(text.data() + start,
                              (end == std::string::npos ? text.size() : end) - start);
        // The prefix is tested on the raw line; once the brackets were removed, the markers would
        // be gone.
        if (!line.starts_with(">>>") && !line.starts_with("<<<")) {
            // The flag, not an empty out, decides on the newline, so a blank first line survives:
            // "\nx" stays "\nx".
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
