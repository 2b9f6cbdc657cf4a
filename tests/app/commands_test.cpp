#include "app/commands.h"

#include <future>

#include <gtest/gtest.h>

#include "core/app_state.h"
#include "support/fake_shell.h"
#include "app/tray.h"

namespace corvane {
namespace {

using test_support::FakeShell;
using Json = nlohmann::json;

class Commands : public ::testing::Test {
protected:
    void SetUp() override { tray_testing::reset(); }
    void TearDown() override {
        tray_testing::reset();
        shell_.forget_state();
        // One worker runs tasks in order, so this returns once earlier tasks are gone and the
        // pool's last owner is this thread.
        if (pool_) pool_->submit_task([] {}).get();
    }

    // Runs a command and waits for its one answer; none when the name is unknown.
    std::optional<CommandAnswer> call(std::string_view name, const Json& args = Json::object()) {
        auto answer = std::make_shared<std::promise<CommandAnswer>>();
        auto answered = std::make_shared<std::atomic<int>>(0);
        const bool known = invoke_command(shell_, name, args, [answer, answered](CommandAnswer a) {
            if (answered->fetch_add(1) == 0) answer->set_value(std::move(a));
        });
        if (!known) return std::nullopt;
        auto result = answer->get_future().get();
        EXPECT_EQ(answered->load(), 1);
        return result;
    }

    void register_state() {
        AppState state;
        state.shell = &shell_;
        pool_ = std::make_shared<WorkerPool>("test", 1);
        state.blocking_pool = pool_;
        shell_.register_state(state);
    }

    FakeShell shell_;
    std::shared_ptr<WorkerPool> pool_;
};

TEST_F(Commands, NamesAreMatchedWhole) {
    for (const char* name : {"PAGE_CACHE_GET", "page_cache_get ", "page_cache", "", "invoke_handler"})
        EXPECT_FALSE(call(name)) << name;
    EXPECT_EQ(unknown_command_text("nope"), "没有这个命令：nope");
    for (const char* name : {"page_cache_owner", "update_check", "update_later", "link_shell_gone",
                             "take_pending_link", "autostart_status"})
        EXPECT_TRUE(call(name)) << name;
}

TEST_F(Commands, ArgumentsAreCheckedBeforeAnythingRuns) {
    const std::pair<Json, std::optional<std::string>> ui_reports[] = {
        {{{"level", "error"}, {"source", "window"}, {"message", "boom"}, {"stack", nullptr}}, std::nullopt},
        {{{"level", "error"}, {"source", "window"}, {"message", "boom"}, {"route", "/works"}}, std::nullopt},
        {{{"source", "window"}, {"message", "boom"}}, "命令 ui_report 缺少参数 level"},
        {{{"level", 1}, {"source", "window"}, {"message", "boom"}},
         "命令 ui_report 的参数 level 不对：invalid type: integer `1`, expected a string"},
        {{{"level", "error"}, {"source", "w"}, {"message", "m"}, {"stack", 5}},
         "命令 ui_report 的参数 stack 不对：invalid type: integer `5`, expected a string"},
    };
    for (const auto& [args, error] : ui_reports) {
        const auto answer = call("ui_report", args);
        ASSERT_TRUE(answer);
        if (error) EXPECT_EQ(answer->error(), *error) << args.dump();
        else EXPECT_EQ(answer->value(), nullptr) << args.dump();
    }

    const auto as_text = call("autostart_set", {{"enabled", "true"}});
    EXPECT_EQ(as_text->error(),
              "命令 autostart_set 的参数 enabled 不对：invalid type: string, expected a boolean");
    EXPECT_TRUE(shell_.calls().empty()) << "nothing ran";
    EXPECT_EQ(call("autostart_set", {{"enabled", true}})->value(), true);
    EXPECT_EQ(call("autostart_status")->value(), true);
    EXPECT_EQ(call("autostart_set", Json::array())->error(), "命令 autostart_set 缺少参数 enabled");

    EXPECT_EQ(call("analytics_track", {{"name", "feature_used"}, {"properties", nullptr}})->value(), nullptr);
    EXPECT_FALSE(call("analytics_track", {{"name", "feature_used"}, {"properties", "x"}})->has_value());
}

TEST_F(Commands, ServicesThatNeverStartedAnswerAsSuch) {
    const auto status = call("update_status");
    ASSERT_TRUE(status && status->has_value());
    EXPECT_EQ(status->value().dump(),
              R"({"current":")" CORVANE_VERSION R"(","configured":false,"state":"","version":null,"notes":null,)"
              R"("downloaded":0,"total":null,"error":null,"minVersion":null,"required":false,)"
              R"("sending":false,"later":false})");
    EXPECT_EQ(call("take_pending_link")->value(), nullptr);
    EXPECT_EQ(call("update_install")->error(), "正在启动，请稍候");
    register_state();
    EXPECT_EQ(call("update_install")->error(), "升级还没准备好");
}

TEST_F(Commands, PageCacheWaitsForStartUp) {
    EXPECT_EQ(call("page_cache_owner")->error(), "正在启动，请稍候");
    EXPECT_EQ(call("page_cache_get", {{"path", "/api/works"}})->error(), "正在启动，请稍候");
    EXPECT_EQ(call("page_cache_get")->error(), "命令 page_cache_get 缺少参数 path");
    register_state();
    EXPECT_EQ(call("page_cache_owner")->value(), nullptr);
    EXPECT_EQ(call("page_cache_get", {{"path", "/api/works"}})->value(), nullptr);
    const Json entry = {{"path", "/api/works"}, {"group", "works"}, {"status", 200},
                        {"contentType", "application/json"}, {"body", "{}"}, {"at", 1}};
    EXPECT_EQ(call("page_cache_put", {{"entry", entry}})->value(), nullptr);
    Json bad = entry;
    bad["status"] = 70000;
    EXPECT_FALSE(call("page_cache_put", {{"entry", bad}})->has_value());
    EXPECT_EQ(call("page_cache_remove", {{"path", "/api/works"}})->value(), nullptr);
}

TEST_F(Commands, OpenExternalTakesOnlyWebLinks) {
    EXPECT_EQ(call("open_external", {{"url", "HTTPS://Example.com/x"}})->value(), nullptr);
    EXPECT_EQ(call("open_external", {{"url", "mailto:a@example.com"}})->error(), "只能打开网页链接");
    EXPECT_EQ(call("open_external", {{"url", "file:///etc/passwd"}})->error(), "只能打开网页链接");
    EXPECT_EQ(call("open_external", {{"url", "no url at all"}})->error(), "链接地址不对");
    shell_.fail_browser = true;
    EXPECT_EQ(call("open_external", {{"url", "https://example.com/"}})->error(), "no browser");
    EXPECT_EQ(shell_.calls(), (std::vector<std::string>{"browser https://example.com/x",
                                                        "browser https://example.com/"}));
}

TEST_F(Commands, TrayLanguageAndDownloads) {
    ASSERT_TRUE(setup_tray(shell_));
    EXPECT_EQ(call("tray_set_lang", {{"lang", "en"}})->value(), nullptr);
    EXPECT_EQ(shell_.calls()[1], "label open=Open Corvane");

    EXPECT_EQ(call("download_api_file", {{"path", "/api/x"}})->error(), "正在启动，请稍候");
    register_state();
    EXPECT_EQ(call("download_api_file", {{"path", "/files/x"}})->error(), "下载地址不对");
    EXPECT_EQ(call("open_api_file", {{"path", "/files/x"}})->error(), "下载地址不对");
    EXPECT_EQ(call("open_api_file", {{"path", "/api/no-such-area/file"}})->error(), "桌面版暂不支持这个功能");
    EXPECT_EQ(call("open_api_file")->error(), "命令 open_api_file 缺少参数 path");
}

}  // namespace
}  // namespace corvane
