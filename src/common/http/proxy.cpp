#include "common/http/proxy.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "common/logging.hpp"
#include "common/platform/ip_address.hpp"
#include "common/text/strings.hpp"

namespace orx::http {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// The entries of a list separated by commas or blanks (or, for `extra`, that character too).
std::vector<std::string_view> split_list(std::string_view list, char extra = ',') {
    std::vector<std::string_view> entries;
    size_t at = 0;
    while (at < list.size()) {
        const auto separator = [extra](char c) { return c == ',' || c == extra || is_blank(c); };
        while (at < list.size() && separator(list[at]))
            ++at;
        const size_t start = at;
        while (at < list.size() && !separator(list[at]))
            ++at;
        if (at > start)
            entries.push_back(list.substr(start, at - start));
    }
    return entries;
}

std::optional<platform::IpAddress> parse_address(std::string_view text) {
    if (text.starts_with('[') && text.ends_with(']'))
        text = text.substr(1, text.size() - 2);
    return platform::parse_ip_address(std::string(text));
}

bool prefix_equal(const std::array<unsigned char, 16>& a, const std::array<unsigned char, 16>& b,
                  unsigned bits) {
    const unsigned whole = bits / 8;
    if (!std::equal(a.begin(), a.begin() + whole, b.begin()))
        return false;
    const unsigned rest = bits % 8;
    if (rest == 0)
        return true;
    const auto mask = static_cast<unsigned char>(0xFF << (8 - rest));
    return (a[whole] & mask) == (b[whole] & mask);
}

// An address entry ("10.1.2.3", "10.0.0.0/8", "::1", "fd00::/8") against an address host.
bool address_entry_matches(std::string_view entry, const platform::IpAddress& host) {
    const size_t slash = entry.find('/');
    const auto network = parse_address(entry.substr(0, slash));
    if (!network || network->is_v6 != host.is_v6)
        return false;
    const unsigned width = host.is_v6 ? 128 : 32;
    unsigned bits = width;
    if (slash != std::string_view::npos) {
        const std::string_view digits = entry.substr(slash + 1);
        if (digits.empty() || digits.size() > 3 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        bits = static_cast<unsigned>(std::stoul(std::string(digits)));
        if (bits > width)
            return false;
    }
    // An IPv4 address is mapped into IPv6: its prefix counts from bit 96.
    return prefix_equal(network->bytes, host.bytes, bits + (host.is_v6 ? 0 : 96));
}

// A name entry against a host name: the name itself or any name below it.
bool name_entry_matches(std::string_view entry, std::string_view host) {
    if (entry.ends_with('.'))
        entry.remove_suffix(1);
    if (entry.starts_with('.'))
        entry.remove_prefix(1);
    if (entry.empty() || entry.size() > host.size())
        return false;
    const std::string_view tail = host.substr(host.size() - entry.size());
    if (!text::iequals(tail, entry))
        return false;
    return entry.size() == host.size() || host[host.size() - entry.size() - 1] == '.';
}

// The user info of a URL ("user:password" in "http://user:password@host:3128"), if any.
std::string_view user_info(std::string_view url) {
    const size_t scheme = url.find("://");
    const size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
    const size_t authority_end = url.find_first_of("/?#", start);
    const std::string_view authority = url.substr(start, authority_end - start);
    const size_t at = authority.rfind('@');
    if (at == std::string_view::npos)
        return {};
    return authority.substr(0, at);
}

std::string env_value(const std::function<std::optional<std::string>(const std::string&)>& env,
                      std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (auto value = env(name); value && !value->empty())
            return *value;
    }
    return {};
}

// "http=a:1;https=b:2" or "a:1" (every scheme): the entry for the scheme.
std::string system_proxy_for(std::string_view proxy, std::string_view scheme) {
    std::string plain;
    for (std::string_view entry : split_list(proxy, ';')) {
        const size_t eq = entry.find('=');
        if (eq == std::string_view::npos) {
            plain = std::string(entry);
        } else if (text::to_lower(entry.substr(0, eq)) == scheme) {
            return std::string(entry.substr(eq + 1));
        }
    }
    return plain;
}

}  // namespace

ProxySettings ProxySettings::from_environment(
    const std::function<std::optional<std::string>(const std::string&)>& env) {
    ProxySettings settings;
    settings.https_proxy = env_value(env, {"https_proxy", "HTTPS_PROXY"});
    settings.http_proxy = env_value(env, {"http_proxy"});
    settings.all_proxy = env_value(env, {"all_proxy", "ALL_PROXY"});
    settings.no_proxy = env_value(env, {"no_proxy", "NO_PROXY"});
    return settings;
}

ProxySettings ProxySettings::of_process() {
    ProxySettings settings = from_environment([](const std::string& name) {
        const char* value = std::getenv(name.c_str());
        return value ? std::optional<std::string>(value) : std::nullopt;
    });
    if (settings.names_a_proxy())
        return settings;
    static const std::optional<platform::SystemProxyConfig> system = [] {
        auto config = platform::system_proxy_config();
        if (config && !config->auto_config_url.empty()) {
            LOG_WARNING(logging::root(),
                        "The system's proxy settings name an automatic configuration script ({}), "
                        "which is not supported: set HTTPS_PROXY instead",
                        mask_user_info(config->auto_config_url));
        }
        return config;
    }();
    if (!system || system->proxy.empty())
        return settings;
    ProxySettings from_system = settings_from_system(*system);
    if (!settings.no_proxy.empty())
        from_system.no_proxy = settings.no_proxy;
    return from_system;
}

ProxySettings settings_from_system(const platform::SystemProxyConfig& config) {
    ProxySettings settings;
    settings.source = "system settings";
    settings.https_proxy = system_proxy_for(config.proxy, "https");
    settings.http_proxy = system_proxy_for(config.proxy, "http");
    std::string no_proxy;
    for (std::string_view entry : split_list(config.bypass, ';')) {
        if (entry.starts_with("*."))
            entry.remove_prefix(1);
        if (!no_proxy.empty())
            no_proxy += ',';
        no_proxy += entry;
    }
    settings.no_proxy = no_proxy;
    return settings;
}

bool no_proxy_matches(std::string_view no_proxy, std::string_view host) {
    if (host.empty())
        return false;
    const auto address = parse_address(host);
    if (!address && host.ends_with('.'))
        host.remove_suffix(1);
    for (std::string_view entry : split_list(no_proxy)) {
        if (entry == "*")
            return true;
        if (address) {
            if (address_entry_matches(entry, *address))
                return true;
        } else if (entry == "<local>") {
            if (host.find('.') == std::string_view::npos)
                return true;
        } else if (name_entry_matches(entry, host)) {
            return true;
        }
    }
    return false;
}

std::string ProxyRoute::masked_proxy() const {
    return mask_user_info(proxy);
}

bool ProxyRoute::has_credentials() const {
    return !user_info(proxy).empty();
}

std::string ProxyRoute::describe(std::string_view host) const {
    switch (kind) {
        case Kind::Proxy:
            return fmt::format("through the proxy {} ({})", masked_proxy(), source);
        case Kind::NoProxyMatch:
            return fmt::format("directly (NO_PROXY names {})", host);
        case Kind::Direct:
            break;
    }
    return "directly";
}

ProxyRoute route_for(const ProxySettings& settings, std::string_view scheme,
                     std::string_view host) {
    const std::string lowered_scheme = text::to_lower(scheme);
    std::string proxy;
    if (lowered_scheme == "https" || lowered_scheme == "wss") {
        proxy = settings.https_proxy;
    } else if (lowered_scheme == "http" || lowered_scheme == "ws") {
        proxy = settings.http_proxy;
    }
    if (proxy.empty())
        proxy = settings.all_proxy;
    ProxyRoute route;
    route.source = settings.source;
    if (proxy.empty())
        return route;
    if (no_proxy_matches(settings.no_proxy, host)) {
        route.kind = ProxyRoute::Kind::NoProxyMatch;
        return route;
    }
    route.kind = ProxyRoute::Kind::Proxy;
    route.proxy = std::move(proxy);
    return route;
}

std::string mask_user_info(std::string_view proxy_url) {
    const std::string_view info = user_info(proxy_url);
    if (info.empty())
        return std::string(proxy_url);
    const auto start = static_cast<size_t>(info.data() - proxy_url.data());
    return fmt::format("{}***{}", proxy_url.substr(0, start),
                       proxy_url.substr(start + info.size()));
}

std::string redact_credentials(std::string text, std::string_view proxy_url) {
    const std::string_view info = user_info(proxy_url);
    if (info.empty())
        return text;
    std::vector<std::string_view> secrets{info};
    if (const size_t colon = info.find(':'); colon != std::string_view::npos)
        secrets.push_back(info.substr(colon + 1));
    for (std::string_view secret : secrets) {
        if (secret.empty())
            continue;
        for (size_t at = text.find(secret); at != std::string::npos;
             at = text.find(secret, at + 3)) {
            text.replace(at, secret.size(), "***");
        }
    }
    return text;
}

void note_route_once(const ProxyRoute& route, std::string_view host) {
    if (route.kind == ProxyRoute::Kind::Direct)
        return;
    static std::mutex mutex;  // guards noted
    static std::set<std::string> noted;
    const std::string line = fmt::format("Connections to {} go {}", host, route.describe(host));
    {
        std::lock_guard lock(mutex);
        if (!noted.insert(line).second)
            return;
    }
    LOG_INFO(logging::root(), "{}", line);
}

}  // namespace orx::http
