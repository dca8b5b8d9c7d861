#include "common/http/url.hpp"

#include <curl/curl.h>

#include <fmt/format.h>

namespace orx::url {

struct Url::Handle {
    struct Deleter {
        void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
    };
    std::unique_ptr<CURLU, Deleter> u;

    // A part of the URL, or nothing when the URL lacks it.
    std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
        char* out = nullptr;
        if (curl_url_get(u.get(), part, &out, flags) != CURLUE_OK || !out)
            return std::nullopt;
        std::string text(out);
        curl_free(out);
        return text;
    }
    void set(CURLUPart part, const std::string& value, unsigned flags, std::string_view what) {
        if (CURLUcode rc = curl_url_set(u.get(), part, value.c_str(), flags); rc != CURLUE_OK) {
            throw UrlError(fmt::format("Invalid {} '{}': {}", what, value, curl_url_strerror(rc)));
        }
    }
};

Url::Url(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
Url::Url(const Url& other) : handle_(std::make_unique<Handle>()) {
    handle_->u.reset(curl_url_dup(other.handle_->u.get()));
    if (!handle_->u)
        throw std::bad_alloc();
}
Url& Url::operator=(const Url& other) {
    if (this != &other)
        *this = Url(other);
    return *this;
}
Url::Url(Url&&) noexcept = default;
Url& Url::operator=(Url&&) noexcept = default;
Url::~Url() = default;

std::optional<Url> Url::try_parse(std::string_view text) {
    auto handle = std::make_unique<Handle>();
    handle->u.reset(curl_url());
    if (!handle->u)
        throw std::bad_alloc();
    const std::string copy(text);
    if (curl_url_set(handle->u.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
        CURLUE_OK) {
        return std::nullopt;
    }
    return Url(std::move(handle));
}

Url Url::parse(std::string_view text) {
    if (auto parsed = try_parse(text))
        return std::move(*parsed);
    throw UrlError(fmt::format("Invalid URL '{}'", text));
}

std::string Url::scheme() const {
    return handle_->get(CURLUPART_SCHEME).value_or("");
}
std::string Url::host() const {
    return handle_->get(CURLUPART_HOST).value_or("");
}
std::optional<std::string> Url::port() const {
    return handle_->get(CURLUPART_PORT);
}
std::string Url::path() const {
    return handle_->get(CURLUPART_PATH).value_or("/");
}
std::optional<std::string> Url::query() const {
    return handle_->get(CURLUPART_QUERY);
}
std::string Url::netloc() const {
    const auto p = port();
    return p ? host() + ":" + *p : host();
}

// Parts are changed by writing the whole URL anew: libcurl keeps the percent-encoding of a whole
// URL as it is given, while it rewrites the escapes of a path set on its own in lower case. The
// path is kept as it is, dot segments included: a name "." or ".." placed in a path is a name,
// not a step.
void Url::rebuild(std::string_view encoded_path, const std::optional<std::string>& query) {
    std::string text = scheme() + "://";
    if (auto user = handle_->get(CURLUPART_USER)) {
        text += *user;
        if (auto password = handle_->get(CURLUPART_PASSWORD))
            text += ":" + *password;
        text += "@";
    }
    text += netloc();
    if (!encoded_path.starts_with('/'))
        text += '/';
    text += encoded_path;
    if (query)
        text += "?" + *query;
    handle_->set(CURLUPART_URL, text, CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS, "URL");
}

void Url::set_path(std::string_view encoded_path) {
    rebuild(encoded_path, query());
}

void Url::append_query(std::string_view name, std::string_view value) {
    const std::string field = percent_encode(name) + "=" + percent_encode(value);
    const auto current = query();
    rebuild(path(), current ? *current + "&" + field : field);
}

std::string Url::str() const {
    auto text = handle_->get(CURLUPART_URL);
    if (!text)
        throw UrlError("URL cannot be written");
    return *text;
}

std::string percent_encode(std::string_view text, std::string_view safe) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        const bool unreserved = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                                (u >= '0' && u <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~';
        if (unreserved || (u != 0 && safe.find(c) != std::string_view::npos)) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[u >> 4]);
            out.push_back(kHex[u & 0xF]);
        }
    }
    return out;
}

std::string percent_decode(std::string_view text, bool plus_is_space) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 &&
            hex(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
            i += 2;
        } else if (plus_is_space && text[i] == '+') {
            out.push_back(' ');
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace orx::url
