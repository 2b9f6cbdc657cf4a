#include "app/mail_image_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "support/log_capture.h"
#include "support/scripted_server.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using test_support::ScriptedServer;

std::string mail_image_server_answer(std::string_view head, std::string_view body) {
    return std::string(head) + "Content-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + std::string(body);
}

RawHttpRequest image_request(std::string_view source) {
    const std::string url = mail_image_url(source);
    return RawHttpRequest{"GET", url.substr(url.find("/?")), {}, {}};
}

HttpResponse fetch_local(std::string_view source, std::chrono::milliseconds timeout = 5s) {
    return fetch_mail_image(image_request(source), MailImageFetch{timeout, true});
}

TEST(MailImageUrl, AddressesSurviveTheRoundTrip) {
    EXPECT_EQ(mail_image_url("http://a.example/x y&z=1"),
              "corvane-img://localhost/?u=http%3A%2F%2Fa.example%2Fx+y%26z%3D1");
    std::string seen;
    ScriptedServer server([&](const std::string& request) {
        seen = request.substr(0, request.find("\r\n"));
        return mail_image_server_answer("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n", "png");
    });
    EXPECT_EQ(fetch_local(server.url() + "/a%20b.png?x=1&y=2").status, 200);
    EXPECT_EQ(seen, "GET /a%20b.png?x=1&y=2 HTTP/1.1");

    // Two "u" pairs: the first is served.
    const RawHttpRequest two{"GET", "/?u=" + form_urlencode(server.url() + "/first.png") + "&u=http%3A%2F%2Fx/", {}, {}};
    EXPECT_EQ(fetch_mail_image(two, MailImageFetch{5s, true}).status, 200);
    EXPECT_EQ(seen, "GET /first.png HTTP/1.1");
}

TEST(MailImage, AnswersPicturesAndRefusesTheRest) {
    test_support::LogCapture log;
    const std::string big(kMaxMailImageBytes + 1, 'x');
    std::atomic<int> requests = 0;
    std::string agent;
    ScriptedServer server([&](const std::string& request) -> std::string {
        ++requests;
        const std::string line = request.substr(0, request.find("\r\n"));
        if (const auto at = request.find("User-Agent: "); at != std::string::npos)
            agent = request.substr(at + 12, request.find("\r\n", at) - at - 12);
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
        if (line.find("/stall ") != std::string::npos) {
            while (!server.stopping()) std::this_thread::sleep_for(20ms);
            return {};
        }
        return mail_image_server_answer(
            "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/png\r\n", "");
    });
    const std::string base = server.url();

    const HttpResponse png = fetch_local(base + "/png");
    ASSERT_EQ(png.status, 200);
    EXPECT_EQ(png.body, "\x89PNG");
    EXPECT_EQ(png.headers, (HttpHeaders{{"Content-Type", "Image/PNG"}, {"Cache-Control", "max-age=86400"}}));
    EXPECT_TRUE(agent.starts_with("Corvane-Desktop/")) << agent;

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
        {"/redirect", "HTTP 302"},
    };
    for (const Case& c : failures) {
        const HttpResponse reply = fetch_local(base + c.path);
        EXPECT_EQ(reply.status, 502) << c.path;
        EXPECT_TRUE(reply.body.empty() && reply.headers.empty()) << c.path;
        EXPECT_TRUE(log.contains("[IMAGE] 取 127.0.0.1 的邮件图片失败：")) << c.path;
        EXPECT_TRUE(log.contains(c.logged)) << c.path;
    }
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(fetch_local(base + "/stall", 300ms).status, 502);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

    // Addresses that are no http(s) picture are never fetched.
    const int before = requests;
    for (const std::string& source : {std::string("file:///x.png"), std::string("/x.png"),
                                     std::string("http:"), std::string("http://"),
                                     std::string("ftp://a.example/x")}) {
        EXPECT_EQ(fetch_local(source).status, 400) << source;
    }
    for (const char* uri : {"/", "/?", "/?v=http%3A%2F%2Fa.example%2F", "/?u"}) {
        EXPECT_EQ(fetch_mail_image(RawHttpRequest{"GET", uri, {}, {}}, {5s, true}).status, 400) << uri;
    }
    EXPECT_EQ(requests, before);
}

TEST(MailImage, NeverReachesThisComputerOrLinkLocalAddresses) {
    std::atomic<int> requests = 0;
    ScriptedServer server([&](const std::string&) {
        ++requests;
        return mail_image_server_answer("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n", "png");
    });
    const std::string port = std::to_string(server.port());
    for (const char* host : {"127.0.0.1", "127.9.9.9", "localhost", "[::1]", "0.0.0.0",
                                   "[::ffff:127.0.0.1]", "169.254.169.254", "[fe80::1]", "[::]"}) {
        const HttpResponse reply = fetch_mail_image(image_request(std::string("http://") + host + ":" + port + "/x"),
                                                    MailImageFetch{2s, false});
        EXPECT_EQ(reply.status, 400) << host;
        // Mails name most pictures with https now; the same guard holds there.
        const HttpResponse secure = fetch_mail_image(image_request(std::string("https://") + host + ":" + port + "/x"),
                                                     MailImageFetch{2s, false});
        EXPECT_EQ(secure.status, 400) << "https " << host;
    }
    EXPECT_EQ(requests, 0);
}

TEST(MailImage, TheSchemeAnswersFromTheBlockingPool) {
    AppState state;
    state.blocking_pool = std::make_shared<WorkerPool>("image-test", 1);
    std::promise<std::pair<std::thread::id, std::uint16_t>> answered;
    serve_mail_image(&state, image_request("http://127.0.0.1:1/x"), [&](HttpResponse reply) {
        answered.set_value({std::this_thread::get_id(), reply.status});
    });
    const auto [thread, status] = answered.get_future().get();
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_EQ(status, 400) << "the real handler keeps the loopback guard";
}

}  // namespace
}  // namespace corvane
