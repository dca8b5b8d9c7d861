/*
 * Turns one text from the server into work and at most one reply. dispatch parses the text and
 * picks a branch by the members present; a command gets its argument from command_argument, goes
 * to the engine, and its result is shaped by the command's reply form, while an action goes to the
 * action table. Replies are built by build_reply and leave through reply, which drops an absent
 * one. Exceptions from reading arguments, running handlers or shaping results pass through to the
 * caller.
 */
#include "agent/dispatcher/messageDispatcher.hpp"

#include <filesystem>

#include "agent/dispatcher/reply.hpp"
#include "common/files/text_file.hpp"
#include "common/logging.hpp"
#include "common/png.hpp"
#include "common/text/base64.hpp"
#include "common/text/json_reader.hpp"
#include "common/text/json_text.hpp"
#include "common/text/python_text.hpp"
#include "common/xmlrpc/json.hpp"
#include "common/xmlrpc/text.hpp"
#include "settings/zunConstants.hpp"

namespace orx::agent {
namespace {

using Json = nlohmann::ordered_json;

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
    // get_if gives null for another type, so each test falls through to the next. This differs
    // from the test in reply.cpp, where 0 and false are empty too.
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
    // Both callers run cleanDictForJSON first, so a "RunDate" in the map or its nested maps is
    // already text when to_json meets it.
    return base64::encode_url(json_text::compact_form(xmlrpc::to_json(map)));
}

// A capture answer as JSON: values without a JSON form are written as text (date-times as the
// engine sent them, binary data in standard base64).
Json capture_json(const xmlrpc::Value& v) {
    if (const auto* d = v.get_if<xmlrpc::DateTime>())
        return d->text;
    if (const auto* b = v.get_if<xmlrpc::Binary>())
        return base64::encode(b->bytes);
    // Arrays and maps are rebuilt item by item, so that a date-time or binary value at any depth
    // passes through the two cases above; to_json at the end gets just what is none of these four
    // types.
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

// Returns a reference into the request, which must outlive it. The check has to come first,
// because operator[] on a const JSON value requires the key to exist; a value that is not an
// object contains no key and so throws as well.
const Json& member(const Json& request, const char* name) {
    if (!request.contains(name))
        throw std::invalid_argument(std::string("missing '") + name + "'");
    return request[name];
}

// No request nests this deep; refusing it keeps every recursive step below safe.
constexpr size_t kMaxNesting = 200;

// General commands go to the engine under their own name and have the session location set up
// first; the two script forms do neither.
bool is_general(ArgumentForm form) {
    return form == ArgumentForm::Value || form == ArgumentForm::Base64Bytes;
}

// The engine's argument of a command, in the form the command takes it.
xmlrpc::Value command_argument(ArgumentForm form, const Json& request) {
    switch (form) {
        case ArgumentForm::ScriptRequest:
            return xmlrpc::from_json(member(request, "arg"));
        case ArgumentForm::ScriptFile: {
            // dispatch has already checked that "arg" is an object with "path"; "scriptFile" is
            // checked here. The script is read on the agent's side, so the engine gets its text
            // and not its name: "path" "suite" with "scriptFile" "a.js" reads suite/a.js and sends
            // "path" "suite" with the file's content as "script".
            const Json& file_arg = request["arg"];
            const std::string folder = file_arg["path"].get<std::string>();
            const std::string file = member(file_arg, "scriptFile").get<std::string>();
            const std::string script = text_file::read_text(std::filesystem::path(folder) / file);
            return xmlrpc::Value(xmlrpc::Struct{{"path", folder}, {"script", script}});
        }
        case ArgumentForm::Value:
            // Needs no check of its own, here or in the next case: dispatch passes these two forms
            // on just when "arg" is present.
            return xmlrpc::from_json(request["arg"]);
        case ArgumentForm::Base64Bytes:
            return xmlrpc::Binary{base64::decode_lenient(request["arg"].get<std::string>())};
    }
    return {};
}

}  // namespace

// The engine bridge and the image handling are kept by reference and must outlive the dispatcher;
// the table and the callbacks are moved in and owned.
MessageDispatcher::MessageDispatcher(EngineBridge& engine, ImageHandling& images,
                                     ActionTable actions, ReplySink reply,
                                     std::function<void()> close, bool cloud_sut_allowed)
    : engine_(engine),
      images_(images),
      actions_(std::move(actions)),
      reply_(std::move(reply)),
      close_(std::move(close)),
      cloud_sut_allowed_(cloud_sut_allowed) {}

void MessageDispatcher::dispatch(const std::string& text) {
    auto log = logging::root();
    Json request;
    try {
        request = json_reader::parse(text, kMaxNesting);
    } catch (const json_reader::JsonReadError&) {
        // Text the reader refuses is logged and dropped, since without a parsed request there is
        // no identifier to reply to.
        LOG_DEBUG(log, "Received from server \"{}\"", text);
        return;
    }
    LOG_DEBUG(log, "Received from server\n{}", json_text::debug_form(request));
    if (!request.is_object())
        return;

    // A message without an identifier is handled all the same, and its reply carries 0 in that
    // place.
    const Json msgIdent =
        request.contains("vexDriveMsgIdent") ? request["vexDriveMsgIdent"] : Json(0);
    // The order of these tests is their precedence: a message with "error" closes the agent
    // whatever else it carries, and "registered" wins over "cmd" and "action".
    if (request.contains("error")) {
        LOG_ERROR(log, "ERROR {0}", python_text::str(request["error"]));
        close_();
        return;
    }
    if (request.contains("registered"))
        return registered(request);
    if (request.contains("cmd")) {
        const Json& cmd = request["cmd"];
        const ServerCommand& row = server_command(cmd.is_string() ? cmd.get<std::string>() : "");
        const bool has_arg = request.contains("arg");
        // A script request goes on even without "arg", and command_argument then throws for it.
        // The other forms without "arg" fall through to the action test below.
        if (row.argument == ArgumentForm::ScriptRequest)
            return command(row, request, msgIdent);
        if (row.argument == ArgumentForm::ScriptFile) {
            const bool has_path =
                has_arg && request["arg"].is_object() && request["arg"].contains("path");
            if (has_path)
                return command(row, request, msgIdent);
            // An "arg" without "path" names no script file, so the request is run by the row of
            // other commands instead.
            if (has_arg)
                return command(other_server_command(), request, msgIdent);
        } else if (has_arg) {
            return command(row, request, msgIdent);
        }
    }
    // A message that gets past this test has none of the known members, or a command without its
    // argument, and ends without a reply.
    if (request.contains("action"))
        return action(request, msgIdent);
}

void MessageDispatcher::dispatch_oversized(const std::string& head) {
    auto log = logging::root();
    const Json header = json_reader::leading_members(head, kMaxNesting);
    // All three conditions are needed: the conversion of the action to text below requires a
    // string, and the reply must carry the identifier of the message it answers.
    if (!header.contains("action") || !header["action"].is_string() ||
        !header.contains("vexDriveMsgIdent")) {
        LOG_ERROR(log,
                  "The message over the size limit is not an action with its identifier "
                  "before its large member: it gets no reply");
        return;
    }
    const std::string action = header["action"].get<std::string>();
    LOG_ERROR(log, "Action {} of message {} was too large to be read: answered with an error",
              action, json_text::compact_form(header["vexDriveMsgIdent"]));
    // The header stands in for the request, so a "deferred" among the members read still shapes
    // the reply. Without it the reply is "msg": {"result": "error"} and then the identifier; with
    // it the same object goes under "results". The object is not empty, so build_reply does not
    // drop it.
    reply(build_reply(header, header["vexDriveMsgIdent"], Envelope::ActionResult,
                      Json{{"result", "error"}}));
}

void MessageDispatcher::registered(const Json& request) {
    const Json flags = request.value("flags", Json::object());
    const std::string flag(ENABLE_ORX_CLOUD_SUT);
    // Both the server's flag and the agent's own permission are required. The setting is only
    // turned on here: a later registration without the flag leaves an earlier true in place.
    if (flags.is_object() && flags.contains(flag) && is_truthy(flags[flag]) && cloud_sut_allowed_)
        engine_.cloud_sut_enabled = true;
    engine_.init_vd();
}

void MessageDispatcher::command(const ServerCommand& command, const Json& request,
                                const Json& msgIdent) {
    auto log = logging::root();
    const bool general = is_general(command.argument);
    // The script forms are sent under this fixed name, whatever "cmd" says.
    std::string name = "script";
    if (general) {
        name = request["cmd"].get<std::string>();
        LOG_INFO(log, "Performing CMD {0}", name);
    }
    // The argument is built before the session location is set up and before the engine is called,
    // so a bad argument throws with neither of them touched.
    const xmlrpc::Value arg = command_argument(command.argument, request);
    if (general)
        images_.sessionLocationSetup(request);
    EngineResult result = engine_.send(name, arg);

    // The forms differ in their source as well as their encoding: TextResult replies from the
    // result's value, while EncodedResult, Screen and CaptureMap reply from its map.
    switch (command.reply) {
        case ReplyForm::EncodedResult:
            cleanDictForJSON(result.map);
            return reply(build_reply(request, msgIdent, Envelope::Member,
                                     encoded_result(result.map), "result"));
        case ReplyForm::TextResult:
            return reply(build_reply(request, msgIdent, Envelope::Member,
                                     xmlrpc::to_json(result.value), "result"));
        case ReplyForm::Screen:
            // PNG bytes are not valid JSON text, so they travel as base64.
            return reply(build_reply(request, msgIdent, Envelope::Member,
                                     base64::encode(sutScreenSave(result.map)), "sutscreen"));
        case ReplyForm::CaptureMap:
            // This map is sent as plain JSON and needs no cleanDictForJSON, because capture_json
            // itself turns date-times into text.
            return reply(build_reply(request, msgIdent, Envelope::Member, capture_json(result.map),
                                     "result"));
        case ReplyForm::MessageWithImages:
            break;
    }
    reply_with_images(request, msgIdent, result);
}

void MessageDispatcher::reply_with_images(const Json& request, const Json& msgIdent,
                                          EngineResult& result) {
    auto log = logging::root();
    // The images are gathered while the map still holds the engine's file names; the replacement
    // below changes the map and needs this result.
    const Json images = images_.imageFileProcess(result.map);
    try {
        images_.replaceImageFileNamesDict(images, result.map);
    } catch (const std::exception& e) {
        // A failed replacement does not cost the reply: it goes on with the images gathered above
        // and the map as the failure left it.
        LOG_EXCEPTION_AT(log, spdlog::level::err, e, "Failed to replace images");
    }
    // The value decides here, not the map. When it is empty the gathered images are not sent: an
    // immediate request is told "No data here", and a deferred one gets the empty value itself.
    if (is_empty_result(result.value)) {
        return reply(
            build_reply(request, msgIdent, Envelope::NoData, xmlrpc::to_json(result.value)));
    }
    cleanDictForJSON(result.map);
    reply(build_reply(request, msgIdent, Envelope::MessageWithImages, encoded_result(result.map),
                      "", images));
}

void MessageDispatcher::action(const Json& request, const Json& msgIdent) {
    const Json& action = request["action"];
    if (!action.is_string())
        throw std::invalid_argument("'action' is not a text");
    // The handler runs before anything is built, so one that throws sends nothing. An unknown
    // action gives [] and thus gets a reply just when the request is deferred.
    reply(build_reply(request, msgIdent, Envelope::ActionResult,
                      run_action(actions_, action.get<std::string>(), request)));
}

void MessageDispatcher::reply(std::optional<Json> message) {
    // The message is absent in one case, an empty action result for a request that is not
    // deferred.
    if (message)
        reply_(std::move(*message));
}

void MessageDispatcher::cleanDictForJSON(xmlrpc::Value& resultMap) {
    auto* members = resultMap.get_if<xmlrpc::Struct>();
    if (!members)
        return;
    // Just maps are entered; arrays stay as they are. A "RunDate" that is itself a map is entered
    // too, not made into text. In {"RunDate": d, "Sub": {"RunDate": d}} both dates become text.
    for (auto& [name, value] : *members) {
        if (value.is<xmlrpc::Struct>()) {
            cleanDictForJSON(value);
        } else if (name == "RunDate") {
            value = xmlrpc::str(value);
        }
    }
}

std::string MessageDispatcher::sutScreenSave(const xmlrpc::Value& resultMap) {
    const xmlrpc::Value* screen = resultMap.find("Result");
    if (!screen)
        throw std::invalid_argument("the screen result has no \"Result\"");
    // The type must match: a width or height that is missing or not held as int64_t leaves a null
    // pointer here, which the check below refuses.
    const auto* width = screen->find("width") ? screen->find("width")->get_if<int64_t>() : nullptr;
    const auto* height =
        screen->find("height") ? screen->find("height")->get_if<int64_t>() : nullptr;
    const xmlrpc::Value* data = screen->find("data");
    // Negative sizes must be refused before the casts to uint32_t below, which would turn -1 into
    // 4294967295.
    if (!width || !height || !data || *width < 0 || *height < 0) {
        throw std::invalid_argument("the screen result lacks its width, height or data");
    }
    // A view only: the bytes stay in resultMap, which outlives the encoding. Binary and text data
    // are both taken as raw bytes, without decoding.
    std::string_view bytes;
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
