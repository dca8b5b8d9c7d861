/*
 * Turns HTTP requests for the asset API into AssetStore calls and the results into JSON answers.
 * match_route compares a split path with the rows of a constant table, and the chosen row's
 * handler reads its placeholders, query, JSON body or multipart form through the small helpers at
 * the top. Those helpers throw ServiceRefusal for unusable input, so the handlers contain no error
 * branches and their caller shapes the refusal. No state is kept between requests. Handlers other
 * than ping dereference the caller, so the token check has to come before the call.
 */
#include "standin/assets/asset_routes.hpp"

#include <fmt/format.h>

#include "common/http/client.hpp"
#include "common/text/json_text.hpp"
#include "standin/server/multipart_form.hpp"

namespace orx::standin {
namespace {

HttpResponse json_answer(int status, const Json& body) {
    return {status, "application/json", json_text::compact_form(body), {}, {}};
}

HttpResponse no_content() {
    return {204, "application/json", "", {}, {}};
}

// Returns the first pair of that name that form_decode yields. A target without a query and a
// query without the name both give nullopt.
std::optional<std::string> query_value(const HttpRequest& request, const std::string& name) {
    const size_t question = request.target.find('?');
    if (question == std::string::npos)
        return std::nullopt;
    for (auto& [key, value] : http::form_decode(request.target.substr(question + 1))) {
        if (key == name)
            return std::move(value);
    }
    return std::nullopt;
}

bool truthy(const std::optional<std::string>& value) {
    return value && (*value == "True" || *value == "true" || *value == "1");
}

// The JSON object of a request body, or a refusal.
Json json_object(const HttpRequest& request) {
    // With exceptions turned off, malformed text parses to a discarded value, which is not an
    // object either, so the check below refuses bad JSON and well-formed arrays or numbers alike.
    Json body = Json::parse(request.body, nullptr, false);
    if (!body.is_object())
        throw ServiceRefusal(400, "about:blank", "The body is not a JSON object");
    return body;
}

// Reads a required member and converts it to T. A missing key and a wrong type get separate
// messages, both with 400: for is_archived as bool, {} lacks it, while {"is_archived": 1} has the
// wrong type.
template <class T>
T member(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end())
        throw ServiceRefusal(400, "about:blank", fmt::format("The body lacks \"{}\"", key));
    try {
        return found->get<T>();
    } catch (const Json::exception&) {
        throw ServiceRefusal(400, "about:blank", fmt::format("\"{}\" has the wrong type", key));
    }
}

// Parses the multipart body from its file when there is one, else from memory. Handlers keep the
// returned vector in a local, because part and archive work on its elements until the store call
// has finished.
std::vector<FormPart> form(const HttpRequest& request) {
    try {
        if (request.body_file)
            return parse_multipart_file(request.header("content-type"), request.body_file->path());
        return parse_multipart_form(request.header("content-type"), request.body);
    } catch (const MultipartError& e) {
        throw ServiceRefusal(400, "about:blank", e.what());
    }
}

// The reference points into parts, so it is valid only while that vector lives unchanged. A
// missing field is a refusal, so callers need no null check.
const FormPart& part(const std::vector<FormPart>& parts, const char* name) {
    if (const FormPart* found = find_part(parts, name))
        return *found;
    throw ServiceRefusal(400, "about:blank", fmt::format("The form lacks the field {}", name));
}

std::string text(const std::vector<FormPart>& parts, const char* name) {
    try {
        return part(parts, name).text();
    } catch (const MultipartError& e) {
        throw ServiceRefusal(400, "about:blank", e.what());
    }
}

// An archive part's bytes, where they are.
ArchiveBytes archive(const std::vector<FormPart>& parts, const char* name) {
    const FormPart& found = part(parts, name);
    // A part that lies in a file is passed on through in_file, so its bytes are not taken from
    // content, which serves the other parts.
    return found.in_file ? ArchiveBytes(*found.in_file) : ArchiveBytes(found.content);
}

// "a|b" -> a, b; "" -> none.
std::vector<std::string> dependency_names(const std::string& joined) {
    std::vector<std::string> names;
    size_t start = 0;
    // For "a|b" (size 3) the pieces end at 1 and 3, and start moves from 0 to 2 to 4, which ends
    // the loop. min turns npos, for a missing separator, into the end of the string.
    while (start <= joined.size()) {
        const size_t end = std::min(joined.find('|', start), joined.size());
        // Empty pieces are dropped, so "a||b" and "|a|b|" also give a and b.
        if (end > start)
            names.push_back(joined.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

Json changes_of(const std::vector<FormPart>& parts) {
    Json changes = Json::parse(text(parts, "changes"), nullptr, false);
    if (!changes.is_object())
        throw ServiceRefusal(400, "about:blank", "The change set is not a JSON object");
    return changes;
}

// The routes' handlers, in the table's order.

HttpResponse ping(AssetStore&, const RouteCall&) {
    return json_answer(200, {{"ping", "pong"}});
}

HttpResponse get_version_by_id(AssetStore& store, const RouteCall& call) {
    return json_answer(200, store.get_version_by_id(*call.caller, call.param("id")));
}

// An absent asset_name or asset_type_name goes to the store as nullopt, distinct from a given
// value, while an absent include_archived becomes false.
HttpResponse list_assets(AssetStore& store, const RouteCall& call) {
    return json_answer(
        200, store.list_assets(*call.caller, truthy(query_value(call.request, "include_archived")),
                               query_value(call.request, "asset_name"),
                               query_value(call.request, "asset_type_name")));
}

// The dependencies field must be present even when there are none; it is then sent empty. C++
// leaves the order in which the arguments are evaluated open, so when several fields are missing,
// the refusal may name any of them.
HttpResponse create_asset(AssetStore& store, const RouteCall& call) {
    const auto parts = form(call.request);
    return json_answer(
        201,
        store.create_asset(*call.caller, text(parts, "asset_name"), text(parts, "version_name"),
                           text(parts, "asset_type"), dependency_names(text(parts, "dependencies")),
                           archive(parts, "asset_files_tar")));
}

HttpResponse get_asset(AssetStore& store, const RouteCall& call) {
    return json_answer(200, store.get_asset(*call.caller, call.param("asset")));
}

HttpResponse update_asset(AssetStore& store, const RouteCall& call) {
    return json_answer(200,
                       store.update_asset(*call.caller, call.param("asset"),
                                          member<bool>(json_object(call.request), "is_archived")));
}

HttpResponse delete_asset(AssetStore& store, const RouteCall& call) {
    store.delete_asset(*call.caller, call.param("asset"));
    return no_content();
}

HttpResponse get_lock(AssetStore& store, const RouteCall& call) {
    return json_answer(200, store.get_lock(*call.caller, call.param("asset")));
}

HttpResponse lock_asset(AssetStore& store, const RouteCall& call) {
    return json_answer(
        200, store.lock_asset(*call.caller, call.param("asset"),
                              member<std::string>(json_object(call.request), "version_url")));
}

HttpResponse unlock_asset(AssetStore& store, const RouteCall& call) {
    store.unlock_asset(*call.caller, call.param("asset"));
    return no_content();
}

HttpResponse get_latest_version(AssetStore& store, const RouteCall& call) {
    return json_answer(200, store.get_latest_version(*call.caller, call.param("asset")));
}

HttpResponse save_and_publish(AssetStore& store, const RouteCall& call) {
    const auto parts = form(call.request);
    return json_answer(
        201, store.save_and_publish(*call.caller, call.param("asset"), text(parts, "version_url"),
                                    text(parts, "version_name"),
                                    dependency_names(text(parts, "dependencies")),
                                    changes_of(parts), archive(parts, "changed_files_tar")));
}

HttpResponse list_versions(AssetStore& store, const RouteCall& call) {
    return json_answer(200, store.list_versions(*call.caller, call.param("asset")));
}

HttpResponse save_asset(AssetStore& store, const RouteCall& call) {
    const auto parts = form(call.request);
    return json_answer(201, store.save_asset(*call.caller, call.param("asset"), changes_of(parts),
                                             archive(parts, "changed_files_tar")));
}

HttpResponse get_version(AssetStore& store, const RouteCall& call) {
    return json_answer(200,
                       store.get_version(*call.caller, call.param("asset"), call.param("version")));
}

HttpResponse publish_version(AssetStore& store, const RouteCall& call) {
    return json_answer(
        200, store.publish_version(*call.caller, call.param("asset"), call.param("version"),
                                   member<std::string>(json_object(call.request), "version_name")));
}

HttpResponse get_index(AssetStore& store, const RouteCall& call) {
    return json_answer(200,
                       store.get_index(*call.caller, call.param("asset"), call.param("version")));
}

HttpResponse list_dependants(AssetStore& store, const RouteCall& call) {
    return json_answer(
        200, store.list_dependants(*call.caller, call.param("asset"), call.param("version")));
}

HttpResponse list_dependencies(AssetStore& store, const RouteCall& call) {
    return json_answer(
        200, store.list_dependencies(*call.caller, call.param("asset"), call.param("version")));
}

HttpResponse create_dependency(AssetStore& store, const RouteCall& call) {
    // Parsed once and kept, because two members are read from it. The path names the dependent
    // version, the body the one it depends on; delete_dependency takes both from the path.
    const Json body = json_object(call.request);
    return json_answer(
        201, store.create_dependency(*call.caller, call.param("asset"), call.param("version"),
                                     member<std::string>(body, "asset"),
                                     member<std::string>(body, "version")));
}

HttpResponse delete_dependency(AssetStore& store, const RouteCall& call) {
    store.delete_dependency(*call.caller, call.param("asset"), call.param("version"),
                            call.param("on_asset"), call.param("on_version"));
    return no_content();
}

// The placeholder names must be the ones the handler passes to param, since map::at throws on an
// unknown name and the request would end as a 500. A row whose handler uses the caller must ask
// for a token, or the caller would be null. No two rows with the same method fit the same path, so
// their order does not matter; a new row that overlaps an earlier one would lose to it.
constexpr AssetRoute kRoutes[] = {
    {"GET", "ping", false, ping},
    {"GET", "versions/{id}", true, get_version_by_id},
    {"GET", "assets", true, list_assets},
    {"POST", "assets", true, create_asset},
    {"GET", "assets/{asset}", true, get_asset},
    {"PUT", "assets/{asset}", true, update_asset},
    {"DELETE", "assets/{asset}", true, delete_asset},
    {"GET", "assets/{asset}/lock", true, get_lock},
    {"POST", "assets/{asset}/lock", true, lock_asset},
    {"DELETE", "assets/{asset}/lock", true, unlock_asset},
    {"GET", "assets/{asset}/latest_version", true, get_latest_version},
    {"POST", "assets/{asset}/new_version", true, save_and_publish},
    {"GET", "assets/{asset}/versions", true, list_versions},
    {"POST", "assets/{asset}/versions", true, save_asset},
    {"GET", "assets/{asset}/versions/{version}", true, get_version},
    {"PUT", "assets/{asset}/versions/{version}", true, publish_version},
    {"GET", "assets/{asset}/versions/{version}/index", true, get_index},
    {"GET", "assets/{asset}/versions/{version}/dependants", true, list_dependants},
    {"GET", "assets/{asset}/versions/{version}/dependencies", true, list_dependencies},
    {"POST", "assets/{asset}/versions/{version}/dependencies", true, create_dependency},
    {"DELETE", "assets/{asset}/versions/{version}/dependencies/{on_asset}/{on_version}", true,
     delete_dependency},
};

// The pattern's "{name}" segments taken from the path, when every other segment is the same.
std::optional<std::map<std::string, std::string>> fit(std::string_view pattern,
                                                      const std::vector<std::string>& segments) {
    std::map<std::string, std::string> params;
    size_t k = 0;
    // Pattern "assets/{asset}/lock" against the segments assets, tree, lock: the first piece
    // matches literally, the second stores asset = tree, the third matches and has no slash after
    // it, which ends the loop.
    for (;;) {
        const size_t slash = pattern.find('/');
        const std::string_view piece = pattern.substr(0, slash);
        // The path has run out while the pattern still has a piece: "assets" does not fit
        // "assets/{asset}". The check also keeps segments[k] in range.
        if (k == segments.size())
            return std::nullopt;
        if (piece.starts_with('{') && piece.ends_with('}'))
            params.emplace(piece.substr(1, piece.size() - 2), segments[k]);
        else if (piece != segments[k])
            return std::nullopt;
        ++k;
        // Leaving at the last piece matters: npos + 1 wraps to 0, so remove_prefix would drop
        // nothing and the same piece would come round again.
        if (slash == std::string_view::npos)
            break;
        pattern.remove_prefix(slash + 1);
    }
    if (k != segments.size())
        return std::nullopt;
    return params;
}

}  // namespace

HttpResponse problem(int status, const std::string& type, const std::string& detail) {
    const Json body = {{"type", type},
                       {"title", std::string(http::reason_phrase(status))},
                       {"detail", detail},
                       {"status", status}};
    return {status, "application/problem+json", json_text::compact_form(body), {}, {}};
}

std::span<const AssetRoute> asset_routes() {
    return kRoutes;
}

// Goes on past a row that fits with another method, since a later row may have the same path and
// the right method. For PATCH on assets/tree three rows fit but none has the method: path_known is
// true and route stays null, which dispatch answers with 405.
RouteMatch match_route(std::span<const AssetRoute> routes, std::string_view method,
                       const std::vector<std::string>& segments) {
    RouteMatch match;
    for (const auto& route : routes) {
        auto params = fit(route.pattern, segments);
        if (!params)
            continue;
        match.path_known = true;
        // Ends as the chosen row's flag or, when no method matches, that of the last row that
        // fitted, so rows sharing a path should agree on it.
        match.needs_token = route.needs_token;
        if (route.method == method) {
            match.route = &route;
            match.params = std::move(*params);
            break;
        }
    }
    return match;
}

}  // namespace orx::standin
