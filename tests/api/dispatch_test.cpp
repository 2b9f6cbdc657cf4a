/*
 * Tests the log line for slow requests and the running of handlers on a worker pool. Results come
 * back through a callback, so each test hands it a promise and blocks on the future before
 * checking the reply.
 */
#include "api/dispatch.h"

#include <future>

#include <gtest/gtest.h>

#include "base/error.h"

namespace corvane {
namespace {

TEST(SlowRequestLine, WrittenFrom800Milliseconds) {
    struct Row {
        std::string method;
        std::vector<std::string> segments;
        std::uint64_t millis;
        std::optional<std::string> line;
    };
    // The limit is inclusive: 799 ms gives no line and 800 ms does. The method is written in upper
    // case, and an empty path leaves just the /api/ prefix.
    const Row rows[] = {
        {"GET", {"inbox"}, 799, std::nullopt},
        {"GET", {"inbox"}, 800, "[SLOW] 接口 GET /api/inbox 800 ms"},
        {"patch", {"works", "w1"}, 5000, "[SLOW] 接口 PATCH /api/works/w1 5000 ms"},
        {"GET", {}, 801, "[SLOW] 接口 GET /api/ 801 ms"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(slow_request_line(row.method, row.segments, row.millis), row.line) << row.millis;
}

// A reply of another form gives status 0, so a test expecting an error fails on its comparison
// instead of reading through a null pointer.
ApiError error_of(const DispatchResult& result) {
    const auto* error = std::get_if<ApiError>(&result.reply.form);
    return error != nullptr ? *error : ApiError{"not an error", {}, {}, 0};
}

TEST(Dispatch, UnknownRouteAnswers501WithoutOwner) {
    AppState state;
    state.blocking_pool = std::make_shared<WorkerPool>("test", 2);
    ApiRequest request;
    request.method = "GET";
    request.segments = {"nowhere"};

    std::promise<DispatchResult> answered;
    dispatch_on_blocking_pool(state, request,
                              [&](DispatchResult result) { answered.set_value(std::move(result)); });
    DispatchResult result = answered.get_future().get();
    EXPECT_EQ(error_of(result).status, 501);
    EXPECT_EQ(error_of(result).message, "桌面版暂不支持这个功能");
    EXPECT_FALSE(result.owner_key);
}

TEST(Dispatch, HandlerThatEndsAbnormallyAnswers500AndTheWorkerLivesOn) {
    // One worker only, so the second job must run on the pool whose single thread met the
    // exception. Had that thread ended, the second future would never be answered.
    WorkerPool pool("test", 1);
    std::promise<DispatchResult> first, second;
    run_on_blocking_pool(
        pool, []() -> DispatchResult { throw Panic("邮箱表坏了"); },
        [&](DispatchResult result) { first.set_value(std::move(result)); });
    run_on_blocking_pool(
        pool, [] { return DispatchResult{ApiReply::json({{"ok", true}}), "a@b|personal", 3}; },
        [&](DispatchResult result) { second.set_value(std::move(result)); });

    DispatchResult failed = first.get_future().get();
    EXPECT_EQ(error_of(failed).status, 500);
    EXPECT_EQ(error_of(failed).message, "处理请求时出错：邮箱表坏了");
    EXPECT_FALSE(error_of(failed).code);
    EXPECT_FALSE(failed.owner_key);

    DispatchResult fine = second.get_future().get();
    EXPECT_TRUE(std::holds_alternative<JsonReply>(fine.reply.form));
    EXPECT_EQ(fine.owner_key, "a@b|personal");
}

}  // namespace
}  // namespace corvane
