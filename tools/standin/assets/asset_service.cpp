/*
 * Answers the HTTP requests below the API prefix on behalf of an AssetStore. The handler that
 * install registers splits the path, records the request and then answers either with a configured
 * fault or through dispatch, which matches the route table, checks the token and calls the route's
 * handler. Exceptions from there become Problem bodies in handle. The mutex guards the switches
 * and the recorded requests and is not held during dispatch; the switches are read at several
 * points, so a change midway through a request can affect just its later steps.
 */
#include "standin/assets/asset_service.hpp"

#include <fmt/format.h>

#include "asset_manager/common/problem_types.hpp"
#include "common/http/client.hpp"
#include "common/http/url.hpp"
#include "standin/assets/asset_routes.hpp"

namespace orx::standin {
namespace {

namespace am = asset_manager;

// Upload bodies beyond this are recorded without their body.
constexpr size_t kRecordedBodyLimit = 16 << 20;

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
    // The character after the prefix has to be a slash, so "/asset_manager/api/v10" is not taken
    // for this API.
    if (!rest.empty() && rest.front() != '/')
        return std::nullopt;
    std::vector<std::string> segments;
    if (rest.empty())
        return segments;
    rest.remove_prefix(1);
    for (;;) {
        const size_t slash = rest.find('/');
        // Decoding comes after splitting, so an encoded slash stays inside its segment: "a%2Fb" is
        // the one segment "a/b".
        segments.push_back(url::percent_decode(rest.substr(0, slash)));
        if (slash == std::string_view::npos)
            break;
        rest.remove_prefix(slash + 1);
    }
    return segments;
}

}  // namespace

AssetService::AssetService(AssetStore& store, const IdentityService& identity)
    : store_(store), identity_(identity) {}

void AssetService::install(StandinServer& server) {
    route_ = server.add_route([this](const HttpRequest& request) { return handle(request); });
    server.receive_uploads_into(store_.root());
}

void AssetService::set_faults(const AssetFaults& faults) {
    MutexLock lock(mutex_);
    faults_ = faults;
}

std::vector<HttpRequest> AssetService::requests() const {
    MutexLock lock(mutex_);
    return requests_;
}

void AssetService::clear_requests() {
    MutexLock lock(mutex_);
    requests_.clear();
}

// The count goes down under the mutex, so one 503 uses up exactly one. With unavailable_requests =
// 2 and html_error_page set, two requests get 503 and later ones the HTML page, until set_faults
// changes the switches. It takes mutex_ itself, so the caller must not hold it.
std::optional<HttpResponse> AssetService::fault() {
    MutexLock lock(mutex_);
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
    // A path outside the prefix leaves before anything else happens, so it is neither recorded nor
    // counted against the faults.
    if (!segments)
        return std::nullopt;
    std::chrono::milliseconds hang{0};
    {
        MutexLock lock(mutex_);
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
            // Other exceptions, such as a parse error from read_json or an unknown name given to
            // param, end as a 500 with their own message.
            answer = problem(500, "about:blank", e.what());
        }
    }
    answer.delay = hang;
    std::size_t deep_member = 0;
    {
        MutexLock lock(mutex_);
        deep_member = faults_.deep_member;
    }
    if (deep_member > 0 && answer.body.starts_with('{') &&
        answer.content_type.find("json") != std::string::npos) {
        const std::string member =
            "{\"hostile\":" + std::string(deep_member, '[') + std::string(deep_member, ']');
        // With deep_member = 2, {"a":1} becomes {"hostile":[[]],"a":1}. The empty object is
        // handled apart, because a comma before its closing brace would be invalid JSON.
        answer.body = member + (answer.body == "{}" ? "}" : "," + answer.body.substr(1));
    }
    return answer;
}

HttpResponse AssetService::dispatch(const HttpRequest& request,
                                    const std::vector<std::string>& segments) {
    RouteMatch match = match_route(asset_routes(), request.method, segments);
    std::optional<Caller> caller;
    // An unknown path needs a token too, so a client without one gets 401 there rather than 404,
    // while a wrong method on ping gets 405 without a token.
    if (!match.path_known || match.needs_token) {
        const std::string authorization = request.header("authorization");
        if (authorization.empty())
            return problem(401, am::ERROR_AUTHORIZATION, "Not authenticated");
        caller = identity_.caller(authorization);
        if (!caller)
            return problem(401, am::ERROR_AUTHORIZATION, "Invalid or expired token");
    }
    if (!match.path_known)
        return not_found();
    if (!match.route)
        return method_not_allowed();
    // The handler gets a pointer to the local caller, valid only until dispatch returns.
    return match.route->answer(
        store_, RouteCall{request, caller ? &*caller : nullptr, std::move(match.params)});
}

}  // namespace orx::standin
