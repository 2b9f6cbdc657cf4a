#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <future>
#include <thread>

#include "harness_server.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace corvane::harness {
namespace {

using test_support::ChildProcess;
using test_support::TempDir;

constexpr std::string_view kNotSupported = R"({"error":"桌面版暂不支持这个功能"})";

// The server on its own thread for the length of a test.
class RunningServer {
public:
    RunningServer() {
        port_ = *server_.bind(0);
        thread_ = std::thread([this] { server_.run(); });
    }
    ~RunningServer() {
        server_.stop();
        thread_.join();
    }
    HarnessServer& server() { return server_; }
    httplib::Client client() {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(std::chrono::seconds(10));
        return c;
    }

private:
    HarnessServer server_;
    int port_ = 0;
    std::thread thread_;
};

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
    auto before = client.Get("/api/works");
    ASSERT_TRUE(before);
    EXPECT_EQ(before->status, 503);
    EXPECT_EQ(before->body, R"({"code":"starting","error":"正在启动，请稍候"})");
    EXPECT_TRUE(before->has_header("x-corvane-starting"));

    TempDir dir;
    running.server().register_state(app_state(dir.path()));
    auto after = client.Get("/api/works");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 501);
    EXPECT_EQ(after->body, kNotSupported);
}

TEST(HarnessServer, ServesThePageTheApiAndCommandsToItsOwnOriginOnly) {
    RunningServer running;
    TempDir dir;
    running.server().register_state(app_state(dir.path()));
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
        SCOPED_TRACE(row.method + " " + row.path.substr(0, 40));
        httplib::Request request;
        request.method = row.method;
        request.path = row.path;
        request.headers = row.headers;
        request.body = row.body;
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
        if (row.path.starts_with("/api") && row.status != 403 && row.status != 414) {
            EXPECT_EQ(response->get_header_value("Access-Control-Allow-Origin"), origin);
            EXPECT_EQ(response->get_header_value("Vary"), "Origin");
        } else {
            EXPECT_FALSE(response->has_header("Access-Control-Allow-Origin"));
        }
    }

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
        bool announced = false;
        client.Get("/__shell/events", [&](const char* data, std::size_t size) {
            seen.append(data, size);
            if (!announced && seen.find(": connected\n\n") != std::string::npos) {
                announced = true;
                connected.set_value();
            }
            if (auto end = seen.find("data: ");
                end != std::string::npos && seen.find("\n\n", end) != std::string::npos) {
                received.set_value(seen.substr(end, seen.find("\n\n", end) - end));
                return false;
            }
            return true;
        });
    });
    ASSERT_EQ(connected.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    running.server().events().publish("corvane:navigate", {{"path", "/works"}});
    auto message = received.get_future();
    ASSERT_EQ(message.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(message.get(), R"(data: {"event":"corvane:navigate","payload":{"path":"/works"}})");
    reader.join();
}

TEST(HarnessBinary, StartsOnAnEmptyDataFolderAndPrintsItsAddressFirst) {
    TempDir dir;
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
    for (int tries = 0; tries < 200; ++tries) {
        auto response = client.Get("/api/works");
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

    EXPECT_EQ(harness.stop(SIGTERM), 0);
}

TEST(HarnessBinary, RefusesUnknownArguments) {
    ChildProcess harness({test_support::harness_binary(), "--port", "not-a-number"}, {});
    EXPECT_FALSE(harness.read_line(std::chrono::seconds(10)));
    EXPECT_EQ(harness.stop(0), 2);
}

}  // namespace
}  // namespace corvane::harness
