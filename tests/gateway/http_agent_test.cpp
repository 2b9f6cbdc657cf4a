/*
 * Drives HttpAgent over real local connections against servers whose callback gets the raw request
 * and returns the raw answer bytes. A send yields either a reply, which includes 4xx and 5xx
 * answers, or a failure whose kind tells no_answer from body_unreadable. Agents from direct_agent
 * carry empty proxy settings, while those built from the settings alone take their proxies from
 * the environment at construction. The ProxyEnvironment tests therefore have to set variables
 * before building an agent, and the fixture restores them because they belong to the whole
 * process.
 */
#include "gateway/http_agent.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/scripted_server.h"
#include "support/tls_server.h"

namespace corvane {
namespace {

using test_support::ScriptedServer;

// The first value bounds a whole request, which the stalled-answer test lowers to 300 ms. The
// third governs idle connections kept for reuse; with 0 there, each of three requests opens its
// own.
HttpAgentSettings quick_settings() {
    return {std::chrono::milliseconds(5000), std::chrono::seconds(15), 3, 10};
}

// Passing empty ProxySettings explicitly keeps these tests independent of proxy variables set on
// the machine that runs them.
HttpAgent direct_agent(HttpAgentSettings settings = quick_settings()) {
    return HttpAgent(settings, ProxySettings{});
}

TEST(HttpAgent, ErrorStatusesAreAnswersWithTheirBody) {
    for (int status : {400, 401, 404, 500, 503}) {
        ScriptedServer server([&](const std::string&) {
            return ScriptedServer::answer(status, "{\"error\":\"x\"}", "Retry-After: 30\r\n");
        });
        auto agent = direct_agent();
        auto reply = agent.send({"GET", server.url() + "/t", {}, std::nullopt});
        // The streamed text is evaluated only when the assertion fails, so error() is not called
        // on a reply that holds a value.
        ASSERT_TRUE(reply.has_value()) << status << ": " << reply.error().text;
        EXPECT_EQ(reply->status, status);
        EXPECT_EQ(reply->body, "{\"error\":\"x\"}");
        // The server wrote "Retry-After"; the lower-case lookup must still find it, since HTTP
        // header names ignore case.
        EXPECT_EQ(reply->header("retry-after"), "30");
    }
}

TEST(HttpAgent, SendsMethodHeadersAndBodyAsGiven) {
    ScriptedServer server([](const std::string&) { return ScriptedServer::answer(200, "[]"); });
    auto agent = direct_agent();
    std::string body(4000, 'a');  // long enough that libcurl would otherwise ask for 100-continue
    ASSERT_TRUE(agent.send({"PATCH", server.url() + "/t?a=1", {{"X-Mail-Session", "tok"}}, body}));
    ASSERT_TRUE(agent.send({"DELETE", server.url() + "/t", {}, std::nullopt}));
    // A POST without a body must still announce Content-Length: 0, whereas the DELETE above must
    // carry no such header at all.
    ASSERT_TRUE(agent.send({"POST", server.url() + "/p", {}, std::nullopt}));
    auto requests = server.requests();
    // The sends ran one after another, so the requests are in send order; the size is asserted
    // first because the lines below index into them.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_TRUE(requests[0].starts_with("PATCH /t?a=1 HTTP/1.1\r\n")) << requests[0];
    EXPECT_NE(requests[0].find("\r\nX-Mail-Session: tok\r\n"), std::string::npos);
    EXPECT_NE(requests[0].find("\r\nUser-Agent: Corvane-Desktop/" CORVANE_VERSION " (Linux)\r\n"),
              std::string::npos);
    EXPECT_EQ(requests[0].find("Expect:"), std::string::npos);
    // Ending in the blank line plus the exact body also rules out chunked framing, which would put
    // size lines around it.
    EXPECT_TRUE(requests[0].ends_with("\r\n\r\n" + body));
    EXPECT_TRUE(requests[1].starts_with("DELETE /t HTTP/1.1\r\n"));
    EXPECT_EQ(requests[1].find("Content-Length"), std::string::npos);
    EXPECT_TRUE(requests[2].starts_with("POST /p HTTP/1.1\r\n"));
    EXPECT_NE(requests[2].find("Content-Length: 0\r\n"), std::string::npos);
}

TEST(HttpAgent, RedirectsFailAndAreNotFollowed) {
    ScriptedServer server([&](const std::string& request) {
        // The target answers 200, so an agent that followed the redirect would return a successful
        // reply and the check below would catch it.
        if (request.starts_with("GET /elsewhere")) return ScriptedServer::answer(200, "[]");
        return ScriptedServer::answer(302, "", "Location: /elsewhere\r\n");
    });
    auto agent = direct_agent();
    for (const char* method : {"GET", "POST"}) {
        auto reply = agent.send(
            {method,
             server.url() + "/start",
             {},
             std::string(method) == "POST" ? std::optional<std::string>("{}") : std::nullopt});
        ASSERT_FALSE(reply.has_value()) << method;
        EXPECT_EQ(reply.error().kind, HttpFailureKind::no_answer);
    }
    // The path reaches the agent only through the Location header, so finding it in a request
    // would prove that the redirect was followed.
    for (const auto& request : server.requests())
        EXPECT_EQ(request.find("/elsewhere"), std::string::npos) << request;
}

TEST(HttpAgent, BodyLongerThanTheLimitIsUnreadable) {
    // 11 MiB is 11534336 bytes, one MiB above the limit of 10485760.
    const std::string big(11 * 1024 * 1024, 'x');
    struct Case {
        const char* name;
        std::string answer;
    };
    std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Each piece is 1048576 bytes, written as "100000" in hex. The fixed size in the chunk header
    // is right only because the body is an exact multiple of it: 11 full chunks and no shorter
    // last one.
    for (std::size_t at = 0; at < big.size(); at += 1 << 20) {
        chunked += fmt::format("{:x}\r\n", 1 << 20) + big.substr(at, 1 << 20) + "\r\n";
    }
    chunked += "0\r\n\r\n";
    // With a Content-Length the excess is known from the header; chunked data shows it only while
    // being read. An error status earns no exemption, although its body would otherwise be
    // returned.
    for (const Case& c :
         {Case{"with length", ScriptedServer::answer(200, big)}, Case{"chunked", chunked},
          Case{"error status", ScriptedServer::answer(500, big)}}) {
        ScriptedServer server([&](const std::string&) { return c.answer; });
        auto agent = direct_agent();
        auto reply = agent.send({"GET", server.url() + "/t", {}, std::nullopt});
        ASSERT_FALSE(reply.has_value()) << c.name;
        EXPECT_EQ(reply.error().kind, HttpFailureKind::body_unreadable) << c.name;
        EXPECT_EQ(reply.error().text, "the reply body is longer than 10485760 bytes");
    }
    // The limit is inclusive: a body of exactly kMaxReplyBody bytes still arrives whole.
    ScriptedServer exact([](const std::string&) {
        return ScriptedServer::answer(200, std::string(kMaxReplyBody, 'y'));
    });
    auto reply = direct_agent().send({"GET", exact.url() + "/t", {}, std::nullopt});
    ASSERT_TRUE(reply.has_value()) << reply.error().text;
    EXPECT_EQ(reply->body.size(), kMaxReplyBody);
}

TEST(HttpAgent, TimeLimitBoundsAStalledAnswer) {
    // The handler never answers, but it watches stopping() so that its loop ends when the server
    // shuts down.
    ScriptedServer server([&](const std::string&) {
        while (!server.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return std::string();
    });
    auto agent = direct_agent({std::chrono::milliseconds(300), std::chrono::seconds(15), 3, 10});
    auto started = std::chrono::steady_clock::now();
    auto reply = agent.send({"GET", server.url() + "/t", {}, std::nullopt});
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().kind, HttpFailureKind::no_answer);
    // no_answer also covers refused and dropped connections, so the text is what shows that the
    // time limit ended this one.
    EXPECT_NE(reply.error().text.find("timed out"), std::string::npos) << reply.error().text;
    // Five seconds leaves room for a slow machine yet stays below the 15 seconds in the settings,
    // so only the 300 ms limit can satisfy it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(HttpAgent, DroppedConnectionBeforeAndDuringTheBody) {
    // The kind depends on how far the answer got: nothing received is no_answer, while a body that
    // breaks off after the headers is body_unreadable.
    ScriptedServer silent([](const std::string&) { return std::string(); });
    auto agent = direct_agent();
    auto before = agent.send({"GET", silent.url() + "/t", {}, std::nullopt});
    ASSERT_FALSE(before.has_value());
    EXPECT_EQ(before.error().kind, HttpFailureKind::no_answer);

    // The header promises 1000 bytes and only 13 follow, so the agent must report a failure
    // instead of passing on the short body.
    ScriptedServer cut([](const std::string&) {
        return std::string(
            "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n"
            "only a little");
    });
    // The server closes after writing the short body, so the answer ends early.
    auto during = agent.send({"GET", cut.url() + "/t", {}, std::nullopt});
    ASSERT_FALSE(during.has_value());
    EXPECT_EQ(during.error().kind, HttpFailureKind::body_unreadable);

    // Relies on nothing listening on port 1 of the loopback address, so that the connection is
    // refused.
    auto refused = agent.send({"GET", "http://127.0.0.1:1/t", {}, std::nullopt});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, HttpFailureKind::no_answer);
}

TEST(HttpAgent, IdleConnectionsAreReusedWithinTheirCaps) {
    ScriptedServer server([](const std::string&) { return ScriptedServer::answer(200, "[]"); });
    auto agent = direct_agent();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(agent.send({"GET", server.url() + "/t", {}, {}}));
    // Each request finishes before the next starts, so one idle connection can serve all three.
    EXPECT_EQ(server.connections_accepted(), 1);

    ScriptedServer other([](const std::string&) { return ScriptedServer::answer(200, "[]"); });
    auto keeps_none =
        direct_agent({std::chrono::milliseconds(5000), std::chrono::seconds(15), 0, 10});
    // A second server and agent keep this count apart from the first; without idle connections,
    // three requests need three connections.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(keeps_none.send({"GET", other.url() + "/t", {}, {}}));
    EXPECT_EQ(other.connections_accepted(), 3);
}

TEST(HttpAgent, HeaderValuesWithLineBreaksAreNeverSent) {
    ScriptedServer server([](const std::string&) { return ScriptedServer::answer(200, "[]"); });
    auto agent = direct_agent();
    // A line break would end the header early and let the rest pass as a header of its own. CR LF,
    // a lone LF and a lone CR are each refused, and the empty request list below shows that the
    // refusal comes before anything is sent.
    for (const char* value : {"a\r\nX-Injected: 1", "a\nb", "a\rb"}) {
        auto reply = agent.send({"GET", server.url() + "/t", {{"Authorization", value}}, {}});
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error().kind, HttpFailureKind::no_answer);
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpAgent, VerifiesServerCertificates) {
    test_support::SelfSignedTlsServer server;
    auto reply = direct_agent().send({"GET", server.url(), {}, std::nullopt});
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().kind, HttpFailureKind::no_answer);
    // The failure must come during the handshake, before any request could be sent over the
    // connection.
    EXPECT_EQ(server.handshakes_completed(), 0);
}

TEST(HttpAgent, OnlyHttpAndHttpsAreSpoken) {
    // libcurl itself can read file URLs, so without a limit on schemes this would return the
    // contents of a local file as a reply.
    auto reply = direct_agent().send({"GET", "file:///etc/passwd", {}, std::nullopt});
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().kind, HttpFailureKind::no_answer);
}

// Sets or clears environment variables for one test and puts them back afterwards.
class ProxyEnvironment : public ::testing::Test {
protected:
    // Both spellings are listed because Linux treats them as different variables; one left set
    // would leak into the tests.
    static constexpr const char* kNames[] = {"ALL_PROXY",  "all_proxy",   "HTTP_PROXY",
                                             "http_proxy", "HTTPS_PROXY", "https_proxy",
                                             "NO_PROXY",   "no_proxy"};
    void SetUp() override {
        for (const char* name : kNames) {
            const char* value = getenv(name);
            // The value is copied before unsetenv, since the pointer from getenv may not survive a
            // change to the environment. An empty optional records "was not set", which differs
            // from set to an empty string.
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(ProxyEnvironment, VariablesAreReadInTheirOrder) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> set;
        std::optional<std::string> http, https;
        std::string no_proxy;
    };
    const Case cases[] = {
        {{}, std::nullopt, std::nullopt, ""},
        {{{"ALL_PROXY", "http://all:1"}}, "http://all:1", "http://all:1", ""},
        {{{"all_proxy", "http://low:1"}}, "http://low:1", "http://low:1", ""},
        {{{"ALL_PROXY", "http://all:1"}, {"HTTPS_PROXY", "http://s:2"}},
         "http://all:1",
         "http://s:2",
         ""},
        {{{"http_proxy", "http://low:3"}, {"HTTP_PROXY", "http://up:3"}},
         "http://up:3",
         std::nullopt,
         ""},
        {{{"HTTP_PROXY", "  "}, {"http_proxy", "http://low:3"}}, "http://low:3", std::nullopt, ""},
        {{{"https_proxy", "http://s:4"}, {"no_proxy", "example.org,127.0.0.1"}},
         std::nullopt,
         "http://s:4",
         "example.org,127.0.0.1"},
        {{{"NO_PROXY", "*"}, {"no_proxy", "x"}}, std::nullopt, std::nullopt, "*"},
    };
    for (const Case& c : cases) {
        // Clears what the previous case set, as SetUp runs once per test and not once per case.
        for (const char* name : kNames) unsetenv(name);
        for (const auto& [name, value] : c.set) setenv(name, value, 1);
        ProxySettings proxies = proxy_settings_from_environment();
        EXPECT_EQ(proxies.for_http, c.http);
        EXPECT_EQ(proxies.for_https, c.https);
        EXPECT_EQ(proxies.no_proxy, c.no_proxy);
    }
}

TEST_F(ProxyEnvironment, RequestsGoThroughTheProxyUnlessTheHostIsExempt) {
    ScriptedServer proxy(
        [](const std::string&) { return ScriptedServer::answer(200, "\"proxied\""); });
    ScriptedServer target(
        [](const std::string&) { return ScriptedServer::answer(200, "\"direct\""); });
    setenv("HTTP_PROXY", proxy.url().c_str(), 1);

    HttpAgent through(quick_settings());
    // Names under .invalid never resolve, so a reply can only have come through the proxy.
    auto reply = through.send({"GET", "http://gateway.invalid:8080/api/v1/p/t?a=1", {}, {}});
    ASSERT_TRUE(reply.has_value()) << reply.error().text;
    EXPECT_EQ(reply->body, "\"proxied\"");
    ASSERT_EQ(proxy.requests().size(), 1u);
    // A proxy is sent the full URL in the request line instead of the path alone, because it has
    // to know which host to contact.
    EXPECT_TRUE(proxy.requests()[0].starts_with(
        "GET http://gateway.invalid:8080/api/v1/p/t?a=1 HTTP/1.1\r\n"))
        << proxy.requests()[0];

    setenv("NO_PROXY", "example.org,127.0.0.1", 1);
    // The exemption needs a new agent, since proxy settings are taken when an agent is built.
    HttpAgent exempt(quick_settings());
    auto direct = exempt.send({"GET", target.url() + "/t", {}, {}});
    ASSERT_TRUE(direct.has_value()) << direct.error().text;
    EXPECT_EQ(direct->body, "\"direct\"");
    // Still the one request from before: the exempt host was reached without touching the proxy.
    EXPECT_EQ(proxy.requests().size(), 1u);
}

TEST_F(ProxyEnvironment, LibcurlsOwnLowerCaseReadingIsNotUsed) {
    // libcurl alone would take http_proxy for this request; the agent was built without proxies.
    ScriptedServer proxy(
        [](const std::string&) { return ScriptedServer::answer(200, "\"proxied\""); });
    ScriptedServer target(
        [](const std::string&) { return ScriptedServer::answer(200, "\"direct\""); });
    HttpAgent agent(quick_settings());
    // Set only after the agent exists, so the agent's own settings are empty and only a lookup at
    // send time could pick this up.
    setenv("http_proxy", proxy.url().c_str(), 1);
    auto reply = agent.send({"GET", target.url() + "/t", {}, {}});
    ASSERT_TRUE(reply.has_value()) << reply.error().text;
    EXPECT_EQ(reply->body, "\"direct\"");
    EXPECT_TRUE(proxy.requests().empty());
}

}  // namespace
}  // namespace corvane
