// Which proxy libcurl would take for a URL, read from the environment as libcurl reads it:
// "http_proxy" (lower case only) for http, "https_proxy" or "HTTPS_PROXY" for https,
// else "all_proxy" or "ALL_PROXY"; "no_proxy" or "NO_PROXY" ("*", or names and addresses
// separated by commas, a name also covering its subdomains) exempts a host. Stateless.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace orx::doctor {

using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

struct ProxyUse {
    std::string variable;  // the variable that names it ("https_proxy")
    std::string host;      // without brackets
    std::string port;      // "1080" when the value names none
    // "http://host:port": the proxy without any user name or password it carries.
    std::string display;
};

// The proxy for the URL, or nothing when it goes direct (no variable applies, or no_proxy
// exempts its host, or the URL does not parse).
std::optional<ProxyUse> proxy_for(const std::string& url, const EnvLookup& env);

}  // namespace orx::doctor
