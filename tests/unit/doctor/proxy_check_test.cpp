// What the doctor says about the proxy its connections take: which one (its password masked), or
// directly and why, and what to do when the proxy refuses the tunnel.
#include <gtest/gtest.h>

#include <map>

#include "doctor/server_checks.hpp"
#include "test_http_server.hpp"

namespace {

using orx::doctor::DoctorContext;
using orx::doctor::Verdict;

DoctorContext context_with(const std::map<std::string, std::string>& variables) {
    DoctorContext context;
    context.parsed = true;
    context.settings.keycloakEnabled = false;
    context.server = orx::doctor::server_address("127.0.0.1:8443", true);
    context.proxy = orx::http::ProxySettings::from_environment(
        [variables](const std::string& name) -> std::optional<std::string> {
            const auto it = variables.find(name);
            return it == variables.end() ? std::nullopt : std::optional(it->second);
        });
    return context;
}

TEST(DoctorProxyCheck, NamesTheMaskedProxyOrWhyTheWayIsDirectAndFailsAProxyThatIsDown) {
    // Something that accepts connections, standing for the proxy.
    orx::test::TestHttpServer listening{
        [](const orx::test::RecordedRequest&) { return orx::test::Reply{}; }};
    const std::string up = "http://user:pa55-word@127.0.0.1:" + std::to_string(listening.port());
    const std::string down = "http://user:pa55-word@127.0.0.1:" +
                             std::to_string(orx::test::TestHttpServer::unused_port());
    const std::string masked = "http://***@127.0.0.1:" + std::to_string(listening.port());
    struct Case {
        std::map<std::string, std::string> env;
        Verdict verdict;
        std::string words;
    };
    const Case cases[] = {
        {{}, Verdict::Pass, "the server directly, the WebSocket link directly"},
        {{{"HTTPS_PROXY", up}},
         Verdict::Pass,
         "the server through the proxy " + masked +
             " (environment), the WebSocket link through the proxy " + masked},
        {{{"https_proxy", up}, {"NO_PROXY", "10.0.0.0/8, 127.0.0.0/8"}},
         Verdict::Pass,
         "the WebSocket link directly (NO_PROXY names 127.0.0.1)"},
        // http_proxy serves neither https nor wss.
        {{{"http_proxy", down}}, Verdict::Pass, "the WebSocket link directly"},
        {{{"https_proxy", down}}, Verdict::Fail, "which does not accept connections"},
    };
    for (const Case& c : cases) {
        DoctorContext context = context_with(c.env);
        const auto result = orx::doctor::check_proxy(context);
        SCOPED_TRACE(result.detail);
        EXPECT_EQ(result.verdict, c.verdict);
        EXPECT_NE(result.detail.find(c.words), std::string::npos);
        EXPECT_EQ(result.detail.find("pa55-word"), std::string::npos);
        EXPECT_EQ(result.hint.find("pa55-word"), std::string::npos);
        if (c.verdict == Verdict::Fail) {
            EXPECT_NE(result.hint.find("NO_PROXY"), std::string::npos) << result.hint;
        }
    }
}

TEST(DoctorProxyCheck, TunnelRefusalHintSaysWhatTheProxyWants) {
    const orx::http::ProxyRoute bare{orx::http::ProxyRoute::Kind::Proxy, "http://p:3128",
                                     "environment"};
    const orx::http::ProxyRoute with_user{orx::http::ProxyRoute::Kind::Proxy,
                                          "http://u:secret@p:3128", "environment"};
    struct Case {
        const orx::http::ProxyRoute& route;
        long status;
        std::string words;
    };
    const Case cases[] = {
        {bare, 407, "set credentials in the proxy URL"},
        {with_user, 407, "correct the user name or password"},
        {bare, 403, "CONNECT to port 8443 to be allowed"},
        {bare, 502, "the proxy cannot reach the server"},
        {bare, 0, "check that the proxy runs"},
    };
    for (const Case& c : cases) {
        const std::string hint = orx::doctor::tunnel_hint(c.route, c.status, "8443");
        EXPECT_NE(hint.find(c.words), std::string::npos) << c.status << ": " << hint;
        EXPECT_EQ(hint.find("secret"), std::string::npos) << hint;
    }
}

}  // namespace
