#include "common/http/proxy.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

using orx::http::no_proxy_matches;
using orx::http::ProxyRoute;
using orx::http::ProxySettings;
using orx::http::route_for;

struct NoProxyCase {
    const char* list;
    const char* host;
    bool bypassed;
};

TEST(NoProxyMatches, FollowsTheConventionalRules) {
    const NoProxyCase cases[] = {
        {"", "example.com", false},
        {"*", "example.com", true},
        {"*", "10.1.2.3", true},
        {"example.com", "example.com", true},
        {"example.com", "EXAMPLE.com", true},
        {"Example.COM", "example.com", true},
        {"example.com", "www.example.com", true},
        {".example.com", "www.example.com", true},
        {".example.com", "example.com", true},
        {"example.com.", "example.com", true},
        {"example.com", "example.com.", true},
        {"example.com", "nonexample.com", false},
        {"www.example.com", "example.com", false},
        {"example.co", "example.com", false},
        {"other.org,example.com", "a.example.com", true},
        {" other.org , example.com ", "example.com", true},
        {"other.org example.com", "example.com", true},
        {"other.org,,", "example.com", false},
        {"*.example.com", "www.example.com", false},  // no wild cards but the lone "*"
        {"a*,*", "anything", true},
        {"localhost", "127.0.0.1", false},  // an address is never matched by a name
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.2", false},
        {"127.0.0.0/8", "127.200.1.1", true},
        {"127.0.0.0/8", "128.0.0.1", false},
        {"10.0.0.0/12", "10.15.255.255", true},
        {"10.0.0.0/12", "10.16.0.0", false},
        {"10.1.2.3/32", "10.1.2.3", true},
        {"0.0.0.0/0", "192.168.1.1", true},
        {"10.0.0.0/33", "10.0.0.1", false},
        {"10.0.0.0/x", "10.0.0.1", false},
        {"10.0.0.1", "10.0.0.1.example.com", false},
        {"::1", "::1", true},
        {"::1", "[::1]", true},
        {"[::1]", "::1", true},
        {"fd00::/8", "fdab::1", true},
        {"fd00::/8", "fe80::1", false},
        {"127.0.0.1", "::ffff:127.0.0.1", false},  // the families differ
        {"<local>", "intranet", true},
        {"<local>", "intranet.example.com", false},
        {"example.com", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(no_proxy_matches(c.list, c.host), c.bypassed)
            << "NO_PROXY=\"" << c.list << "\" host " << c.host;
    }
}

ProxySettings from(std::map<std::string, std::string> vars) {
    return ProxySettings::from_environment(
        [&vars](const std::string& name) -> std::optional<std::string> {
            auto it = vars.find(name);
            return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
        });
}

struct RouteCase {
    std::map<std::string, std::string> vars;
    const char* scheme;
    const char* host;
    ProxyRoute::Kind kind;
    const char* proxy;
};

TEST(RouteFor, ChoosesTheVariableOfTheSchemeThenTheFallback) {
    using Kind = ProxyRoute::Kind;
    const RouteCase cases[] = {
        {{}, "https", "h", Kind::Direct, ""},
        {{{"https_proxy", "http://low:1"}, {"HTTPS_PROXY", "http://up:1"}},
         "https",
         "h",
         Kind::Proxy,
         "http://low:1"},
        {{{"HTTPS_PROXY", "http://up:1"}}, "https", "h", Kind::Proxy, "http://up:1"},
        {{{"HTTPS_PROXY", "http://up:1"}}, "wss", "h", Kind::Proxy, "http://up:1"},
        {{{"https_proxy", ""}, {"HTTPS_PROXY", "http://up:1"}},
         "https",
         "h",
         Kind::Proxy,
         "http://up:1"},
        // http_proxy has only its lower-case spelling (an upper-case one may be set by a CGI
        // environment from a request's "Proxy:" header).
        {{{"HTTP_PROXY", "http://up:1"}}, "http", "h", Kind::Direct, ""},
        {{{"http_proxy", "http://low:1"}}, "ws", "h", Kind::Proxy, "http://low:1"},
        {{{"http_proxy", "http://low:1"}}, "https", "h", Kind::Direct, ""},
        {{{"ALL_PROXY", "socks5h://all:1"}}, "https", "h", Kind::Proxy, "socks5h://all:1"},
        {{{"all_proxy", "http://a:1"}, {"ALL_PROXY", "http://b:1"}},
         "http",
         "h",
         Kind::Proxy,
         "http://a:1"},
        {{{"HTTPS_PROXY", "http://up:1"}, {"ALL_PROXY", "http://all:1"}},
         "http",
         "h",
         Kind::Proxy,
         "http://all:1"},
        {{{"HTTPS_PROXY", "http://up:1"}, {"NO_PROXY", "h"}}, "https", "h", Kind::NoProxyMatch, ""},
        {{{"HTTPS_PROXY", "http://up:1"}, {"no_proxy", "other"}, {"NO_PROXY", "h"}},
         "https",
         "h",
         Kind::Proxy,
         "http://up:1"},
        {{{"NO_PROXY", "*"}}, "https", "h", Kind::Direct, ""},
    };
    for (const auto& c : cases) {
        const ProxyRoute route = route_for(from(c.vars), c.scheme, c.host);
        EXPECT_EQ(route.kind, c.kind) << c.scheme << "://" << c.host;
        EXPECT_EQ(route.proxy, c.proxy) << c.scheme << "://" << c.host;
    }
}

TEST(ProxyRoute, ShowsNoCredentialInItsDescription) {
    const ProxyRoute route =
        route_for(from({{"HTTPS_PROXY", "http://alice:s3cret@proxy:3128"}}), "https", "server");
    EXPECT_TRUE(route.has_credentials());
    EXPECT_EQ(route.describe("server"), "through the proxy http://***@proxy:3128 (environment)");
    EXPECT_EQ(orx::http::mask_user_info("http://proxy:3128/"), "http://proxy:3128/");
    EXPECT_EQ(orx::http::mask_user_info("alice:pw@proxy:3128"), "***@proxy:3128");
    // A password may hold an "@"; the user info ends at the last one.
    EXPECT_EQ(orx::http::mask_user_info("http://a:p@ss@proxy:1"), "http://***@proxy:1");
    EXPECT_EQ(orx::http::redact_credentials("said alice:s3cret and s3cret", route.proxy),
              "said *** and ***");
    const ProxyRoute bypassed =
        route_for(from({{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", ".corp"}}), "https", "a.corp");
    EXPECT_EQ(bypassed.describe("a.corp"), "directly (NO_PROXY names a.corp)");
}

TEST(SettingsFromSystem, ReadsTheFormsWindowsKeeps) {
    orx::platform::SystemProxyConfig plain{"proxy:8080", "*.corp.example;<local> 10.0.0.0/8", ""};
    const ProxySettings one = orx::http::settings_from_system(plain);
    EXPECT_EQ(one.https_proxy, "proxy:8080");
    EXPECT_EQ(one.http_proxy, "proxy:8080");
    EXPECT_EQ(one.no_proxy, ".corp.example,<local>,10.0.0.0/8");
    EXPECT_EQ(one.source, "system settings");
    EXPECT_TRUE(no_proxy_matches(one.no_proxy, "build.corp.example"));

    orx::platform::SystemProxyConfig split{"http=web:80;https=secure:443", "", ""};
    const ProxySettings two = orx::http::settings_from_system(split);
    EXPECT_EQ(two.https_proxy, "secure:443");
    EXPECT_EQ(two.http_proxy, "web:80");
}

}  // namespace
