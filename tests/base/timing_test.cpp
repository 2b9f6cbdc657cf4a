/*
 * Runs timing spans end to end: a span collects sub-steps and stages, writes one "[TIMING]" line
 * when it is destroyed, and the test reads that line back from the log file. The spans therefore
 * sit in an inner block or function that ends before timing_lines() is called. The log writer, its
 * clock and the timing switch outlive a single test, so the fixture sets them up and puts them
 * back around each one.
 */
#include "base/timing.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/logging.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

// Keeps the log's date the same for the whole test, so lines cannot spread over two day files at
// midnight. Spans do not measure with this clock: it stands still, yet a 25 ms sleep shows up
// below.
std::chrono::system_clock::time_point fixed_now() {
    return std::chrono::system_clock::time_point{std::chrono::hours{24 * 20000}};
}

// Every run of digits replaced by "#", so lines compare without their measured milliseconds.
std::string mask_numbers(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The cast is needed because the labels are UTF-8: their bytes can be negative as char,
        // which isdigit must not be given.
        if (std::isdigit(static_cast<unsigned char>(text[i]))) {
            while (i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1])))
                ++i;
            out += '#';
        } else {
            out += text[i];
        }
    }
    return out;
}

// Spans write through the real log writer into a temp folder; the "[TIMING]" lines are read back
// from the day file without their time stamps.
class StageTiming : public ::testing::Test {
protected:
    // A writer left from earlier goes first, and the clock is fixed before logging starts in this
    // test's folder.
    void SetUp() override {
        log_testing::reset_writer();
        log_testing::set_clock(&fixed_now);
        init_logging(dir_.path());
        force_timing_for_tests(true);
        ::testing::internal::CaptureStderr();
    }
    // Runs while dir_ still exists, so the writer is reset before its folder goes away. The
    // nullopt and nullptr take back the forced switch and the fixed clock.
    void TearDown() override {
        ::testing::internal::GetCapturedStderr();
        force_timing_for_tests(std::nullopt);
        log_testing::reset_writer();
        log_testing::set_clock(nullptr);
    }

    // at(0) throws when no log file was written, which fails the test instead of reading past the
    // end. Other log lines in the file are skipped.
    std::vector<std::string> timing_lines() {
        std::ifstream in(list_log_files(dir_.path()).at(0).second);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            const auto at = line.find("[TIMING]");
            if (at != std::string::npos) lines.push_back(line.substr(at));
        }
        return lines;
    }

    // GoogleTest builds a new fixture for each test, so the first log file found here is the
    // test's own.
    test_support::TempDir dir_;
};

TEST_F(StageTiming, SpanWithoutStagesWritesLabelAndTotalOnly) {
    { TimingSpan span("空操作"); }
    const auto lines = timing_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(mask_numbers(lines[0]), "[TIMING] 空操作 # ms：");
}

// A stage takes in the sub-steps finished since the stage before it: the first two land in the
// brackets of "读取", and "整理" has none left to take. The last two have no stage after them, so they
// follow as entries of their own.
TEST_F(StageTiming, SubStepsGoInsideTheirStageAndLateOnesStandAlone) {
    {
        TimingSpan span("收件箱列表");
        timed_step(span, "邮件", [] { return 1; });
        timed_step(span, "标签", [] {});
        record_stage_timing(span, "读取");
        record_stage_timing(span, "整理");
        timed_step(span, "附件", [] {});
        timed_step(span, "图片", [] {});
    }
    const auto lines = timing_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(mask_numbers(lines[0]),
              "[TIMING] 收件箱列表 # ms：读取 #（邮件 # / 标签 #） · 整理 # · 附件 # · 图片 #");
}

// sleep_for waits at least the time asked, and the step lies within the stage and the stage within
// the span. Only lower bounds are checked, as upper ones would depend on the machine's load.
TEST_F(StageTiming, MillisecondsCoverTheMeasuredWork) {
    {
        TimingSpan span("慢");
        timed_step(span, "等待",
                   [] { std::this_thread::sleep_for(std::chrono::milliseconds(25)); });
        record_stage_timing(span, "阶段");
    }
    const auto lines = timing_lines();
    ASSERT_EQ(lines.size(), 1u);
    int total = 0, stage = 0, step = 0;
    // sscanf returns how many numbers it read, so 3 also proves the line's shape up to the last
    // number.
    ASSERT_EQ(std::sscanf(lines[0].c_str(), "[TIMING] 慢 %d ms：阶段 %d（等待 %d）", &total, &stage,
                          &step),
              3)
        << lines[0];
    EXPECT_GE(step, 25);
    EXPECT_GE(stage, step);
    EXPECT_GE(total, stage);
}

// The span is a local, so both returns destroy it and write its line; the early one comes before
// "查询" is recorded.
Result<int> handler_that_fails_after_one_stage(bool fail_early) {
    TimingSpan span("早退");
    record_stage_timing(span, "会话");
    if (fail_early) return fail("没有网关");
    record_stage_timing(span, "查询");
    return 1;
}

TEST_F(StageTiming, EarlyReturnStillWritesTheFinishedStages) {
    EXPECT_FALSE(handler_that_fails_after_one_stage(true).has_value());
    const auto lines = timing_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(mask_numbers(lines[0]), "[TIMING] 早退 # ms：会话 #");
}

// All four steps carry the same label, so the expected line does not depend on which thread
// finishes first.
TEST_F(StageTiming, SubStepsFromSeveralThreadsAllLand) {
    {
        TimingSpan span("并行");
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&span] { timed_step(span, "读", [] {}); });
        }
        // Joining first puts all four steps before the stage that should hold them, and ends the
        // threads before the span they refer to.
        for (auto& thread : threads) thread.join();
        record_stage_timing(span, "全部");
    }
    const auto lines = timing_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(mask_numbers(lines[0]), "[TIMING] 并行 # ms：全部 #（读 # / 读 # / 读 # / 读 #）");
}

// timed_step must hand back just what the callable returns: a reference to the same object, a
// move-only pointer, a failed Result. A step that returns a failure is still listed, unlike one
// that throws.
TEST_F(StageTiming, SwitchedOffWritesNothingAndResultsAreUnchanged) {
    for (bool on : {false, true}) {
        // Set before the span is made, so each span lives wholly under one setting.
        force_timing_for_tests(on);
        TimingSpan span("开关");
        int value = 7;
        int& same = timed_step(span, "引用", [&]() -> int& { return value; });
        EXPECT_EQ(&same, &value);
        auto owned = timed_step(span, "独占", [] { return std::make_unique<int>(3); });
        EXPECT_EQ(*owned, 3);
        Result<int> failed = timed_step(span, "失败", []() -> Result<int> { return fail("坏"); });
        EXPECT_EQ(failed.error().message, "坏");
        record_stage_timing(span, "阶段");
    }
    // Only the span made while the switch was on wrote a line.
    const auto lines = timing_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(mask_numbers(lines[0]), "[TIMING] 开关 # ms：阶段 #（引用 # / 独占 # / 失败 #）");
}

// The exception passes through timed_step to the caller, and the span stays usable: the stage
// recorded afterwards is written without brackets.
TEST_F(StageTiming, SubStepThatThrowsLeavesNoDetail) {
    {
        TimingSpan span("异常");
        EXPECT_THROW(timed_step(span, "坏步", []() -> int { throw Panic("boom"); }), Panic);
        record_stage_timing(span, "阶段");
    }
    const auto lines = timing_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(mask_numbers(lines[0]), "[TIMING] 异常 # ms：阶段 #");
}

}  // namespace
}  // namespace corvane
