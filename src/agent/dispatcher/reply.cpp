/*
 * Builds a reply's JSON from the request, its identifier and the result. The envelope first picks
 * the member's name and may replace the value or drop the reply; "deferred" in the request then
 * decides which members go out and in what order. Envelope::MessageWithImages returns early
 * because its shape does not depend on that.
 */
#include "agent/dispatcher/reply.hpp"

namespace orx::agent {
namespace {

using Json = nlohmann::ordered_json;

bool is_empty_result(const Json& value) {
    switch (value.type()) {
        case Json::value_t::boolean:
            return !value.get<bool>();
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            // An unsigned number too large for int64_t changes its value here but cannot become 0,
            // so the answer still holds.
            return value.get<int64_t>() == 0;
        case Json::value_t::number_float:
            return value.get<double>() == 0.0;
        case Json::value_t::string:
            return value.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object:
        case Json::value_t::binary:
            return value.empty();
        case Json::value_t::null:
        case Json::value_t::discarded:
            return true;
    }
    return true;
}

}  // namespace

std::optional<Json> build_reply(const Json& request, const Json& msgIdent, Envelope envelope,
                                Json value, std::string_view member, Json images) {
    // Presence counts, not the value: a request with "deferred": false is deferred too.
    const bool deferred = request.is_object() && request.contains("deferred");
    std::string key(member);
    switch (envelope) {
        case Envelope::Member:
            break;
        case Envelope::MessageWithImages:
            // Each inner pair starts with a text, which makes the list an object and not an array.
            return Json{{"msg", std::move(value)},
                        {"vexDriveMsgIdent", msgIdent},
                        {"images", std::move(images)}};
        case Envelope::NoData:
            key = "msg";
            if (!deferred)
                value = "No data here";
            break;
        case Envelope::ActionResult:
            key = deferred ? "results" : "msg";
            // An immediate action that gives [] ends here; the same result for a deferred request
            // goes out as "results": [].
            if (!deferred && is_empty_result(value))
                return std::nullopt;
            break;
    }
    if (deferred) {
        return Json{{"deferred", request["deferred"]},
                    {"vexDriveMsgIdent", msgIdent},
                    {key, std::move(value)}};
    }
    return Json{{key, std::move(value)}, {"vexDriveMsgIdent", msgIdent}};
}

}  // namespace orx::agent
