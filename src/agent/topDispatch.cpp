// The dispatcher of the server's messages: engine commands, file actions, registration and the
// server's "error". Runs on the link's thread, one message at a time.
#include <filesystem>

#include "agent/top.hpp"
#include "agent/zunConstants.hpp"
#include "common/base64.hpp"
#include "common/logging.hpp"
#include "common/png.hpp"
#include "common/python_text.hpp"
#include "common/text_file.hpp"
#include "common/xmlrpc/json.hpp"
#include "common/xmlrpc/text.hpp"

namespace orx::agent {
namespace {

// A JSON value's truth as the server means it: anything but false, null, 0, "", [] and {}.
bool is_truthy(const Json& v) {
    if (v.is_null())
        return false;
    if (v.is_boolean())
        return v.get<bool>();
    if (v.is_number())
        return v.get<double>() != 0.0;
    if (v.is_string() || v.is_array() || v.is_object())
        return !v.empty();
    return true;
}

// An empty text, array or map; other values (numbers, truth values) count as results.
bool is_empty_result(const xmlrpc::Value& v) {
    if (const auto* s = v.get_if<std::string>())
        return s->empty();
    if (const auto* a = v.get_if<xmlrpc::Array>())
        return a->empty();
    if (const auto* m = v.get_if<xmlrpc::Struct>())
        return m->empty();
    return false;
}

// The result map as compact JSON in base64url.
std::string encoded_result(const xmlrpc::Value& map) {
    return base64::encode_url(json_text::compact_form(xmlrpc::to_json(map)));
}

// A capture answer as JSON: values without a JSON form are written as text (date-times as the
// engine sent them, binary data in standard base64).
Json capture_json(const xmlrpc::Value& v) {
    if (const auto* d = v.get_if<xmlrpc::DateTime>())
        return d->text;
    if (const auto* b = v.get_if<xmlrpc::Binary>())
        return base64::encode(b->bytes);
    // Lists and maps are rebuilt item by item, so a date or binary value is reached at any depth;
    // xmlrpc::to_json() at the end gets just the values that are none of these. In a map, a
    // repeated name keeps its last value.
    if (const auto* a = v.get_if<xmlrpc::Array>()) {
        Json out = Json::array();
        for (const auto& item : *a)
            out.push_back(capture_json(item));
        return out;
    }
    if (const auto* m = v.get_if<xmlrpc::Struct>()) {
        Json out = Json::object();
        for (const auto& [key, value] : *m)
            out[key] = capture_json(value);
        return out;
    }
    return xmlrpc::to_json(v);
}

// Reading a missing key from a const Json is undefined behaviour, so the name is tested first. The
// exception leaves the handler, and the request gets no reply.
const Json& member(const Json& request, const char* name) {
    if (!request.contains(name))
        throw std::invalid_argument(std::string("missing '") + name + "'");
    return request[name];
}

}  // namespace

// The first matching case wins, in the order error, registered, script, scriptFile, other
// commands, actions; a message that fits none is dropped without a reply. A "scriptFile" whose
// "arg" has no "path" falls through to generalCommand().
void Top::wsMessageReceived(const std::string& text) {
    auto log = logging::root();
    // No request nests this deep; refusing it keeps every recursive step below safe.
    constexpr size_t kMaxNesting = 200;
    // The depth is measured on the raw text, before the recursive parser sees it. Text nested 201
    // levels deep becomes a discarded value, just as malformed JSON does, so the one test below
    // handles both.
    Json request = json_text::nesting_depth(text) > kMaxNesting ? Json(Json::value_t::discarded)
                                                                : Json::parse(text, nullptr, false);
    if (request.is_discarded()) {
        LOG_DEBUG(log, "Received from server \"{}\"", text);
        return;
    }
    LOG_DEBUG(log, "Received from server\n{}", json_text::debug_form(request));
    if (!request.is_object())
        return;

    // Handed to every handler and sent back in the command replies; a request without the member
    // is answered with 0.
    const Json msgIdent =
        request.contains("vexDriveMsgIdent") ? request["vexDriveMsgIdent"] : Json(0);
    if (request.contains("error")) {
        LOG_ERROR(log, "ERROR {0}", python_text::str(request["error"]));
        close();
        return;
    }
    if (request.contains("registered")) {
        const Json flags = request.value("flags", Json::object());
        const std::string flag(ENABLE_ORX_CLOUD_SUT);
        // All the conditions must hold: the flag is present and true, the mode is DESIGN and
        // qrtgui_ is set. The bridge's switch is set before init_vd() is called, and a later
        // registration without the flag does not clear it here.
        if (flags.is_object() && flags.contains(flag) && is_truthy(flags[flag]) &&
            qrtIdent_["executionMode"] == "DESIGN" && qrtgui_) {
            vexDriveInterface_->cloud_sut_enabled = true;
        }
        vexDriveInterface_->init_vd();
        return;
    }
    const Json* cmd = request.contains("cmd") ? &request["cmd"] : nullptr;
    if (cmd && *cmd == "script")
        return scriptCommand(request, msgIdent);
    if (cmd && *cmd == "scriptFile" && request.contains("arg") && request["arg"].is_object() &&
        request["arg"].contains("path")) {
        return scriptFileCommand(request, msgIdent);
    }
    if (cmd && request.contains("arg"))
        return generalCommand(request, msgIdent);
    if (request.contains("action"))
        return actionDispatch(request, msgIdent);
}

void Top::reply(Json message) {
    webSocketConnection_->send(std::move(message));
}

void Top::scriptCommand(const Json& request, const Json& msgIdent) {
    EngineResult result =
        vexDriveInterface_->send("script", xmlrpc::from_json(member(request, "arg")));
    // RunDate values must be text before the map is turned into JSON, so the cleaning comes before
    // encoded_result().
    cleanDictForJSON(result.map);
    const std::string encoded = encoded_result(result.map);
    // The presence of "deferred" counts, not its value: even false is copied into the reply.
    if (request.contains("deferred")) {
        reply({{"deferred", request["deferred"]},
               {"vexDriveMsgIdent", msgIdent},
               {"result", encoded}});
    } else {
        reply({{"result", encoded}, {"vexDriveMsgIdent", msgIdent}});
    }
}

void Top::scriptFileCommand(const Json& request, const Json& msgIdent) {
    const Json& arg = request["arg"];
    const std::string folder = arg["path"].get<std::string>();
    const std::string file = member(arg, "scriptFile").get<std::string>();
    // The engine is sent the script's text together with the folder, not the file's name, so the
    // file is read here on the agent's side.
    const std::string script = text_file::read_text(std::filesystem::path(folder) / file);
    EngineResult result = vexDriveInterface_->send(
        "script", xmlrpc::Value(xmlrpc::Struct{{"path", folder}, {"script", script}}));
    // This reply carries the engine's value as plain JSON, whereas scriptCommand() sends the
    // result map encoded as base64url.
    const Json value = xmlrpc::to_json(result.value);
    if (request.contains("deferred")) {
        reply(
            {{"deferred", request["deferred"]}, {"vexDriveMsgIdent", msgIdent}, {"result", value}});
    } else {
        reply({{"result", value}, {"vexDriveMsgIdent", msgIdent}});
    }
}

void Top::generalCommand(const Json& request, const Json& msgIdent) {
    auto log = logging::root();
    const std::string cmd = request["cmd"].get<std::string>();
    LOG_INFO(log, "Performing CMD {0}", cmd);
    xmlrpc::Value arg;
    // This command's argument arrives as base64 text and goes to the engine as binary data; an
    // argument that is not a text throws before anything is sent.
    if (cmd == "ExecuteWithTimeout") {
        arg = xmlrpc::Binary{base64::decode_lenient(request["arg"].get<std::string>())};
    } else {
        arg = xmlrpc::from_json(request["arg"]);
    }
    sessionLocationSetup(request);
    EngineResult result = vexDriveInterface_->send(cmd, arg);
    const bool deferred = request.contains("deferred");

    // The picture is built from the map's "Result". If the engine call failed, that record has no
    // width, so sutScreenSave() throws and no reply goes out.
    if (cmd == "GetScreen") {
        const std::string png = base64::encode(sutScreenSave(result.map));
        if (deferred) {
            reply({{"deferred", request["deferred"]},
                   {"vexDriveMsgIdent", msgIdent},
                   {"sutscreen", png}});
        } else {
            reply({{"sutscreen", png}, {"vexDriveMsgIdent", msgIdent}});
        }
        return;
    }
    if (cmd == "CaptureImage") {
        const Json map = capture_json(result.map);
        if (deferred) {
            reply({{"deferred", request["deferred"]},
                   {"vexDriveMsgIdent", msgIdent},
                   {"result", map}});
        } else {
            reply({{"result", map}, {"vexDriveMsgIdent", msgIdent}});
        }
        return;
    }

    const Json images = imageFileProcess(result.map);
    try {
        // A failure here is only logged, and the reply still goes out with the map as it then
        // stands. A failure of imageFileProcess() is outside the try block and ends the request.
        replaceImageFileNamesDict(images, result.map);
    } catch (const std::exception& e) {
        LOG_EXCEPTION_AT(log, spdlog::level::err, e, "Failed to replace images");
    }
    // The value decides which reply is sent, while the content comes from the map. A failed engine
    // call has a non-empty value and so reports its map; an unrecognised command leaves the value
    // as "" and, unless deferred, is answered with "No data here".
    if (!is_empty_result(result.value)) {
        cleanDictForJSON(result.map);
        reply({{"msg", encoded_result(result.map)},
               {"vexDriveMsgIdent", msgIdent},
               {"images", images}});
    } else if (deferred) {
        reply({{"deferred", request["deferred"]},
               {"vexDriveMsgIdent", msgIdent},
               {"msg", xmlrpc::to_json(result.value)}});
    } else {
        reply({{"msg", "No data here"}, {"vexDriveMsgIdent", msgIdent}});
    }
}

void Top::actionDispatch(const Json& request, const Json& msgIdent) {
    const Json& action = request["action"];
    if (!action.is_string())
        throw std::invalid_argument("'action' is not a text");
    const Json result = run_action(actions_, action.get<std::string>(), request);
    // action_reply() may return nothing, and then the action ends without a message to the server.
    if (auto message = action_reply(request, msgIdent, result))
        reply(std::move(*message));
}

// Works in place and descends through nested maps but not into lists: {"Result": {"RunDate":
// date}} has its date replaced by text, while a RunDate inside a list stays as it is. Anything but
// a map is left alone.
void Top::cleanDictForJSON(xmlrpc::Value& resultMap) {
    auto* members = resultMap.get_if<xmlrpc::Struct>();
    if (!members)
        return;
    for (auto& [name, value] : *members) {
        if (value.is<xmlrpc::Struct>()) {
            cleanDictForJSON(value);
        } else if (name == "RunDate") {
            value = xmlrpc::str(value);
        }
    }
}

std::string Top::sutScreenSave(const xmlrpc::Value& resultMap) {
    const xmlrpc::Value* screen = resultMap.find("Result");
    if (!screen)
        throw std::invalid_argument("the screen result has no \"Result\"");
    const auto* width = screen->find("width") ? screen->find("width")->get_if<int64_t>() : nullptr;
    const auto* height =
        screen->find("height") ? screen->find("height")->get_if<int64_t>() : nullptr;
    const xmlrpc::Value* data = screen->find("data");
    // Negative sizes are refused because the cast to uint32_t below would turn -1 into 4294967295;
    // zero passes this test.
    if (!width || !height || !data || *width < 0 || *height < 0) {
        throw std::invalid_argument("the screen result lacks its width, height or data");
    }
    std::string_view bytes;
    // Both forms occur: a captured screen holds binary data, and the substitute record for an
    // unreadable answer holds an empty text. The view points into resultMap, so nothing is copied.
    if (const auto* b = data->get_if<xmlrpc::Binary>()) {
        bytes = b->bytes;
    } else if (const auto* s = data->get_if<std::string>()) {
        bytes = *s;
    } else {
        throw std::invalid_argument("the screen data is not binary");
    }
    return png::encode_rgb_png(static_cast<uint32_t>(*width), static_cast<uint32_t>(*height),
                               bytes);
}

}  // namespace orx::agent
