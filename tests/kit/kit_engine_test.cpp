// Kit calls in the real engine over small bundles (tests/kit/fixtures), each call made on a pool
// thread as the program makes it.
#include "api/works/kit_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "base/read_file.h"
#include "base/timing.h"
#include "gateway/table_client.h"
#include "kit/kit_fetch_path.h"
#include "runtime/named_thread.h"
#include "runtime/worker_pool.h"
#include "support/build_paths.h"
#include "support/email_world.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::LogCapture;

std::string bundle(const std::string& name) {
    auto text = read_whole_file(std::filesystem::path(test_support::source_dir()) / "tests" /
                                "kit" / "fixtures" / name);
    if (!text) throw std::runtime_error("missing kit fixture " + name);
    return *text;
}

// What the call answered, on one of `pool`'s threads.
KitResult call_on(WorkerPool& pool, const KitHostContext& context, const std::string& script,
                  const std::string& name, std::vector<json> args = {},
                  KitCallLimits limits = {}) {
    auto answer = pool.submit_task([&] { return kit_call_js(context, name, args, script, limits); })
                      .get();
    if (!answer) throw std::runtime_error("the kit call panicked: " + answer.error().message);
    return std::move(*answer);
}

// A host with a data-table client (so "log" writes) whose address has nothing behind it.
KitHostContext offline_host() {
    KitHostContext context;
    context.state.access.tables = new_table_client("http://127.0.0.1:9/api/v1/none");
    return context;
}

// The production limit, with a clock that reads the real time at the engine's start and `jump`
// later at every reading after that.
KitCallLimits clock_jumping_by(std::chrono::steady_clock::duration jump) {
    auto first = std::make_shared<bool>(true);
    const auto origin = std::chrono::steady_clock::now();
    return KitCallLimits{std::chrono::seconds(600), [first, origin, jump] {
                             if (!*first) return origin + jump;
                             *first = false;
                             return origin;
                         }};
}

class KitEngine : public ::testing::Test {
protected:
    KitResult call(const std::string& fixture, const std::string& name, std::vector<json> args = {},
                   KitCallLimits limits = {}) {
        return call_on(pool, host, bundle(fixture), name, std::move(args), std::move(limits));
    }

    WorkerPool pool{"kit-test", 8};
    KitHostContext host = offline_host();
};

TEST_F(KitEngine, ResultsAndFailuresOfOneCall) {
    struct Case {
        const char* fixture;
        const char* name;
        std::vector<json> args;
        json value;             // the result, when the call succeeds
        const char* error;      // the start of the error text, when it fails
        const char* also = "";  // a further part of the error text
    };
    const Case cases[] = {
        {"results.js", "nothing", {}, nullptr, nullptr},
        {"results.js",
         "record",
         {},
         {{"name", "Ann"},
          {"tags", {"a", "b"}},
          {"done", false},
          {"due", nullptr},
          {"count", 3},
          {"ratio", 0.5}},
         nullptr},
        {"results.js",
         "echo",
         {json("text"), json(-4), json::array({1, nullptr}), json::object({{"k", "值"}})},
         {"text", -4, {1, nullptr}, {{"k", "值"}}},
         nullptr},
        // Past 2^53 the script sees the nearest double.
        {"results.js", "big", {json(std::uint64_t(9007199254740993ULL))},
         {9007199254740992ULL, true}, nullptr},
        {"results.js", "missing", {}, nullptr, "后台任务代码里没有 missing：", "missing"},
        {"results.js", "fails", {}, nullptr, "TypeError: bad input\n", "fails@"},
        {"results.js", "plain", {}, nullptr, "后台任务 plain 没有返回 promise"},
        {"load_throws.js", "anything", {}, nullptr, "加载后台任务代码失败：Error: bundle broke\n",
         "prepare@"},
        {"sloppy.js", "anything", {}, nullptr, "加载后台任务代码失败：ReferenceError: ",
         "undeclared"},
        {"syntax.js", "anything", {}, nullptr, "加载后台任务代码失败：SyntaxError: "},
        {"no_kit.js", "anything", {}, nullptr, "TypeError: "},
        {"deadlock.js", "stuck", {}, nullptr, "后台任务卡住了：stuck 的 promise 还没有结果"},
        {"limits.js", "fill", {}, nullptr, "out of memory"},
        {"limits.js", "recurse", {}, nullptr, "InternalError: too much recursion"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " " + c.name);
        const KitResult result = call(c.fixture, c.name, c.args);
        if (c.error == nullptr) {
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(*result, c.value);
        } else {
            ASSERT_FALSE(result) << result->dump();
            EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
            EXPECT_NE(result.error().find(c.also), std::string::npos) << result.error();
        }
    }
    // A call after the heap and the stack ran out finds everything as before.
    EXPECT_EQ(call("limits.js", "fine"), KitResult(json("still here")));
}

TEST_F(KitEngine, TheTimeLimitStopsARunawayScriptButNotAShorterOne) {
    const KitCallLimits two_seconds{std::chrono::seconds(2), {}};
    const KitResult runaway = call("spin.js", "spin", {json(-1)}, two_seconds);
    ASSERT_FALSE(runaway);
    EXPECT_EQ(runaway.error(), "后台任务超过 2 秒还没跑完，已中断");
    EXPECT_EQ(call("spin.js", "spin", {json(1)}, two_seconds), KitResult(json("done")));

    // The limit is measured with the call's clock: once it reads 600 seconds and a nanosecond
    // past the start the loop stops at once; at 600 seconds exactly it runs on.
    const KitResult late =
        call("spin.js", "spin", {json(-1)}, clock_jumping_by(std::chrono::seconds(600) +
                                                             std::chrono::nanoseconds(1)));
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "后台任务超过 600 秒还没跑完，已中断");
    EXPECT_EQ(call("spin.js", "spin", {json(0.2)}, clock_jumping_by(std::chrono::seconds(600))),
              KitResult(json("done")));
}

TEST_F(KitEngine, NothingOfOneCallSurvivesIntoTheNext) {
    // One thread, so that the calls follow each other where a kept engine would be found.
    WorkerPool one_thread{"kit-test-one", 1};
    const std::string state = bundle("module_state.js");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(call_on(one_thread, host, state, "count"), KitResult(json({1, 1, 1, 1})));

    // Texts of one length, one after the other: each call runs its own text, however the kit's
    // compiled form is kept.
    const std::string first = R"(var kit = { async which() { return "first"; } };)";
    const std::string second = R"(var kit = { async which() { return "other"; } };)";
    ASSERT_EQ(first.size(), second.size());
    for (const auto* text : {&first, &second, &first, &second})
        EXPECT_EQ(call_on(one_thread, host, *text, "which"),
                  KitResult(json(text == &first ? "first" : "other")));
}

TEST_F(KitEngine, JobsStillQueuedWhenTheExportResolvesNeverRun) {
    LogCapture log;
    // One thread, so that the calls follow each other where a kept engine would be found, and
    // the later ones, which run jobs while they wait, would run a job the first left queued.
    WorkerPool one_thread{"kit-test-one", 1};
    const std::string script = bundle("unawaited.js");
    EXPECT_EQ(call_on(one_thread, host, script, "start"), KitResult(json("started")));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(call_on(one_thread, host, script, "settle"), KitResult(json("settled")));
    EXPECT_TRUE(log.contains("[工作] kit-fixture: before resolving"));
    EXPECT_FALSE(log.contains("kit-fixture: after resolving"));
}

TEST_F(KitEngine, EachCallsHostAnswersItsTopLevelAndItsExportOnTheCallersThread) {
    WorkerPool one_thread{"kit-caller", 1};
    const std::string script = bundle("top_level_host.js");
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const std::string tag = std::to_string(i);
        const KitHostHandler answer_where = [&](std::string_view, std::string_view payload) {
            return current_thread_name() + " " + tag + " " + std::string(payload);
        };
        auto answer = one_thread
                          .submit_task([&] {
                              return std::pair(current_thread_name(),
                                               kit_call_js(answer_where, "where", {}, script));
                          })
                          .get();
        ASSERT_TRUE(answer);
        const auto& [caller, result] = *answer;
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(*result, json({caller + " " + tag + " load", caller + " " + tag + " call"}));
    }
}

TEST_F(KitEngine, HostTakesTwoStringsAndAThrowFailsOnlyWhenUncaught) {
    const KitResult one = call("host_args.js", "oneCaught");
    ASSERT_TRUE(one) << one.error();
    EXPECT_TRUE(one->get<std::string>().starts_with("caught: __host: At least 2 arguments required"))
        << one->dump();
    EXPECT_EQ(call("host_args.js", "numberCaught"),
              KitResult(json("caught: __host 的两个参数都必须是字符串")));
    const KitResult uncaught = call("host_args.js", "oneUncaught");
    ASSERT_FALSE(uncaught);
    EXPECT_TRUE(uncaught.error().starts_with("TypeError: __host: At least 2 arguments required"))
        << uncaught.error();
    EXPECT_EQ(call("host_args.js", "twoStrings"),
              KitResult(json::parse(R"({"error":{"message":"桌面端没有 nothing-here",)"
                                    R"("code":null,"status":400}})")));
}

TEST_F(KitEngine, EightCallsOnEightThreadsRunAtTheSameTime) {
    const std::string script = bundle("spin.js");
    std::vector<std::future<Result<KitResult>>> calls;
    for (int i = 0; i < 8; ++i)
        calls.push_back(pool.submit_task(
            [&] { return kit_call_js(host, "window", {json(1500)}, script); }));
    std::int64_t last_start = 0;
    std::int64_t first_end = std::numeric_limits<std::int64_t>::max();
    for (auto& pending : calls) {
        auto answer = pending.get();
        ASSERT_TRUE(answer);
        ASSERT_TRUE(*answer) << answer->error();
        last_start = std::max(last_start, (**answer)[0].get<std::int64_t>());
        first_end = std::min(first_end, (**answer)[1].get<std::int64_t>());
    }
    // Every loop had begun before any of them ended.
    EXPECT_LT(last_start, first_end);
}

TEST_F(KitEngine, RefusedOnTheWindowThreadAndNeverNested) {
    // The test's main thread started the engine, so it stands for the window thread.
    const KitResult here = kit_call_js(host, "nothing", {}, bundle("results.js"));
    ASSERT_FALSE(here);
    EXPECT_EQ(here.error(), "后台任务不能在窗口线程上跑");
}

// Ending the engine is for good, so the case runs in a child of its own (the test binary run
// again for it), whose exit through the static destructors is part of the check: the engine's
// helper threads, left running, crash it there.
TEST_F(KitEngine, EndingStopsARunningCallRefusesLaterOnesAndTheProcessExitsCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (call("spin.js", "spin", {json(0)}) != KitResult(json("done"))) std::_Exit(3);
            auto spinning = pool.submit_task(
                [&] { return kit_call_js(host, "spin", {json(-1)}, bundle("spin.js")); });
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (!shutdown_kit_engine(std::chrono::seconds(20))) std::_Exit(4);
            const auto stopped = spinning.get();
            if (!stopped || *stopped != KitResult(tl::unexpected(std::string(
                                            "程序正在退出，后台任务没有跑完"))))
                std::_Exit(5);
            if (call("spin.js", "spin", {json(0)}) !=
                KitResult(tl::unexpected(std::string("程序正在退出，后台任务没有跑完"))))
                std::_Exit(6);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// With the gateway stand-in behind the host.
class KitEngineWithGateway : public test_support::EmailWorld {};

TEST_F(KitEngineWithGateway, HostWaitIsReportedInTheTimingLine) {
    standin->script({{"name", "slow_step"},
                     {"target", "rpc"},
                     {"reply", {{"delayMs", 2500}, {"body", {{"fine", true}}}}}});
    KitHostContext host{state, context()};
    LogCapture log;
    force_timing_for_tests(true);
    WorkerPool pool{"kit-test", 1};
    const KitResult result = call_on(pool, host, bundle("host_wait.js"), "call",
                                     {json(std::string(kKitDataBaseUrl) + "/rpc/slow_step")});
    force_timing_for_tests(std::nullopt);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ((*result)["ok"]["status"], 200);
    EXPECT_EQ(json::parse((*result)["ok"]["body"].get<std::string>()), json({{"fine", true}}));

    std::string timing;
    for (const auto& line : log.lines())
        if (line.starts_with("[TIMING] call ")) timing = line;
    ASSERT_FALSE(timing.empty());
    for (const char* stage : {"建运行时 ", "加载脚本 ", "结果转 JSON "})
        EXPECT_NE(timing.find(stage), std::string::npos) << timing;
    const auto at = timing.find("执行（其中等宿主 ");
    ASSERT_NE(at, std::string::npos) << timing;
    const long waited = std::stol(timing.substr(at + std::string("执行（其中等宿主 ").size()));
    EXPECT_GE(waited, 2500) << timing;
    EXPECT_LT(waited, 3500) << timing;
}

}  // namespace
}  // namespace corvane
