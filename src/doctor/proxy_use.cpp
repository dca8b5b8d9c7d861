#include "doctor/proxy_use.hpp"

#include <string_view>

#include "common/http/url.hpp"
#include "common/text/strings.hpp"

namespace orx::doctor {
namespace {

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

// One no_proxy entry covers the host itself and, for a name, every name below it.
bool entry_covers(std::string_view entry, const std::string& host) {
    entry = text::trim(entry, text::kBlanks);
    if (entry.starts_with('.'))
        entry.remove_prefix(1);
    if (entry.empty())
        return false;
    const std::string wanted = text::to_lower(entry);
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
    if (text::trim(*list, text::kBlanks) == "*")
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
    std::string host = text::to_lower(parsed->host());
    if (host.starts_with('[') && host.ends_with(']'))
        host = host.substr(1, host.size() - 2);
    std::string which;
    // libcurl never reads HTTP_PROXY in upper case (a CGI program's environment may carry a
    // request's "Proxy:" header under that name).
    const std::string upper = text::to_upper(scheme);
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
