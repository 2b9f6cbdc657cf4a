#include "base/url.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

struct UrlCase {
    const char* input;
    const char* scheme;
    std::optional<std::string> host;
    std::optional<std::string> port;
    const char* route;
};

TEST(ParseUrl, TakesAddressesApart) {
    const UrlCase cases[] = {
        {"HTTPS://Example.COM/a/b?x=1#top", "https", "example.com", std::nullopt, "/a/b?x=1#top"},
        {"https://example.com", "https", "example.com", std::nullopt, "/"},
        {"http://example.com:8080/p", "http", "example.com", "8080", "/p"},
        {"corvane-app://localhost/works?work=abc#note", "corvane-app", "localhost", std::nullopt,
         "/works?work=abc#note"},
        {"  https://example.com/x \n", "https", "example.com", std::nullopt, "/x"},
        {"https://exa\tmple.com/", "https", "example.com", std::nullopt, "/"},
        {"mailto:someone@example.com?subject=hi", "mailto", std::nullopt, std::nullopt,
         "someone@example.com?subject=hi"},
        {"JavaScript:alert(1)", "javascript", std::nullopt, std::nullopt, "alert(1)"},
    };
    for (const auto& c : cases) {
        auto url = parse_url(c.input);
        ASSERT_TRUE(url) << c.input << ": " << url.error().full_text();
        EXPECT_EQ(url->scheme, c.scheme) << c.input;
        EXPECT_EQ(url->host, c.host) << c.input;
        EXPECT_EQ(url->port, c.port) << c.input;
        EXPECT_EQ(route_of(*url), c.route) << c.input;
    }
    EXPECT_EQ(parse_url("HTTPS://Example.COM/a")->text, "https://example.com/a");
}

TEST(ParseUrl, RefusesWhatIsNoAddress) {
    for (const char* input : {"", "no url at all", "/works", "://example.com", "1http://x/",
                              "https://", "https://exa mple.com/", "https://example.com:99999/"}) {
        EXPECT_FALSE(parse_url(input)) << input;
    }
}

TEST(ParseUrl, OriginsCompareSchemeHostAndWrittenPort) {
    const auto page = *parse_url("corvane-app://localhost/inbox");
    EXPECT_TRUE(same_origin(page, *parse_url("corvane-app://localhost/works?x=1")));
    EXPECT_FALSE(same_origin(page, *parse_url("corvane-app://localhost:80/works")));
    EXPECT_FALSE(same_origin(page, *parse_url("quillnest://localhost/api/x")));
    EXPECT_FALSE(same_origin(*parse_url("https://a.example/"), *parse_url("http://a.example/")));
}

}  // namespace
}  // namespace corvane
