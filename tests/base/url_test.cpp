/*
 * Checks how parse_url splits an address into scheme, host, port and route, which inputs it
 * refuses, and how same_origin compares two results. The central rule is that the normalised text
 * is a fixed point: parsing it again must give the same text and the same origin. Code that checks
 * one parse and hands on its text then names the same place to the next reader.
 */
#include "base/url.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

struct UrlCase {
    const char* input;
    const char* scheme;
    // Empty for addresses without a host part, such as mailto:.
    std::optional<std::string> host;
    // The port as written, kept as text; empty when the address names none, with no default filled
    // in.
    std::optional<std::string> port;
    // Path, query and fragment in one piece. An address with a host has at least "/", while
    // mailto: gets no slash added.
    const char* route;
};

// Scheme and host are lower-cased, blanks around the address are dropped, and a tab inside it is
// removed.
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
        // Ends the test before url-> is used on a failed parse, and shows the parser's own error.
        ASSERT_TRUE(url) << c.input << ": " << url.error().full_text();
        EXPECT_EQ(url->scheme, c.scheme) << c.input;
        EXPECT_EQ(url->host, c.host) << c.input;
        EXPECT_EQ(url->port, c.port) << c.input;
        EXPECT_EQ(route_of(*url), c.route) << c.input;
    }
    EXPECT_EQ(parse_url("HTTPS://Example.COM/a")->text, "https://example.com/a");
}

// Addresses whose first parse is not yet the form every later parse gives, from the URL fuzz
// target and its neighbours: the text handed on must name the origin that was checked.
TEST(ParseUrl, NormalisedTextParsesToTheSameOrigin) {
    struct StableCase {
        std::string input;
        const char* text;
        std::optional<std::string> host;
    };
    // The host is percent-decoded before it is read as a number: %36 is "6", which as an IPv4
    // address is 0.0.0.6. In 0x7f.1 the first part is 127 and the last fills the three remaining
    // bytes, giving 127.0.0.1. A backslash counts as a slash, so it ends the host, and an @ after
    // it belongs to the path.
    const StableCase cases[] = {
        {"hcorvantapledtps://%36?\xff\xff\xfftpw\tw.m@psa",
         "hcorvantapledtps://0.0.0.6/?%ff%ff%fftpww.m@psa", "0.0.0.6"},
        {"https://%36/", "https://0.0.0.6/", "0.0.0.6"},
        {"https://%41%42.example/", "https://ab.example/", "ab.example"},
        {"https://0x7f.1/", "https://127.0.0.1/", "127.0.0.1"},
        {"https://exa\tmple.c\nom/", "https://example.com/", "example.com"},
        {"https://good.example/?x@evil.example", "https://good.example/?x@evil.example",
         "good.example"},
        {"https://good.example#x@evil.example", "https://good.example/#x@evil.example",
         "good.example"},
        {"https://good.example\\@evil.example/", "https://good.example/@evil.example/",
         "good.example"},
        {"https:\\\\good.example\\a", "https://good.example/a", "good.example"},
        {"https:good.example/a", "https://good.example/a", "good.example"},
        {"https:///good.example/a", "https://good.example/a", "good.example"},
        {"https://a.example/\xc3\xa9\xff?\x80=\xfe#\xc3\xa9",
         "https://a.example/%c3%a9%ff?%80=%fe#%c3%a9", "a.example"},
        {"https://\xc3\xa9\xff@a.example/", "https://%c3%a9%ff@a.example/", "a.example"},
        {"https://b%C3%BCcher.example/", "https://b\xc3\xbc" "cher.example/", "b\xc3\xbc" "cher.example"},
        {"mailto:\xc3\xa9@example.com?subject=\xff", "mailto:%c3%a9@example.com?subject=%ff",
         std::nullopt},
    };
    for (const auto& c : cases) {
        auto url = parse_url(c.input);
        ASSERT_TRUE(url) << c.input << ": " << url.error().full_text();
        EXPECT_EQ(url->text, c.text) << c.input;
        EXPECT_EQ(url->host, c.host) << c.input;
        // The second parse starts from the normalised text, not from the input, and must change
        // nothing more.
        auto again = parse_url(url->text);
        ASSERT_TRUE(again) << url->text;
        EXPECT_EQ(again->text, url->text);
        EXPECT_EQ(again->scheme, url->scheme) << url->text;
        EXPECT_TRUE(same_origin(*again, *url)) << url->text;
    }
    // A host that does not decode to UTF-8 names nothing a browser would open.
    for (const char* input : {"https://a%ff/", "https://\xff.example/", "https://a%c3/"})
        EXPECT_FALSE(parse_url(input)) << input;
}

// The refused forms include a path without a scheme, a scheme that starts with a digit, a missing
// host, a blank inside the host, and a port above 65535.
TEST(ParseUrl, RefusesWhatIsNoAddress) {
    for (const char* input : {"", "no url at all", "/works", "://example.com", "1http://x/",
                              "https://", "https://exa mple.com/", "https://example.com:99999/"}) {
        EXPECT_FALSE(parse_url(input)) << input;
    }
}

// Path and query play no part. Ports compare as written, so "localhost" and "localhost:80" differ,
// and the same host under http and https gives two origins.
TEST(ParseUrl, OriginsCompareSchemeHostAndWrittenPort) {
    const auto page = *parse_url("corvane-app://localhost/inbox");
    EXPECT_TRUE(same_origin(page, *parse_url("corvane-app://localhost/works?x=1")));
    EXPECT_FALSE(same_origin(page, *parse_url("corvane-app://localhost:80/works")));
    EXPECT_FALSE(same_origin(page, *parse_url("quillnest://localhost/api/x")));
    EXPECT_FALSE(same_origin(*parse_url("https://a.example/"), *parse_url("http://a.example/")));
}

}  // namespace
}  // namespace corvane
