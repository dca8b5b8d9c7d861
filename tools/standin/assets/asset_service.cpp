#include "standin/assets/asset_service.hpp"

#include <fmt/format.h>

#include "asset_manager/common/problem_types.hpp"
#include "common/http/client.hpp"
#include "common/json_text.hpp"
#include "common/url.hpp"
#include "standin/server/multipart_form.hpp"

namespace orx::standin {
namespace {

namespace am = asset_manager;

// Upload bodies beyond this are recorded without their body.
constexpr size_t kRecordedBodyLimit = 16 << 20;

HttpResponse json_answer(int status, const Json& body) {
    return {status, "application/json", json_text::compact_form(body), {}, {}};
}

HttpResponse problem(int status, const std::string& type, const std::string& detail) {
    const Json body = {{"type", type},
                       {"title", std::string(http::reason_phrase(status))},
                       {"detail", detail},
                       {"status", status}};
    return {status, "application/problem+json", json_text::compact_form(body), {}, {}};
}

HttpResponse not_found() {
    return problem(404, "about:blank", "Not Found");
}

HttpResponse method_not_allowed() {
    return problem(405, "about:blank", "Method Not Allowed");
}

// The path below the prefix, split at "/" and each piece percent-decoded.
std::optional<std::vector<std::string>> api_segments(const std::string& path) {
    const std::string_view prefix = kAssetApiPrefix;
    if (!path.starts_with(prefix))
        return std::nullopt;
    std::string_view rest = std::string_view(path).substr(prefix.size());
    if (!rest.empty() && rest.front() != '/')
        return std::nullopt;
    std::vector<std::string> segments;
    if (rest.empty())
        return segments;
    rest.remove_prefix(1);
    for (;;) {
        const size_t slash = rest.find('/');
        segments.push_back(url::percent_decode(rest.substr(0, slash)));
        if (slash == std::string_view::npos)
            break;
        rest.remove_prefix(slash + 1);
    }
    return segments;
}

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

// The JSON object of a request body, or a refusal.
Json json_object(const HttpRequest& request) {
    Json body = Json::parse(request.body, nullptr, false);
    if (!body.is_object())
        throw ServiceRefusal(400, "about:blank", "The body is not a JSON object");
    return body;
}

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

std::vector<FormPart> form(const HttpRequest& request) {
    try {
        if (request.body_file)
            return parse_multipart_file(request.header("content-type"), request.body_file->path());
        return parse_multipart_form(request.header("content-type"), request.body);
    } catch (const MultipartError& e) {
        throw ServiceRefusal(400, "about:blank", e.what());
    }
}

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
    return found.in_file ? ArchiveBytes(*found.in_file) : ArchiveBytes(found.content);
}

// "a|b" -> a, b; "" -> none.
std::vector<std::string> dependency_names(const std::string& joined) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= joined.size()) {
        const size_t end = std::min(joined.find('|', start), joined.size());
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

HttpResponse no_content() {
    return {204, "application/json", "", {}, {}};
}

bool truthy(const std::optional<std::string>& value) {
    return value && (*value == "True" || *value == "true" || *value == "1");
}

}  // namespace

AssetService::AssetService(AssetStore& store, const IdentityService& identity)
    : store_(store), identity_(identity) {}

void AssetService::install(StandinServer& server) {
    route_ = server.add_route([this](const HttpRequest& request) { return handle(request); });
    server.receive_uploads_into(store_.root());
}

void AssetService::set_faults(const AssetFaults& faults) {
    std::lock_guard lock(mutex_);
    faults_ = faults;
}

std::vector<HttpRequest> AssetService::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void AssetService::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

std::optional<HttpResponse> AssetService::fault() {
    std::lock_guard lock(mutex_);
    if (faults_.unavailable_requests > 0) {
        --faults_.unavailable_requests;
        HttpResponse answer = problem(503, "error/unavailable", "The service is unavailable");
        if (faults_.retry_after_seconds)
            answer.headers.emplace_back("Retry-After",
                                        std::to_string(*faults_.retry_after_seconds));
        return answer;
    }
    if (faults_.html_error_page) {
        const int status = faults_.html_error_status;
        const std::string reason(http::reason_phrase(status));
        return HttpResponse{status,
                            "text/html",
                            fmt::format("<html><head><title>{0} {1}</title></head><body><h1>{0} "
                                        "{1}</h1><hr><center>proxy</center></body></html>\n",
                                        status, reason),
                            {},
                            {}};
    }
    return std::nullopt;
}

std::optional<HttpResponse> AssetService::handle(const HttpRequest& request) {
    const auto segments = api_segments(request.path());
    if (!segments)
        return std::nullopt;
    std::chrono::milliseconds hang{0};
    {
        std::lock_guard lock(mutex_);
        // A large upload is recorded without its body, which is not copied either (nor kept,
        // when it lies in a file).
        if (request.body_file || request.body.size() > kRecordedBodyLimit)
            requests_.push_back(
                HttpRequest{request.method, request.target, request.headers, {}, nullptr});
        else
            requests_.push_back(request);
        hang = faults_.hang;
    }
    HttpResponse answer;
    if (auto faulty = fault()) {
        answer = std::move(*faulty);
    } else {
        try {
            answer = dispatch(request, *segments);
        } catch (const ServiceRefusal& refusal) {
            answer = problem(refusal.status, refusal.type, refusal.detail);
        } catch (const std::exception& e) {
            answer = problem(500, "about:blank", e.what());
        }
    }
    answer.delay = hang;
    std::size_t deep_member = 0;
    {
        std::lock_guard lock(mutex_);
        deep_member = faults_.deep_member;
    }
    if (deep_member > 0 && answer.body.starts_with('{') &&
        answer.content_type.find("json") != std::string::npos) {
        const std::string member =
            "{\"hostile\":" + std::string(deep_member, '[') + std::string(deep_member, ']');
        answer.body = member + (answer.body == "{}" ? "}" : "," + answer.body.substr(1));
    }
    return answer;
}

HttpResponse AssetService::dispatch(const HttpRequest& request,
                                    const std::vector<std::string>& segments) {
    const std::string& method = request.method;
    const size_t n = segments.size();
    if (n == 1 && segments[0] == "ping")
        return method == "GET" ? json_answer(200, {{"ping", "pong"}}) : method_not_allowed();

    const std::string authorization = request.header("authorization");
    if (authorization.empty())
        return problem(401, am::ERROR_AUTHORIZATION, "Not authenticated");
    const auto caller = identity_.caller(authorization);
    if (!caller)
        return problem(401, am::ERROR_AUTHORIZATION, "Invalid or expired token");

    if (n == 2 && segments[0] == "versions") {
        if (method != "GET")
            return method_not_allowed();
        return json_answer(200, store_.get_version_by_id(*caller, segments[1]));
    }
    if (n == 0 || segments[0] != "assets")
        return not_found();
    if (n == 1) {
        if (method == "GET") {
            return json_answer(
                200, store_.list_assets(*caller, truthy(query_value(request, "include_archived")),
                                        query_value(request, "asset_name"),
                                        query_value(request, "asset_type_name")));
        }
        if (method == "POST") {
            const auto parts = form(request);
            return json_answer(
                201, store_.create_asset(*caller, text(parts, "asset_name"),
                                         text(parts, "version_name"), text(parts, "asset_type"),
                                         dependency_names(text(parts, "dependencies")),
                                         archive(parts, "asset_files_tar")));
        }
        return method_not_allowed();
    }
    const std::string& asset = segments[1];
    if (n == 2) {
        if (method == "GET")
            return json_answer(200, store_.get_asset(*caller, asset));
        if (method == "PUT") {
            return json_answer(
                200, store_.update_asset(*caller, asset,
                                         member<bool>(json_object(request), "is_archived")));
        }
        if (method == "DELETE") {
            store_.delete_asset(*caller, asset);
            return no_content();
        }
        return method_not_allowed();
    }
    const std::string& sub = segments[2];
    if (n == 3 && sub == "lock") {
        if (method == "GET")
            return json_answer(200, store_.get_lock(*caller, asset));
        if (method == "POST") {
            return json_answer(
                200, store_.lock_asset(*caller, asset,
                                       member<std::string>(json_object(request), "version_url")));
        }
        if (method == "DELETE") {
            store_.unlock_asset(*caller, asset);
            return no_content();
        }
        return method_not_allowed();
    }
    if (n == 3 && sub == "latest_version") {
        if (method == "GET")
            return json_answer(200, store_.get_latest_version(*caller, asset));
        return method_not_allowed();
    }
    if (n == 3 && sub == "new_version") {
        if (method != "POST")
            return method_not_allowed();
        const auto parts = form(request);
        return json_answer(
            201, store_.save_and_publish(*caller, asset, text(parts, "version_url"),
                                         text(parts, "version_name"),
                                         dependency_names(text(parts, "dependencies")),
                                         changes_of(parts), archive(parts, "changed_files_tar")));
    }
    if (sub != "versions")
        return not_found();
    if (n == 3) {
        if (method == "GET")
            return json_answer(200, store_.list_versions(*caller, asset));
        if (method == "POST") {
            const auto parts = form(request);
            return json_answer(201, store_.save_asset(*caller, asset, changes_of(parts),
                                                      archive(parts, "changed_files_tar")));
        }
        return method_not_allowed();
    }
    const std::string& version = segments[3];
    if (n == 4) {
        if (method == "GET")
            return json_answer(200, store_.get_version(*caller, asset, version));
        if (method == "PUT") {
            return json_answer(200, store_.publish_version(
                                        *caller, asset, version,
                                        member<std::string>(json_object(request), "version_name")));
        }
        return method_not_allowed();
    }
    const std::string& leaf = segments[4];
    if (n == 5 && leaf == "index") {
        if (method == "GET")
            return json_answer(200, store_.get_index(*caller, asset, version));
        return method_not_allowed();
    }
    if (n == 5 && leaf == "dependants") {
        if (method == "GET")
            return json_answer(200, store_.list_dependants(*caller, asset, version));
        return method_not_allowed();
    }
    if (n == 5 && leaf == "dependencies") {
        if (method == "GET")
            return json_answer(200, store_.list_dependencies(*caller, asset, version));
        if (method == "POST") {
            const Json body = json_object(request);
            return json_answer(201, store_.create_dependency(*caller, asset, version,
                                                             member<std::string>(body, "asset"),
                                                             member<std::string>(body, "version")));
        }
        return method_not_allowed();
    }
    if (n == 7 && leaf == "dependencies") {
        if (method != "DELETE")
            return method_not_allowed();
        store_.delete_dependency(*caller, asset, version, segments[5], segments[6]);
        return no_content();
    }
    return not_found();
}

}  // namespace orx::standin
