// The proxy decision as libcurl makes it from the environment, and what of it may be shown.
#include <gtest/gtest.h>

#include <map>

#include "doctor/proxy_use.hpp"

namespace {

using orx::doctor::proxy_for;

orx::doctor::EnvLookup environment(const std::map<std::string, std::string>& variables) {
    return [variables](const std::string& name) -> std::optional<std::string> {
        auto it = variables.find(name);
        return it == variables.end() ? std::nullopt : std::optional(it->second);
    };
}

TEST(ProxyFor, ReadsTheVariablesAsLibcurlDoes) {
    struct Case {
        const char* url;
        std::map<std::string, std::string> env;
        const char* variable;  // nullptr: direct
        const char* display;
    };
    const Case cases[] = {
        {"https://orx.example.com", {}, nullptr, ""},
        {"https://orx.example.com",
         {{"https_proxy", "http://p:3128"}},
         "https_proxy",
         "http://p:3128"},
        {"https://orx.example.com", {{"HTTPS_PROXY", "p:3128"}}, "HTTPS_PROXY", "http://p:3128"},
        {"https://orx.example.com",
         {{"https_proxy", "http://a:1"}, {"HTTPS_PROXY", "http://b:2"}},
         "https_proxy",
         "http://a:1"},
        // HTTP_PROXY in upper case is never read; http_proxy is.
        {"http://orx.example.com", {{"HTTP_PROXY", "http://p:3128"}}, nullptr, ""},
        {"http://orx.example.com",
         {{"http_proxy", "http://p:3128"}},
         "http_proxy",
         "http://p:3128"},
        {"https://orx.example.com", {{"http_proxy", "http://p:3128"}}, nullptr, ""},
        {"https://orx.example.com",
         {{"ALL_PROXY", "socks5://s:1080"}},
         "ALL_PROXY",
         "socks5://s:1080"},
        {"https://orx.example.com",
         {{"https_proxy", ""}, {"all_proxy", "http://p:8"}},
         "all_proxy",
         "http://p:8"},
        // The port libcurl takes for a proxy that names none.
        {"https://orx.example.com", {{"https_proxy", "http://p"}}, "https_proxy", "http://p"},
        // Credentials are never shown.
        {"https://orx.example.com",
         {{"https_proxy", "http://user:pa55@p:3128"}},
         "https_proxy",
         "http://p:3128"},
        // no_proxy: a name covers its subdomains, with or without a leading dot; "*" covers all.
        {"https://orx.example.com",
         {{"https_proxy", "http://p:1"}, {"no_proxy", "example.com"}},
         nullptr,
         ""},
        {"https://orx.example.com",
         {{"https_proxy", "http://p:1"}, {"NO_PROXY", "x, .example.com"}},
         nullptr,
         ""},
        {"https://orx.example.com",
         {{"https_proxy", "http://p:1"}, {"no_proxy", "ample.com"}},
         "https_proxy",
         "http://p:1"},
        {"https://ORX.example.com",
         {{"https_proxy", "http://p:1"}, {"no_proxy", "orx.EXAMPLE.com"}},
         nullptr,
         ""},
        {"https://127.0.0.1:8443",
         {{"https_proxy", "http://p:1"}, {"no_proxy", "127.0.0.1"}},
         nullptr,
         ""},
        {"https://orx.example.com",
         {{"https_proxy", "http://p:1"}, {"no_proxy", "*"}},
         nullptr,
         ""},
    };
    for (const Case& c : cases) {
        const auto use = proxy_for(c.url, environment(c.env));
        SCOPED_TRACE(c.url + std::string(" ") + (c.variable ? c.variable : "direct"));
        if (!c.variable) {
            EXPECT_FALSE(use.has_value()) << use->variable;
            continue;
        }
        ASSERT_TRUE(use.has_value());
        EXPECT_EQ(use->variable, c.variable);
        EXPECT_EQ(use->display, c.display);
    }
    const auto without_port = proxy_for("https://o", environment({{"https_proxy", "http://p"}}));
    ASSERT_TRUE(without_port);
    EXPECT_EQ(without_port->port, "1080");
}

}  // namespace
