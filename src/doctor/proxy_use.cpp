#include "doctor/proxy_use.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "common/url.hpp"

namespace orx::doctor {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::optional<std::string> first_set(const EnvLookup& env, std::initializer_list<std::string> names,
                                     std::string& which) {
    for (const std::string& name : names) {
        if (auto value = env(name); value && !value->empty()) {
            which = name;
            return value;
        }
    }
    return std::nullopt;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// One no_proxy entry covers the host itself and, for a name, every name below it.
bool entry_covers(std::string_view entry, const std::string& host) {
    entry = trim(entry);
    if (entry.starts_with('.'))
        entry.remove_prefix(1);
    if (entry.empty())
        return false;
    const std::string wanted = lower(entry);
    if (host == wanted)
        return true;
    return host.size() > wanted.size() && host.ends_with(wanted) &&
           host[host.size() - wanted.size() - 1] == '.';
}

bool exempted(const std::string& host, const EnvLookup& env) {
    std::string which;
    const auto list = first_set(env, {"no_proxy", "NO_PROXY"}, which);
    if (!list)
        return false;
    if (trim(*list) == "*")
        return true;
    std::string_view rest = *list;
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        if (entry_covers(rest.substr(0, comma), host))
            return true;
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
    return false;
}

}  // namespace

std::optional<ProxyUse> proxy_for(const std::string& url, const EnvLookup& env) {
    const auto parsed = url::Url::try_parse(url);
    if (!parsed)
        return std::nullopt;
    const std::string scheme = parsed->scheme();
    std::string host = lower(parsed->host());
    if (host.starts_with('[') && host.ends_with(']'))
        host = host.substr(1, host.size() - 2);
    std::string which;
    // libcurl never reads HTTP_PROXY in upper case (a CGI program's environment may carry a
    // request's "Proxy:" header under that name).
    std::string upper = scheme;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    auto value = scheme == "http" ? first_set(env, {"http_proxy"}, which)
                                  : first_set(env, {scheme + "_proxy", upper + "_PROXY"}, which);
    if (!value)
        value = first_set(env, {"all_proxy", "ALL_PROXY"}, which);
    if (!value || exempted(host, env))
        return std::nullopt;
    const std::string text = value->find("://") == std::string::npos ? "http://" + *value : *value;
    const auto proxy = url::Url::try_parse(text);
    if (!proxy)
        return ProxyUse{which, "", "", "(a value that is not a URL)"};
    ProxyUse use{which, proxy->host(), proxy->port().value_or("1080"), ""};
    if (use.host.starts_with('[') && use.host.ends_with(']'))
        use.host = use.host.substr(1, use.host.size() - 2);
    use.display = proxy->scheme() + "://" + proxy->netloc();
    return use;
}

}  // namespace orx::doctor
