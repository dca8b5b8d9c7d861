#include "common/http/url.hpp"

#include <gtest/gtest.h>

namespace {

using orx::url::Url;

struct Case {
    const char* text;
    const char* scheme;
    const char* host;
    const char* netloc;
    const char* path;
};

TEST(Url, SplitsTheWayEveryCallerNeeds) {
    const Case cases[] = {
        {"https://orx.example.com", "https", "orx.example.com", "orx.example.com", "/"},
        {"HTTPS://Orx.Test:8443/x?a=b", "https", "Orx.Test", "Orx.Test:8443", "/x"},
        // Credentials never reach the network location.
        {"https://user:pw@h:1", "https", "h", "h:1", "/"},
        {"wss://[::1]:99/ttws", "wss", "[::1]", "[::1]:99", "/ttws"},
        {"ws://127.0.0.1/ttws", "ws", "127.0.0.1", "127.0.0.1", "/ttws"},
    };
    for (const Case& c : cases) {
        const Url u = Url::parse(c.text);
        EXPECT_EQ(u.scheme(), c.scheme) << c.text;
        EXPECT_EQ(u.host(), c.host) << c.text;
        EXPECT_EQ(u.netloc(), c.netloc) << c.text;
        EXPECT_EQ(u.path(), c.path) << c.text;
    }
    EXPECT_EQ(Url::parse("http://h:80/x?a=b").query(), "a=b");
    EXPECT_FALSE(Url::parse("http://h").port().has_value());
    for (const char* bad : {"not a url", "https://h:99999", "https://h:port", ""}) {
        EXPECT_FALSE(Url::try_parse(bad).has_value()) << bad;
        EXPECT_THROW(Url::parse(bad), orx::url::UrlError) << bad;
    }
}

TEST(Url, BuildsPathsAndQueriesEncoded) {
    Url u = Url::parse("https://svc.test:8443/base");
    Url copy = u;
    u.set_path("/api/v1/assets/" + orx::url::percent_encode("My Suite/é", ""));
    u.append_query("name", "a b&c");
    u.append_query("x", "1");
    EXPECT_EQ(u.str(),
              "https://svc.test:8443/api/v1/assets/My%20Suite%2F%C3%A9?name=a%20b%26c&x=1");
    EXPECT_EQ(copy.str(), "https://svc.test:8443/base");  // copies do not share the handle
    EXPECT_EQ(orx::url::percent_encode("a/b c~", "/"), "a/b%20c~");
    // Dot segments set as a path stay as they are, through later changes too.
    u.set_path("/assets/../versions/./%2E%2E/%00");
    u.append_query("k", "v");
    EXPECT_EQ(u.str(),
              "https://svc.test:8443/assets/../versions/./%2E%2E/%00?name=a%20b%26c&x=1&k=v");
    EXPECT_EQ(orx::url::percent_encode(std::string("\0", 1), std::string("\0", 1)), "%00");
}

}  // namespace
