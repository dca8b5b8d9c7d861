/*
 * Sends blocking HTTP requests through libcurl and retries them by a policy. get() and post_form()
 * build a Request for send(), whose loop runs one attempt at a time through send_once() and
 * perform(), each with its own CurlEasy. During a transfer libcurl calls back into on_header,
 * on_body and, with an idle limit, StallWatch, which record what went wrong. perform() reads those
 * records afterwards, and raise_failure() turns them into the exception that the retry loop sorts
 * by type. The callbacks' targets are locals of perform(), so they must outlast the transfer.
 */
#include "common/http/client.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>
#include <exception>
#include <fstream>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "common/async/async_task.hpp"
#include "common/http/curl_errors.hpp"
#include "common/http/curl_handle.hpp"
#include "common/http/proxy.hpp"
#include "common/http/proxy_tunnel.hpp"
#include "common/http/url.hpp"
#include "common/platform/platform.hpp"
#include "common/text/json_reader.hpp"
#include "common/text/strings.hpp"

namespace orx::http {
namespace {

using text::iequals;

// A header line's blanks, and the line end libcurl leaves on it.
std::string_view trim(std::string_view s) {
    return text::trim(s, " \t\r\n");
}

// Where an answer is received: the response (or the request's body reader), and the bound on
// its body.
struct Receiver {
    Response* response = nullptr;
    std::uint64_t limit = 0;  // zero: none
    BodyReader* reader = nullptr;
    bool too_large = false;
    bool interim = false;    // the answer under way is a redirect or a 1xx, whose body is not ours
    bool to_reader = false;  // its body goes to the reader
    // Starts again at zero with each status line, so the bound applies to one answer and not to
    // the sum over redirects.
    std::uint64_t received = 0;         // bytes of its body
    std::exception_ptr reader_failure;  // what the reader threw
    std::string status_line;  // of the last answer (a proxy's answer to CONNECT among them)

    bool exceeds(std::uint64_t size) const { return limit != 0 && size > limit; }
};

// libcurl's write callback. The count is raised before the piece is stored, so the piece that
// crosses the bound is neither kept nor given to the reader.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* receiver = static_cast<Receiver*>(user);
    const size_t length = size * count;
    receiver->received += length;
    if (receiver->exceeds(receiver->received)) {
        receiver->too_large = true;
        return CURL_WRITEFUNC_ERROR;  // nothing more is taken in
    }
    if (!receiver->to_reader) {
        receiver->response->body.append(data, length);
        return length;
    }
    try {
        receiver->reader->take(std::string_view(data, length));
    } catch (...) {
        // An exception must not unwind through libcurl's C frames, so it is parked here and
        // perform() rethrows it once the transfer has returned.
        receiver->reader_failure = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
    return length;
}

// A body of announced length is received into one allocation instead of one doubling after
// another (a 5 MB index would otherwise take up to twice its size and copy itself 20 times). The
// announcement is the peer's word: beyond kMaxReserved the body grows as it comes.
void reserve_body(std::string& body, std::uint64_t length) {
    constexpr std::uint64_t kMaxReserved = 64u << 20;
    body.reserve(static_cast<std::size_t>(std::min(length, kMaxReserved)));
}

// Accepts only digits whose value fits 64 bits. An empty value, "12, 12" or an overflowing number
// gives nullopt, which skips the early check in take_header(); on_body still counts the bytes that
// come.
std::optional<std::uint64_t> content_length(std::string_view value) {
    std::uint64_t length = 0;
    const auto end = value.data() + value.size();
    const auto [at, error] = std::from_chars(value.data(), end, length);
    if (error == std::errc() && at == end)
        return length;
    return std::nullopt;
}

// A status line: a new answer begins (after a redirect or an interim 1xx, or a proxy's answer to
// CONNECT); only the last one counts.
void begin_answer(Receiver& receiver, std::string_view line) {
    Response* response = receiver.response;
    response->headers.clear();
    response->reason.clear();
    receiver.status_line = std::string(trim(line));
    // For "HTTP/1.1 404 Not Found" the blanks are at 8 and 12, so the reason is "Not Found" and
    // the class digit is "4". Without a second blank the reason stays empty and perform() fills it
    // from the table.
    auto first = line.find(' ');
    auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second != std::string_view::npos)
        response->reason = std::string(trim(line.substr(second + 1)));
    // The first digit is enough to tell the classes apart. The test for npos is needed because
    // npos + 1 wraps to 0, and substr would then give the "H" of "HTTP".
    const std::string_view code =
        first == std::string_view::npos ? std::string_view() : line.substr(first + 1, 1);
    receiver.interim = code == "1" || code == "3";
    receiver.received = 0;
    receiver.to_reader = receiver.reader != nullptr && code == "2";
    // Runs inside libcurl's callback with no catch around it, which is why begin() must not throw.
    if (receiver.to_reader)
        receiver.reader->begin();
}

// A header line of the answer; false when its announced length is over the bound.
bool take_header(Receiver& receiver, std::string_view name, std::string_view value) {
    if (iequals(name, "Content-Length") && !receiver.interim) {
        if (const auto length = content_length(value)) {
            if (receiver.exceeds(*length)) {
                receiver.too_large = true;
                return false;
            }
            if (!receiver.to_reader)
                reserve_body(receiver.response->body, *length);
        }
    }
    receiver.response->headers.emplace_back(std::string(name), std::string(value));
    return true;
}

// libcurl's header callback, called once for each complete line. Returning a count other than the
// line's size makes libcurl end the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* receiver = static_cast<Receiver*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        begin_answer(*receiver, line);
        return size * count;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos &&
        !take_header(*receiver, trim(line.substr(0, colon)), trim(line.substr(colon + 1)))) {
        return 0;  // refused before any of the body comes
    }
    return size * count;
}

// The client's default headers that the request does not name itself, then the request's.
Headers merged_headers(const Headers& defaults, const Headers& own) {
    // Names compare without regard to case, so a request's "user-agent" displaces a default
    // "User-Agent". Repeated names within the request's own list are all kept.
    Headers out;
    for (const auto& header : defaults) {
        const bool overridden = std::any_of(own.begin(), own.end(), [&](const auto& mine) {
            return iequals(mine.first, header.first);
        });
        if (!overridden)
            out.push_back(header);
    }
    out.insert(out.end(), own.begin(), own.end());
    return out;
}

// Ends a transfer when no byte has moved either way for the limit. libcurl calls on_progress
// at least once a second, so a stall is noticed within about a second of the limit.
struct StallWatch {
    std::chrono::milliseconds limit;
    curl_off_t received = 0;
    curl_off_t sent = 0;
    // Starts at construction, so the time before the first byte, connecting included, counts
    // towards the limit.
    std::chrono::steady_clock::time_point last_move = std::chrono::steady_clock::now();
    bool stalled = false;

    // The two unnamed numbers are libcurl's expected totals; only the amounts moved so far matter
    // here. A non-zero return makes libcurl end with CURLE_ABORTED_BY_CALLBACK.
    static int on_progress(void* self, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
        auto* watch = static_cast<StallWatch*>(self);
        const auto now = std::chrono::steady_clock::now();
        if (dlnow != watch->received || ulnow != watch->sent) {
            watch->received = dlnow;
            watch->sent = ulnow;
            watch->last_move = now;
            return 0;
        }
        if (now - watch->last_move > watch->limit) {
            watch->stalled = true;
            return 1;
        }
        return 0;
    }
};

// Opens the file ahead of the transfer, so that a missing or unreadable one surfaces as
// filesystem_error, which send() does not retry. Directories are tested separately because opening
// one for reading can succeed.
void check_readable(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in || std::filesystem::is_directory(file)) {
        throw std::filesystem::filesystem_error(
            "cannot read the file of a multipart body", file,
            std::error_code(errno ? errno : EIO, std::generic_category()));
    }
}

}  // namespace

ResponseTooLargeError::ResponseTooLargeError(const std::string& url, std::uint64_t limit)
    : HttpError(
          fmt::format("The answer is larger than the {} bytes allowed for url: {}", limit, url),
          url, fmt::format("the answer is larger than the {} bytes allowed", limit)),
      limit_(limit) {}

// The message is built before the response is moved from: the base class is initialised ahead of
// response_.
HttpStatusError::HttpStatusError(Response response)
    : HttpError(
          fmt::format("{} {} Error: {} for url: {}", response.status,
                      response.status < 500 ? "Client" : "Server", response.reason, response.url),
          response.url),
      response_(std::move(response)) {}

// retry_number counts from 1. With a factor of 0.5, retry 1 waits 0, retry 2 waits 0.5 * 2 = 1 s
// and retry 3 waits 2 s; retry 9 would wait 128 s, which the default cap cuts to 120 s.
std::chrono::milliseconds RetryPolicy::backoff_before(int retry_number) const {
    if (retry_number <= 1 || backoff_factor <= 0)
        return std::chrono::milliseconds{0};
    double seconds = backoff_factor * std::pow(2.0, retry_number - 1);
    auto wait = std::chrono::milliseconds{static_cast<long long>(std::llround(seconds * 1000))};
    return std::min(wait, max_backoff);
}

std::optional<std::chrono::milliseconds> RetryPolicy::retry_after(const Response& response) const {
    if (!respect_retry_after ||
        (response.status != 413 && response.status != 429 && response.status != 503)) {
        return std::nullopt;
    }
    const auto header = response.header("Retry-After");
    if (!header)
        return std::nullopt;
    const std::string_view text = trim(*header);
    long long seconds = 0;
    if (!text.empty() &&
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // Long digit strings never reach stoll, which throws when the value does not fit; a number
        // of more than nine digits is simply taken as the cap.
        if (text.size() > 9)
            return max_backoff;
        seconds = std::stoll(std::string(text));
    } else {
        const std::string date(text);
        const time_t when = curl_getdate(date.c_str(), nullptr);
        if (when == -1)
            return std::nullopt;
        // A date already past gives 0, so the retry follows at once.
        seconds = std::max<long long>(0, static_cast<long long>(when) - std::time(nullptr));
    }
    return std::min<std::chrono::milliseconds>(std::chrono::seconds(seconds), max_backoff);
}

MultipartPart MultipartPart::text(std::string name, std::string value) {
    MultipartPart part;
    part.name = std::move(name);
    part.value = std::move(value);
    return part;
}

MultipartPart MultipartPart::file_part(std::string name, std::filesystem::path file,
                                       std::string filename, std::string content_type) {
    MultipartPart part;
    part.name = std::move(name);
    part.file = std::move(file);
    part.filename = std::move(filename);
    part.content_type = std::move(content_type);
    return part;
}

std::optional<std::string> Response::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (iequals(key, name))
            return value;
    }
    return std::nullopt;
}

void Response::raise_for_status() const {
    if (status >= 400) {
        Response copy = *this;
        if (copy.reason.empty())
            copy.reason = std::string(reason_phrase(status));
        throw HttpStatusError(std::move(copy));
    }
}

nlohmann::ordered_json Response::json() const {
    return json_reader::parse(body);
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
    auto encode = [](const std::string& text) {
        std::string out;
        // Taken as unsigned so that bytes of 0x80 and up stay within isalnum's range and come out
        // as two hex digits. "a b&c" becomes "a+b%26c".
        for (unsigned char c : text) {
            if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
                out.push_back(static_cast<char>(c));
            } else if (c == ' ') {
                out.push_back('+');
            } else {
                out += fmt::format("%{:02X}", c);
            }
        }
        return out;
    };
    std::string body;
    for (const auto& [key, value] : fields) {
        if (!body.empty())
            body.push_back('&');
        body += encode(key) + "=" + encode(value);
    }
    return body;
}

std::vector<std::pair<std::string, std::string>> form_decode(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> fields;
    while (!text.empty()) {
        // For "a=1&&b" the pieces are "a=1", an empty one that is skipped, and "b", which gets an
        // empty value. min() turns a missing "&" into the end of the text.
        const size_t end = std::min(text.find('&'), text.size());
        const std::string_view pair = text.substr(0, end);
        if (!pair.empty()) {
            const size_t eq = pair.find('=');
            // Split before decoding, so an escaped "%3D" or "%26" stays part of its name or value.
            fields.emplace_back(url::percent_decode(pair.substr(0, eq), true),
                                eq == std::string_view::npos
                                    ? std::string()
                                    : url::percent_decode(pair.substr(eq + 1), true));
        }
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return fields;
}

std::string_view reason_phrase(long status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 304:
            return "Not Modified";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 413:
            return "Payload Too Large";
        case 415:
            return "Unsupported Media Type";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return "";
    }
}

Client::Client(RetryPolicy policy, std::shared_ptr<Sleeper> sleeper)
    : Client(ClientSettings{std::move(policy), true, {}}, std::move(sleeper)) {}

Client::Client(ClientSettings settings, std::shared_ptr<Sleeper> sleeper)
    : settings_(std::move(settings)), sleeper_(std::move(sleeper)) {
    // send() uses sleeper_ without a null test, so a missing one is replaced here.
    if (!sleeper_)
        sleeper_ = std::make_shared<InterruptibleSleeper>();
}

// Attempts are numbered from 0: with total = 3 the loop makes at most four. A method outside
// allowed_methods gets one attempt. Oversized answers and plain HttpErrors match no handler below
// and leave at once.
Response Client::send(const Request& request) const {
    const RetryPolicy& policy = settings_.retry;
    const bool method_allowed = policy.allowed_methods.contains(request.method);
    for (int retry = 0;; ++retry) {
        if (request.stop.stop_requested())
            throw TaskCancelled();
        const bool may_retry = method_allowed && retry < policy.total;
        // False means the sleep was cut short for a reason other than the request's token; the
        // caller then gives up retrying and lets the last answer or exception stand.
        auto wait_and_continue = [&](std::chrono::milliseconds wait) {
            if (!sleeper_->sleep_or_stop(wait, request.stop)) {
                if (request.stop.stop_requested())
                    throw TaskCancelled();
                return false;
            }
            return true;
        };
        const auto backoff = policy.backoff_before(retry + 1);
        try {
            Response response = send_once(request);
            // The order of the tests matters: the wait comes last, so it happens only when a retry
            // is allowed and the status calls for one. The answer's own wait takes precedence over
            // the backoff.
            if (may_retry && policy.status_forcelist.contains(response.status) &&
                wait_and_continue(policy.retry_after(response).value_or(backoff))) {
                continue;
            }
            return response;
        } catch (const TlsError&) {
            // TlsError derives from HttpConnectionError, so its handler must come first; otherwise
            // certificate failures would be retried.
            throw;
        } catch (const HttpConnectionError&) {
            // A completed wait leaves the handler and the loop makes the next attempt; otherwise
            // the original exception goes on. A ProxyRefusedError lands here too.
            if (!(may_retry && policy.retry_connection_errors && wait_and_continue(backoff)))
                throw;
        } catch (const HttpTimeoutError&) {
            if (!(may_retry && policy.retry_timeouts && wait_and_continue(backoff)))
                throw;
        }
    }
}

Response Client::get(const std::string& url, Headers headers,
                     std::chrono::milliseconds timeout) const {
    Request request;
    request.url = url;
    request.headers = std::move(headers);
    request.timeout = timeout;
    return send(request);
}

Response Client::post_form(const std::string& url,
                           const std::vector<std::pair<std::string, std::string>>& fields,
                           Headers headers, std::chrono::milliseconds timeout) const {
    Request request;
    request.method = "POST";
    request.url = url;
    request.headers = std::move(headers);
    request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    request.body = form_encode(fields);
    request.timeout = timeout;
    return send(request);
}

// Turns a failed libcurl setup into an HttpError carrying the URL. send() has no handler for that
// plain type, so such failures are not retried.
Response Client::send_once(const Request& request) const {
    try {
        return perform(request);
    } catch (const CurlSetupError& e) {
        throw HttpError(e.what(), request.url);
    }
}

namespace {

// The multipart body of the request, its parts checked first.
void add_parts(const Request& request, CurlMime& mime) {
    // Name, filename and type go into the part's header lines, where a line break would start a
    // header of its own; the value is body content and is not checked.
    for (const auto& part : request.multipart) {
        if (holds_line_break_or_nul(part.name) || holds_line_break_or_nul(part.filename) ||
            holds_line_break_or_nul(part.content_type)) {
            throw HttpError("A multipart part's name or type holds a line break or a NUL byte",
                            request.url);
        }
        if (part.file) {
            check_readable(*part.file);
            mime.add_file(part.name, *part.file, part.filename, part.content_type);
        } else {
            mime.add_text(part.name, part.value);
        }
    }
}

// The method and the body of the request; a multipart body is built in `mime`, which must live
// until the transfer ends.
void set_method_and_body(CurlEasy& easy, const Request& request, std::optional<CurlMime>& mime) {
    if (!request.multipart.empty()) {
        mime.emplace(easy);
        add_parts(request, *mime);
        if (request.method != "POST")
            easy.set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
        easy.set(CURLOPT_MIMEPOST, mime->get());
    } else if (request.method == "GET") {
        easy.set(CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        easy.set(CURLOPT_NOBODY, 1L);
    } else {
        if (request.method != "POST")
            easy.set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
        // A POST sends a body even when it is empty, whereas a DELETE or PUT without one gets only
        // its method word. The explicit size lets the body hold NUL bytes. libcurl does not copy
        // what POSTFIELDS points at, so the request must stay alive and unchanged through the
        // transfer.
        if (request.method == "POST" || !request.body.empty()) {
            easy.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            easy.set(CURLOPT_POSTFIELDS, request.body.data());
        }
    }
}

// The authority ("host:port") that a proxy's tunnel for the URL leads to.
std::string tunnel_target(const std::string& url) {
    // Serves only the wording of a proxy refusal: an https URL without a port gives "host:443",
    // and a URL that does not parse is given back whole.
    const auto parsed = url::Url::try_parse(url);
    if (!parsed)
        return url;
    return parsed->host() + ":" +
           parsed->port().value_or(parsed->scheme() == "https" ? "443" : "80");
}

// Throws what a transfer that ended with `code` means.
[[noreturn]] void raise_failure(CURLcode code, const CurlEasy& easy, const Request& request,
                                const Receiver& receiver, const StallWatch& stall,
                                const ProxyRoute& route) {
    // The order of these tests decides the exception. libcurl reports an oversized body or a stall
    // with general codes, so the flags set by the callbacks are read before the code is
    // interpreted, and a stop request outranks them all.
    if (request.stop.stop_requested())
        throw TaskCancelled();
    if (receiver.too_large)
        throw ResponseTooLargeError(request.url, request.max_body_size);
    if (code == CURLE_ABORTED_BY_CALLBACK && stall.stalled) {
        throw HttpTimeoutError(fmt::format("No data moved for {} ms for url: {}",
                                           request.idle_timeout.count(), request.url),
                               request.url);
    }
    long connect_status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_HTTP_CONNECTCODE, &connect_status);
    // The connect status stays 0 when no CONNECT was answered, so this branch needs a proxy that
    // did reply, and with something other than success.
    if (route.proxied() && connect_status >= 300) {
        const std::string text =
            proxy_refusal(route, tunnel_target(request.url), receiver.status_line, connect_status);
        throw ProxyRefusedError(fmt::format("{} for url: {}", text, request.url), request.url,
                                text);
    }
    throw_transport_error(code, redact_credentials(easy.error_text(code), route.proxy),
                          request.url);
}

}  // namespace

Response Client::perform(const Request& request) const {
    // libcurl takes the URL as a C string and would cut it at a NUL.
    if (request.url.find('\0') != std::string::npos)
        throw HttpError("The URL holds a NUL byte", request.url);
    // Declared first so that it is destroyed last, after the header list and the mime built from
    // it.
    CurlEasy easy;
    Response response;
    CurlHeaders header_list;
    for (const auto& [key, value] : merged_headers(settings_.default_headers, request.headers))
        header_list.append(header_line(key, value, request.url));
    // A body goes out at once, without waiting for a "100 Continue".
    header_list.append("Expect:");

    const std::string ca_bundle =
        request.ca_bundle.empty() ? platform::ca_bundle_path() : request.ca_bundle;
    const ProxyRoute route =
        easy.set_web_request(request.url, ca_bundle, request.verify_tls && settings_.verify_tls);
    easy.set(CURLOPT_HTTPHEADER, header_list.get());
    Receiver receiver;
    receiver.response = &response;
    receiver.limit = request.max_body_size;
    receiver.reader = request.body_reader;
    easy.set(CURLOPT_WRITEFUNCTION, &on_body);
    easy.set(CURLOPT_WRITEDATA, &receiver);
    easy.set(CURLOPT_HEADERFUNCTION, &on_header);
    easy.set(CURLOPT_HEADERDATA, &receiver);
    easy.set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    StallWatch stall{request.idle_timeout};
    // Guarded because a connect timeout of zero means libcurl's own default and not "no limit".
    if (request.idle_timeout.count() > 0) {
        easy.set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.idle_timeout.count()));
        easy.set(CURLOPT_NOPROGRESS, 0L);
        easy.set(CURLOPT_XFERINFOFUNCTION, &StallWatch::on_progress);
        easy.set(CURLOPT_XFERINFODATA, &stall);
    }
    std::optional<CurlMime> mime;
    set_method_and_body(easy, request, mime);

    const CURLcode code =
        request.stop.stop_possible() ? easy.perform(request.stop) : easy.perform();
    if (receiver.reader_failure)
        std::rethrow_exception(receiver.reader_failure);
    if (code != CURLE_OK)
        raise_failure(code, easy, request, receiver, stall, route);
    response.status = easy.response_code();
    // The string belongs to the easy handle, so it is copied into the response before the handle
    // goes.
    char* effective_url = nullptr;
    curl_easy_getinfo(easy.get(), CURLINFO_EFFECTIVE_URL, &effective_url);
    response.url = effective_url ? effective_url : request.url;
    // HTTP/2 status lines carry no reason phrase, so the standard one is filled in; for a status
    // missing from the table it stays empty.
    if (response.reason.empty())
        response.reason = std::string(reason_phrase(response.status));
    return response;
}

}  // namespace orx::http
