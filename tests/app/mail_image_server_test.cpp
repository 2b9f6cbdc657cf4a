/*
 * Runs the mail picture handler against loopback servers whose replies are scripted by the tests.
 * A source address is wrapped into a picture request, the handler unwraps it, checks the address
 * it leads to, fetches it and turns the outcome into a status. Across the tests 200 carries a
 * picture, 400 means the request names no http(s) source, 404 means the address was refused, and
 * 502 means the fetch was tried and failed. The request counters matter as much as the statuses,
 * because they show whether a connection was really made. The address check is also tested alone,
 * on raw socket addresses.
 */
#include "app/mail_image_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "support/log_capture.h"
#include "support/scripted_server.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using test_support::ScriptedServer;

// The length and closing headers are appended straight after the head, so the head must end with
// its own CRLF. Content-Length is counted from the body, so a scripted reply is complete whatever
// the body holds.
std::string mail_image_server_answer(std::string_view head, std::string_view body) {
    return std::string(head) + "Content-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + std::string(body);
}

RawHttpRequest image_request(std::string_view source) {
    const std::string url = mail_image_url(source);
    return RawHttpRequest{"GET", url.substr(url.find("/?")), {}, {}};
}

// The scripted servers listen on 127.0.0.1, which the address check refuses unless named.
MailImageFetch local_fetch(std::chrono::milliseconds timeout = 5s) {
    return MailImageFetch{timeout, {"127.0.0.1"}};
}

// Blocks until the handler has its answer, so whatever a server's handler recorded for this
// request can be checked as soon as this returns.
HttpResponse fetch_local(std::string_view source, std::chrono::milliseconds timeout = 5s) {
    return fetch_mail_image(image_request(source), local_fetch(timeout));
}

// Both pointers view the same zeroed storage. The family is set only after the text has parsed, so
// text that is neither IPv4 nor IPv6 fails the test and leaves the family at zero instead of
// passing for a real address.
sockaddr_storage address_of(const std::string& text) {
    sockaddr_storage storage{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
    } else if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
    } else {
        ADD_FAILURE() << "not an address: " << text;
    }
    return storage;
}

// The check returns an optional that is filled when the address is refused, so an empty result
// means it may be fetched from.
bool refused(const std::string& text) {
    const sockaddr_storage storage = address_of(text);
    return refused_image_address(reinterpret_cast<const sockaddr*>(&storage)).has_value();
}

// Each refused range at its edges, written as IPv4 and in every IPv6 form that carries an IPv4
// address; the address just outside each edge is fetched from.
TEST(MailImageAddresses, RefusesPrivateAndSpecialRangesInEveryForm) {
    struct Range {
        const char* first;
        const char* last;
        const char* below;  // just outside, or "" at the bottom of the space
        const char* above;  // just outside, or "" at the top
    };
    const Range v4[] = {
        {"0.0.0.0", "0.255.255.255", "", "1.0.0.0"},
        {"10.0.0.0", "10.255.255.255", "9.255.255.255", "11.0.0.0"},
        {"100.64.0.0", "100.127.255.255", "100.63.255.255", "100.128.0.0"},
        {"127.0.0.0", "127.255.255.255", "126.255.255.255", "128.0.0.0"},
        {"169.254.0.0", "169.254.255.255", "169.253.255.255", "169.255.0.0"},
        {"172.16.0.0", "172.31.255.255", "172.15.255.255", "172.32.0.0"},
        {"192.168.0.0", "192.168.255.255", "192.167.255.255", "192.169.0.0"},
        {"224.0.0.0", "255.255.255.255", "223.255.255.255", ""},
    };
    // An IPv4 address in each IPv6 form that carries one.
    const auto forms = [](const std::string& v4) {
        // inet_pton stores the bytes in network order, so b[0] is the first number of the dotted
        // text on a machine of either byte order.
        in_addr a;
        EXPECT_EQ(inet_pton(AF_INET, v4.c_str(), &a), 1) << v4;
        const auto* b = reinterpret_cast<const unsigned char*>(&a);
        const std::string six_to_four = fmt::format("2002:{:02x}{:02x}:{:02x}{:02x}::1", b[0], b[1], b[2], b[3]);
        return std::vector<std::string>{v4, "::ffff:" + v4, "::ffff:0:" + v4, "::" + v4,
                                        "64:ff9b::" + v4, six_to_four};
    };
    for (const Range& range : v4) {
        for (const char* edge : {range.first, range.last})
            for (const std::string& form : forms(edge)) {
                // "::0.0.0.0" is the unspecified address, refused on its own account.
                EXPECT_TRUE(refused(form)) << form;
            }
        for (const char* outside : {range.below, range.above}) {
            if (*outside == '\0') continue;
            for (const std::string& form : forms(outside)) {
                // The compatible form of a public address is ordinary IPv6 space that few
                // networks route; only what it carries is judged.
                EXPECT_FALSE(refused(form)) << form;
            }
        }
    }
    // Ranges that belong to IPv6 itself: unspecified, loopback, unique local (fc00::/7, so both fc
    // and fd), link-local up to febf, the old site-local block, multicast, and the local-use
    // translation prefix 64:ff9b:1::/48.
    for (const char* v6 : {"::", "::1", "fc00::", "fd12:3456::1", "fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
                           "fe80::", "fe80::1", "febf:ffff::1", "fec0::1", "ff02::1", "64:ff9b:1::1"}) {
        EXPECT_TRUE(refused(v6)) << v6;
    }
    // Neighbours of those ranges, which a prefix compared too loosely would catch: fbff lies just
    // below fc00, fe00 just above fdff, 64:ff9b:2 beside the local-use prefix and 2003 beside
    // 6to4. The documentation range 2001:db8 is not refused.
    for (const char* v6 : {"fbff:ffff::1", "fe00::1", "2606:4700:4700::1111", "2001:db8::1",
                           "64:ff9b:2::1", "2003::1"}) {
        EXPECT_FALSE(refused(v6)) << v6;
    }
    // A family other than IPv4 or IPv6 cannot be judged by range, so it is refused rather than let
    // through.
    sockaddr other{};
    other.sa_family = AF_UNIX;
    EXPECT_TRUE(refused_image_address(&other).has_value());
}

TEST(MailImageAddresses, TestAddressesAreReadInOneForm) {
    // Blanks around an item are trimmed, and empty or unreadable items are dropped without losing
    // the rest. IPv6 text is rewritten in its short lower-case form, so "0:0::1" and "::1" come
    // out the same. Order is kept.
    EXPECT_EQ(parse_image_test_addresses(" 127.0.0.1, 10.231.64.2 ,::FFFF:10.1.2.3,nonsense,,0:0::1"),
              (std::vector<std::string>{"127.0.0.1", "10.231.64.2", "::ffff:10.1.2.3", "::1"}));
    // Empty text gives an empty list, not a list holding one empty item.
    EXPECT_TRUE(parse_image_test_addresses("").empty());
}

// The source's name stands for a public one (its address is the one named for tests); each of
// its redirects to a private or special address is refused before any connection, answered as a
// missing picture and logged once.
TEST(MailImage, ARedirectToAPrivateAddressIsNotFollowed) {
    test_support::LogCapture log;
    // Atomic because the server's handler has to run on another thread while the test thread is
    // blocked in the fetch.
    std::atomic<int> requests = 0;
    std::vector<std::string> targets;  // filled before the first request, read only after
    ScriptedServer server([&](const std::string& request) -> std::string {
        ++requests;
        const std::string line = request.substr(0, request.find("\r\n"));
        if (line.starts_with("GET /png "))
            return mail_image_server_answer("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n", "png");
        // "/to/<n>": a redirect to the n-th target.
        const std::size_t n = std::stoul(line.substr(std::string("GET /to/").size()));
        return mail_image_server_answer("HTTP/1.1 302 Found\r\nLocation: " + targets.at(n) + "\r\n", "");
    });
    const std::string port = std::to_string(server.port());
    const std::string base = "http://localhost:" + port;
    for (const char* target : {"/png", "http://127.0.0.2:", "http://10.0.0.1:", "http://172.16.0.1:",
                               "http://192.168.1.1:", "http://100.64.0.1:", "http://169.254.169.254:",
                               "http://0.0.0.0:", "http://224.0.0.1:", "http://[::1]:", "http://[fd00::1]:",
                               "http://[fe80::1]:", "http://[::ffff:192.168.0.1]:", "http://[::10.0.0.1]:",
                               "http://[64:ff9b::a00:1]:", "http://[2002:c0a8:101::1]:",
                               "https://[::ffff:127.0.0.1]:"})
        targets.push_back(target[0] == '/' ? std::string(target) : std::string(target) + port + "/png");

    // A redirect to an allowed address is followed.
    const HttpResponse followed = fetch_local(base + "/to/0");
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(followed.body, "png");

    for (std::size_t n = 1; n < targets.size(); ++n) {
        // The count is taken anew for each target, so a single follow-up request to the server
        // would show as a rise of two instead of one.
        const int before = requests;
        const HttpResponse reply = fetch_local(base + "/to/" + std::to_string(n));
        EXPECT_EQ(reply.status, 404) << targets[n];
        EXPECT_TRUE(reply.body.empty()) << targets[n];
        EXPECT_EQ(requests, before + 1) << "only the redirect itself was asked for: " << targets[n];
    }
    const auto lines = log.lines();
    // Counting matches, rather than looking for one, also catches a refusal logged twice. The line
    // names the host the mail asked for as well as the address it was sent on to.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
                  return l.find("[IMAGE] 不取 localhost 的邮件图片：转到 10.0.0.1，10.0.0.1 内网地址（10/8）") !=
                         std::string::npos;
              }),
              1);
    // The same refusal again is not logged again.
    EXPECT_EQ(fetch_local(base + "/to/2").status, 404);
    const auto again = log.lines();
    // A shorter piece of the line is matched here, so a second entry for this target counts even
    // if its reason were worded differently.
    EXPECT_EQ(std::count_if(again.begin(), again.end(), [](const std::string& l) {
                  return l.find("转到 10.0.0.1，") != std::string::npos;
              }),
              1);
}

TEST(MailImageUrl, AddressesSurviveTheRoundTrip) {
    // The source is form-encoded: the space turns into "+", and "&" and "=" into %26 and %3D. Left
    // bare, "&z=1" would end the value and be read as another pair of the outer query.
    EXPECT_EQ(mail_image_url("http://a.example/x y&z=1"),
              "corvane-img://localhost/?u=http%3A%2F%2Fa.example%2Fx+y%26z%3D1");
    std::string seen;
    ScriptedServer server([&](const std::string& request) {
        seen = request.substr(0, request.find("\r\n"));
        return mail_image_server_answer("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n", "png");
    });
    // The source's own %20 must reach the server unchanged. It travels as %2520 and is decoded
    // once; a second decoding would put a bare space into the request line and break it.
    EXPECT_EQ(fetch_local(server.url() + "/a%20b.png?x=1&y=2").status, 200);
    EXPECT_EQ(seen, "GET /a%20b.png?x=1&y=2 HTTP/1.1");

    // Two "u" pairs: the first is served.
    const RawHttpRequest two{"GET", "/?u=" + form_urlencode(server.url() + "/first.png") + "&u=http%3A%2F%2Fx/", {}, {}};
    EXPECT_EQ(fetch_mail_image(two, local_fetch()).status, 200);
    EXPECT_EQ(seen, "GET /first.png HTTP/1.1");
}

// One server plays the good and bad sources, chosen by path. Failures after a fetch was started
// give 502 and a log line; sources that cannot be fetched at all give 400 and must not reach the
// server.
TEST(MailImage, AnswersPicturesAndRefusesTheRest) {
    test_support::LogCapture log;
    // One byte above the limit is the smallest body that has to be refused.
    const std::string big(kMaxMailImageBytes + 1, 'x');
    std::atomic<int> requests = 0;
    std::string agent;
    ScriptedServer server([&](const std::string& request) -> std::string {
        ++requests;
        const std::string line = request.substr(0, request.find("\r\n"));
        // The 12 is the length of "User-Agent: ". The value runs from there to the end of that
        // line, hence the same 12 taken off the length.
        if (const auto at = request.find("User-Agent: "); at != std::string::npos)
            agent = request.substr(at + 12, request.find("\r\n", at) - at - 12);
        // The space after the path marks the end of the request target, as in "GET /png HTTP/1.1".
        // A path that none of these tests names, such as /elsewhere, falls through to the last
        // reply.
        if (line.find("/png ") != std::string::npos)
            return mail_image_server_answer("HTTP/1.1 200 OK\r\nContent-Type: Image/PNG\r\n",
                                            "\x89PNG");
        if (line.find("/untyped ") != std::string::npos)
            return mail_image_server_answer("HTTP/1.1 200 OK\r\n", "x");
        if (line.find("/html ") != std::string::npos)
            return mail_image_server_answer("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n",
                                            "<p>");
        if (line.find("/missing ") != std::string::npos)
            return mail_image_server_answer("HTTP/1.1 404 Not Found\r\n", "");
        if (line.find("/broken ") != std::string::npos)
            return mail_image_server_answer("HTTP/1.1 500 Oops\r\n", "");
        if (line.find("/big ") != std::string::npos)
            return mail_image_server_answer("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n", big);
        if (line.find("/endless ") != std::string::npos)  // no length to refuse it by up front
            return "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\n\r\n" + big;
        // Holds the connection without answering, so the client's own timeout is what ends the
        // fetch. The loop watches stopping() so that this handler can return when the server shuts
        // down.
        if (line.find("/stall ") != std::string::npos) {
            while (!server.stopping()) std::this_thread::sleep_for(20ms);
            return {};
        }
        if (line.find("/redirect ") != std::string::npos)
            return mail_image_server_answer("HTTP/1.1 302 Found\r\nLocation: /png\r\n", "");
        if (line.find("/loop ") != std::string::npos)
            return mail_image_server_answer("HTTP/1.1 302 Found\r\nLocation: /loop\r\n", "");
        return mail_image_server_answer(
            "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/png\r\n", "");
    });
    const std::string base = server.url();

    const HttpResponse png = fetch_local(base + "/png");
    ASSERT_EQ(png.status, 200);
    EXPECT_EQ(png.body, "\x89PNG");
    // These two headers are all that is passed on; the server's Content-Length and Connection are
    // not. The type is recognised in any letter case but handed over as the server spelled it.
    EXPECT_EQ(png.headers, (HttpHeaders{{"Content-Type", "Image/PNG"}, {"Cache-Control", "max-age=86400"}}));
    EXPECT_TRUE(agent.starts_with("Corvane-Desktop/")) << agent;
    // The Location here is the bare path "/png", so it has to be resolved against the address that
    // sent the redirect.
    EXPECT_EQ(fetch_local(base + "/redirect").body, "\x89PNG");

    struct Case {
        const char* path;
        const char* logged;  // part of the log line
    };
    const Case failures[] = {
        {"/untyped", "的邮件图片失败：回的不是图片（）"},
        {"/html", "回的不是图片（text/html）"},
        {"/missing", "HTTP 404"},
        {"/broken", "HTTP 500"},
        {"/big", "图片超过 10 MiB"},
        {"/endless", "图片超过 10 MiB"},
        {"/elsewhere", "的邮件图片失败："},  // its redirect finds no server
        {"/loop", "的邮件图片失败："},       // redirects without end
    };
    // The empty headers matter: a failure carries no Cache-Control, while a picture may be kept
    // for 86400 seconds, one day.
    for (const Case& c : failures) {
        const HttpResponse reply = fetch_local(base + c.path);
        EXPECT_EQ(reply.status, 502) << c.path;
        EXPECT_TRUE(reply.body.empty() && reply.headers.empty()) << c.path;
        EXPECT_TRUE(log.contains("[IMAGE] 取 127.0.0.1 的邮件图片失败：")) << c.path;
        EXPECT_TRUE(log.contains(c.logged)) << c.path;
    }
    const auto started = std::chrono::steady_clock::now();
    // The limit below equals the default timeout of five seconds, so finishing sooner shows that
    // the 300 ms passed in was used. The steady clock keeps changes of the system time out of the
    // measurement.
    EXPECT_EQ(fetch_local(base + "/stall", 300ms).status, 502);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

    // Addresses that are no http(s) picture are never fetched.
    const int before = requests;
    for (const std::string& source : {std::string("file:///x.png"), std::string("/x.png"),
                                     std::string("http:"), std::string("http://"),
                                     std::string("ftp://a.example/x")}) {
        EXPECT_EQ(fetch_local(source).status, 400) << source;
    }
    // Requests with no usable source: no query, an empty one, a different key, and "u" without a
    // value.
    for (const char* uri : {"/", "/?", "/?v=http%3A%2F%2Fa.example%2F", "/?u"}) {
        EXPECT_EQ(fetch_mail_image(RawHttpRequest{"GET", uri, {}, {}}, local_fetch()).status, 400) << uri;
    }
    EXPECT_EQ(requests, before);
}

TEST(MailImage, NeverReachesThisComputerOrItsNetwork) {
    std::atomic<int> requests = 0;
    ScriptedServer server([&](const std::string&) {
        ++requests;
        return mail_image_server_answer("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n", "png");
    });
    const std::string port = std::to_string(server.port());
    // The private ones would time out rather than be refused at once if they were tried.
    for (const char* host : {"127.0.0.1", "127.9.9.9", "localhost", "[::1]", "0.0.0.0",
                             "[::ffff:127.0.0.1]", "169.254.169.254", "[fe80::1]", "[::]",
                             "10.0.0.1", "172.16.5.4", "192.168.1.1", "100.64.0.1", "[fc00::1]",
                             "[::ffff:10.0.0.1]", "[64:ff9b::c0a8:101]", "[2002:a00:1::]", "239.1.1.1"}) {
        const HttpResponse reply = fetch_mail_image(image_request(std::string("http://") + host + ":" + port + "/x"),
                                                    MailImageFetch{2s, {}});
        EXPECT_EQ(reply.status, 404) << host;
        // Mails name most pictures with https now; the same guard holds there.
        const HttpResponse secure = fetch_mail_image(image_request(std::string("https://") + host + ":" + port + "/x"),
                                                     MailImageFetch{2s, {}});
        EXPECT_EQ(secure.status, 404) << "https " << host;
    }
    EXPECT_EQ(requests, 0);
}

// The handler hands the fetch to the pool, so the caller's thread is not held up by a slow server.
TEST(MailImage, TheSchemeAnswersFromTheBlockingPool) {
    AppState state;
    state.blocking_pool = std::make_shared<WorkerPool>("image-test", 1);
    // Carries the callback's thread and status back to the test. Waiting on its future also keeps
    // the state and the promise alive until the worker has answered.
    std::promise<std::pair<std::thread::id, std::uint16_t>> answered;
    serve_mail_image(&state, image_request("http://127.0.0.1:1/x"), [&](HttpResponse reply) {
        answered.set_value({std::this_thread::get_id(), reply.status});
    });
    const auto [thread, status] = answered.get_future().get();
    EXPECT_NE(thread, std::this_thread::get_id());
    // Nothing listens at port 1, so without the address check the answer would be 502.
    EXPECT_EQ(status, 404) << "the real handler keeps the address check";
}

}  // namespace
}  // namespace corvane
