#include "runtime/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/error.h"
#include "runtime/panic_report.h"
#include "runtime/wake_signal.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

TEST(Timer, RunsACallbackAfterItsDelay) {
    Timer timer;
    WakeSignal fired;
    timer.run_after(5ms, [&] { fired.notify(); });
    EXPECT_TRUE(fired.wait_for(10s));
}

TEST(Timer, CancelledCallbackNeverRuns) {
    Timer timer;
    std::atomic<bool> ran{false};
    WakeSignal gate, later;
    // The timer thread is held in the first callback until the second one is cancelled.
    timer.run_after(0ms, [&] { gate.wait_for(10s); });
    const Timer::Id id = timer.run_after(1ms, [&] { ran = true; });
    EXPECT_TRUE(timer.cancel(id));
    EXPECT_FALSE(timer.cancel(id));
    timer.run_after(2ms, [&] { later.notify(); });
    gate.notify();
    // Callbacks run in due order on one thread: once the last one ran, the cancelled one had
    // its turn.
    ASSERT_TRUE(later.wait_for(10s));
    EXPECT_FALSE(ran);
}

// The timer thread waits for the next entry's time; cancelling that entry meanwhile must not leave
// the wait with a deadline in freed memory (the sanitizer build reports it as the wait ends).
TEST(Timer, CancellingTheEntryItWaitsForLeavesTheOthersRunning) {
    Timer timer;
    std::atomic<bool> ran{false};
    const Timer::Id waited = timer.run_after(100ms, [&] { ran = true; });
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(timer.cancel(waited));
    std::this_thread::sleep_for(150ms);
    WakeSignal fired;
    timer.run_after(1ms, [&] { fired.notify(); });
    EXPECT_TRUE(fired.wait_for(10s));
    EXPECT_FALSE(ran);
}

TEST(Timer, RepeatsUntilCancelled) {
    Timer timer;
    std::atomic<int> runs{0};
    WakeSignal third, later;
    Timer::Id id = 0;
    id = timer.run_every(2ms, [&] {
        if (++runs == 3) {
            timer.cancel(id);  // from inside its own callback
            third.notify();
        }
    });
    ASSERT_TRUE(third.wait_for(10s));
    timer.run_after(20ms, [&] { later.notify(); });
    ASSERT_TRUE(later.wait_for(10s));
    EXPECT_EQ(runs.load(), 3);
}

TEST(Timer, RepeatingCallbackThatThrowsIsReportedAndStopped) {
    static std::atomic<int> reported{0};
    reported = 0;
    PanicHook previous = set_panic_hook([](const PanicReport&) { ++reported; });
    {
        Timer timer("ticker");
        std::atomic<int> runs{0};
        WakeSignal later;
        timer.run_every(2ms, [&] {
            ++runs;
            throw Panic("tick");
        });
        timer.run_after(30ms, [&] { later.notify(); });
        ASSERT_TRUE(later.wait_for(10s));
        EXPECT_EQ(runs.load(), 1);
    }
    set_panic_hook(previous);
    EXPECT_EQ(reported.load(), 1);
}

TEST(Timer, DestructionDropsPendingCallbacks) {
    std::atomic<bool> ran{false};
    {
        Timer timer;
        timer.run_after(std::chrono::hours(1), [&] { ran = true; });
    }
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace corvane
