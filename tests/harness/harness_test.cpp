/*
 * Exercises the harness server in two ways: inside the test process through RunningServer, and as
 * the built binary started as a child process. The in-process tests speak HTTP over loopback while
 * the test body attaches state or a shell to the same server object, so answers before and after
 * each attachment can be compared. Events are observed both through the HTTP stream and straight
 * from the server's queue. The binary tests see only standard output, HTTP answers, files and the
 * exit code.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <future>
#include <thread>

#include "app/background_services.h"
#include "app/notification_click.h"
#include "harness_server.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace corvane::harness {
namespace {

using test_support::ChildProcess;
using test_support::TempDir;

// Must match the server's text byte for byte, since the tests compare bodies with it.
constexpr std::string_view kNotSupported = R"({"error":"桌面版暂不支持这个功能"})";

// The server on its own thread for the length of a test.
class RunningServer {
public:
    RunningServer() {
        // Port 0 lets the system pick a free port. Binding comes before the thread starts, so
        // port_ is settled before any client is made.
        port_ = *server_.bind(0);
        thread_ = std::thread([this] { server_.run(); });
    }
    ~RunningServer() {
        // stop() has to come first: it lets run() return, and join() waits for that. Destroying a
        // thread that is still joinable would end the test process.
        server_.stop();
        thread_.join();
    }
    HarnessServer& server() { return server_; }
    httplib::Client client() {
        httplib::Client c("127.0.0.1", port_);
        // An answer that never comes fails the request after ten seconds instead of hanging the
        // test.
        c.set_read_timeout(std::chrono::seconds(10));
        return c;
    }

private:
    HarnessServer server_;
    int port_ = 0;
    std::thread thread_;
};

// Fills in the database path, the wake signals and a pool of two workers, and leaves the shell
// unset. The database path is only composed here; no file is created.
AppState app_state(const std::filesystem::path& folder) {
    AppState state;
    state.db_path = std::make_shared<const std::filesystem::path>(folder / "quillnest.db");
    state.sync_wake = std::make_shared<WakeSignal>();
    state.process_wake = std::make_shared<WakeSignal>();
    state.blocking_pool = std::make_shared<WorkerPool>("test", 2);
    return state;
}

TEST(HarnessServer, AnswersStartingUntilTheStateIsRegistered) {
    RunningServer running;
    auto client = running.client();
    auto before = client.Get("/api/no/such/route");
    ASSERT_TRUE(before);
    EXPECT_EQ(before->status, 503);
    EXPECT_EQ(before->body, R"({"code":"starting","error":"正在启动，请稍候"})");
    EXPECT_TRUE(before->has_header("x-corvane-starting"));

    // The same client asks for the same route again, so registering the state is the only thing
    // that can turn 503 into 501.
    TempDir dir;
    running.server().register_state(app_state(dir.path()));
    auto after = client.Get("/api/no/such/route");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 501);
    EXPECT_EQ(after->body, kNotSupported);
}

TEST(HarnessServer, ServesThePageTheApiAndCommandsToItsOwnOriginOnly) {
    RunningServer running;
    TempDir dir;
    running.server().register_state(app_state(dir.path()));
    // The origin contains the port chosen at run time, so the rows below are built inside the
    // test.
    const std::string origin = running.server().origin();
    auto client = running.client();

    struct Row {
        std::string method, path;
        httplib::Headers headers;
        std::string body;
        int status;
        std::string_view body_starts;
        std::string_view content_type;
    };
    // Neighbouring rows mark the borders: an unknown page path gets the page but an unknown asset
    // gets 404, and "/api" alone is 404 where a path below it is 501. "/api/works" gives 501 with
    // the server's own origin and 403 with a foreign or "null" one. Even "localhost" is refused as
    // Host.
    const Row rows[] = {
        {"GET", "/", {}, "", 200, "<!doctype html>", "text/html; charset=utf-8"},
        {"GET", "/inbox/123?tab=all", {}, "", 200, "<!doctype html>", "text/html; charset=utf-8"},
        {"GET", "/assets/no-such-file.js", {}, "", 404, "", ""},
        {"GET", "/api/no/such/route", {}, "", 501, kNotSupported, "application/json"},
        {"GET", "/api", {}, "", 404, R"({"error":"接口不存在"})", "application/json"},
        {"OPTIONS", "/api/works", {{"Origin", origin}}, "", 204, "", ""},
        {"POST", "/api/works", {{"Origin", origin}}, "{}", 501, kNotSupported, "application/json"},
        // A multipart body reaches the API as it was sent, not parsed away by the server.
        {"POST",
         "/api/no/route",
         {},
         "--b\r\n\r\n--b--\r\n",
         501,
         kNotSupported,
         "application/json"},
        {"GET", "/api/works", {{"Origin", "http://evil.example"}}, "", 403, "", ""},
        {"POST", "/api/works", {{"Origin", "null"}}, "{}", 403, "", ""},
        {"GET", "/", {{"Host", "evil.example"}}, "", 403, "", ""},
        {"GET", "/api/works", {{"Host", "localhost"}}, "", 403, "", ""},
        // No command shell is attached in this test: commands answer as while starting.
        {"POST", "/__shell/invoke", {}, R"({"command":"page_cache_owner","args":{}})", 503, "", ""},
        {"POST", "/__shell/invoke", {}, "not json", 400, "", ""},
        {"POST", "/__shell/other", {}, "{}", 404, "", ""},
        {"GET", "/api/" + std::string(5000, 'x'), {}, "", 414, "", ""},
    };
    for (const Row& row : rows) {
        // Cutting the path to 40 characters keeps the 5005-character one out of failure messages.
        SCOPED_TRACE(row.method + " " + row.path.substr(0, 40));
        // Built by hand so a row can set its own Host; httplib fills that header in only when it
        // is absent.
        httplib::Request request;
        request.method = row.method;
        request.path = row.path;
        request.headers = row.headers;
        request.body = row.body;
        // Only the multipart row starts with "--b", which matches boundary b. "not json" is still
        // sent as application/json, so its 400 comes from the content and not from the declared
        // type.
        if (!row.body.empty())
            request.set_header("Content-Type", row.body.starts_with("--b")
                                                   ? "multipart/form-data; boundary=b"
                                                   : "application/json");
        auto response = client.send(request);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, row.status);
        EXPECT_TRUE(response->body.starts_with(row.body_starts)) << response->body.substr(0, 80);
        if (!row.content_type.empty()) {
            EXPECT_EQ(response->get_header_value("Content-Type"), row.content_type);
        }
        // API answers carry the origin headers even on errors and without an Origin in the
        // request: "/api" with 404 has them, the missing asset with 404 does not. Requests refused
        // with 403 or 414 get none.
        if (row.path.starts_with("/api") && row.status != 403 && row.status != 414) {
            EXPECT_EQ(response->get_header_value("Access-Control-Allow-Origin"), origin);
            EXPECT_EQ(response->get_header_value("Vary"), "Origin");
        } else {
            EXPECT_FALSE(response->has_header("Access-Control-Allow-Origin"));
        }
    }

    // A status of 200 alone would prove little, because unknown page paths also answer 200 with
    // the page; the body must not be HTML.
    auto script = client.Get("/assets/index.js");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->status, 200);
    EXPECT_FALSE(script->body.starts_with("<!doctype"));
}

TEST(HarnessServer, StreamsPublishedEventsToOpenPages) {
    RunningServer running;
    std::promise<void> connected;
    std::promise<std::string> received;
    std::thread reader([&] {
        auto client = running.client();
        std::string seen;
        // Guards connected, since setting a promise a second time throws.
        bool announced = false;
        client.Get("/__shell/events", [&](const char* data, std::size_t size) {
            // The stream may arrive in pieces of any size, so the text is gathered and searched as
            // a whole.
            seen.append(data, size);
            if (!announced && seen.find(": connected\n\n") != std::string::npos) {
                announced = true;
                connected.set_value();
            }
            // The connected line also ends in a blank line, so the end is searched for from "data:
            // " onwards. Returning false ends the blocking Get, which lets the reader thread
            // finish and be joined.
            if (auto end = seen.find("data: ");
                end != std::string::npos && seen.find("\n\n", end) != std::string::npos) {
                received.set_value(seen.substr(end, seen.find("\n\n", end) - end));
                return false;
            }
            return true;
        });
    });
    // Publishing waits until the page's stream is known to be open.
    ASSERT_EQ(connected.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    running.server().events().publish("corvane:navigate", {{"path", "/works"}});
    // Taking the future after publishing loses nothing: the promise keeps a value that was set
    // earlier.
    auto message = received.get_future();
    ASSERT_EQ(message.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(message.get(), R"(data: {"event":"corvane:navigate","payload":{"path":"/works"}})");
    reader.join();
}

// The desktop hooks a browser test drives: notifications recorded and clicked, the window's focus
// and close request.
TEST(HarnessServer, RecordsNotificationsAndDeliversClicksFocusAndClose) {
    RunningServer running;
    auto client = running.client();
    const auto post = [&](const std::string& path, const std::string& body) {
        return client.Post(path, body, "application/json");
    };
    auto early = client.Get("/__shell/notifications");
    ASSERT_TRUE(early);
    EXPECT_EQ(early->status, 503) << "no shell attached yet";

    TempDir dir;
    // The shell shares the server's event queue, which is where the click's message is read below.
    HarnessShell shell(running.server().events(), dir.path());
    running.server().set_command_shell(shell);
    auto no_handler = post("/__shell/notifications/click", R"({"extras":{}})");
    ASSERT_TRUE(no_handler);
    EXPECT_EQ(no_handler->status, 409);
    install_notification_click(shell);

    const std::string id = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
    ASSERT_TRUE(shell.show_notification(
        {"Call Bo", "today", {{"notificationId", id}, {"link", "/works/w1"}}}));
    auto listed = client.Get("/__shell/notifications");
    ASSERT_TRUE(listed);
    // Parsed values are compared, so key order and spacing do not matter.
    EXPECT_EQ(nlohmann::json::parse(listed->body),
              nlohmann::json::parse(R"([{"title":"Call Bo","body":"today","extras":{"notificationId":")" +
                                    id + R"(","link":"/works/w1"}}])"));

    struct Refused {
        std::string path, body;
        int status;
    };
    // One notification is recorded, so index 1 is the first one missing and gives 404. Malformed
    // requests give 400, including one that names both an index and extras.
    const Refused refused[] = {
        {"/__shell/notifications/click", R"({"index":1})", 404},
        {"/__shell/notifications/click", R"({"index":-1})", 400},
        {"/__shell/notifications/click", R"({"index":0,"extras":{}})", 400},
        {"/__shell/notifications/click", R"({"index":0,"action":5})", 400},
        {"/__shell/notifications/click", "not json", 400},
        {"/__shell/window/focus", R"({"focused":"no"})", 400},
        {"/__shell/window/focus", "", 400},
    };
    for (const Refused& row : refused) {
        auto answer = post(row.path, row.body);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, row.status) << row.path << " " << row.body;
    }
    // Still hidden after the refused requests, so the later true comes from the accepted click.
    EXPECT_EQ(shell.window_shown(), false);

    // A click reaches the page as a real one does, and brings the window up.
    std::uint64_t after = running.server().events().current();
    auto clicked = post("/__shell/notifications/click", R"({"index":0})");
    ASSERT_TRUE(clicked);
    EXPECT_EQ(clicked->status, 200);
    auto opened = running.server().events().next(after, std::chrono::seconds(5));
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, R"(data: {"event":"corvane:notification-open","payload":{"id":")" + id +
                           R"(","link":"/works/w1"}})"
                           "\n\n");
    EXPECT_TRUE(shell.window_shown());
    // Another action than the notification itself opens nothing.
    ASSERT_EQ(post("/__shell/notifications/click", R"({"index":0,"action":"dismiss"})")->status, 200);
    EXPECT_EQ(running.server().events().current(), after);

    auto lost = post("/__shell/window/focus", R"({"focused":false})");
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->body, R"({"focused":false})");
    EXPECT_FALSE(main_window_focused());
    // Focus is given back first, so the false after the close request is a real change.
    ASSERT_TRUE(post("/__shell/window/focus", R"({"focused":true})"));
    EXPECT_TRUE(main_window_focused());
    auto closed = post("/__shell/window/close", "");
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->body, R"({"shown":false})");
    EXPECT_FALSE(main_window_focused());
    auto window = client.Get("/__shell/window");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->body, R"({"focused":false,"shown":false})");

    // A clicked notification stays recorded, hence one is removed.
    auto cleared = client.Delete("/__shell/notifications");
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->body, R"({"removed":1})");
    EXPECT_EQ(client.Get("/__shell/notifications")->body, "[]");
    // The focus flag is reached through free functions, not through this shell, so it is put back
    // for whatever runs next in the process.
    set_main_window_focused(true);
}

TEST(HarnessBinary, StartsOnAnEmptyDataFolderAndPrintsItsAddressFirst) {
    TempDir dir;
    // All four folders point into the temporary one, keeping the run out of the user's data. The
    // time limit ends the child by itself after a minute.
    ChildProcess harness({test_support::harness_binary(), "--max-seconds", "60"},
                         {{"XDG_DATA_HOME", (dir.path() / "data").string()},
                          {"XDG_STATE_HOME", (dir.path() / "state").string()},
                          {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                          {"HOME", dir.path().string()}});
    auto first = harness.read_line(std::chrono::seconds(10));
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->starts_with("http://127.0.0.1:")) << *first;
    const int port = std::stoi(first->substr(std::string("http://127.0.0.1:").size()));

    httplib::Client client("127.0.0.1", port);
    int status = 0;
    // The address is printed before the back end starts, so early requests may get 503. The loop
    // sleeps at most 200 times 25 ms, five seconds in all.
    for (int tries = 0; tries < 200; ++tries) {
        auto response = client.Get("/api/no/such/route");
        ASSERT_TRUE(response);
        status = response->status;
        if (status != 503) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_EQ(status, 501);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "data" / "Corvane" / "quillnest.db"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "state" / "Corvane" / "logs"));
    auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_TRUE(page->body.starts_with("<!doctype html>"));

    // SIGTERM is a normal end for the harness, so the exit code is 0.
    EXPECT_EQ(harness.stop(SIGTERM), 0);
}

TEST(HarnessBinary, RefusesUnknownArguments) {
    // "--port" itself is known; its value has no digits, so option parsing fails. The harness then
    // writes its usage to standard error and returns 2 before binding, which leaves standard
    // output without a line.
    ChildProcess harness({test_support::harness_binary(), "--port", "not-a-number"}, {});
    EXPECT_FALSE(harness.read_line(std::chrono::seconds(10)));
    EXPECT_EQ(harness.stop(0), 2);
}

}  // namespace
}  // namespace corvane::harness
