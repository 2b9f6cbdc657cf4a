/*
 * Tries one signal first on a single thread and then across threads. A notify leaves a permit, a
 * wait uses it up, and a timed wait tells by its result whether it got one. The 10 s limits bound
 * a failing run, while the 0 ms and 20 ms waits show that no permit is left.
 */
#include "runtime/wake_signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "runtime/timer.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

TEST(WakeSignal, ManyNotifiesBeforeTheWaitGiveOneEarlyReturn) {
    WakeSignal signal;
    for (int i = 0; i < 5; ++i) signal.notify();
    // Five notifies leave one permit: this wait takes it, so the next one has to run out its 20
    // ms.
    EXPECT_TRUE(signal.wait_for(0ms));
    EXPECT_FALSE(signal.wait_for(20ms));
}

TEST(WakeSignal, WaitForTimesOutWithoutAPermit) {
    WakeSignal signal;
    EXPECT_FALSE(signal.wait_for(10ms));
    signal.notify();
    signal.wait();  // the kept permit makes this return at once
    EXPECT_FALSE(signal.wait_for(0ms));
}

TEST(WakeSignal, NotifyWakesAThreadThatIsWaiting) {
    auto signal = std::make_shared<WakeSignal>();
    auto started = std::make_shared<WakeSignal>();
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        started->notify();
        woke = signal->wait_for(10s);
    });
    ASSERT_TRUE(started->wait_for(10s));
    signal->notify();
    waiter.join();
    EXPECT_TRUE(woke);
}

TEST(WakeSignal, DelayedWakeRaisesOnceAndLetsGoOfTheSignal) {
    auto signal = std::make_shared<WakeSignal>();
    // A weak handle sees the owner count without adding to it, so 1 at the end means just the
    // local signal is left.
    std::weak_ptr<WakeSignal> watch = signal;
    ASSERT_TRUE(delayed_wake(signal, 10ms).has_value());
    EXPECT_TRUE(signal->wait_for(10s));
    EXPECT_FALSE(signal->wait_for(0ms));
    // The thread drops its handle right after raising; wait for that, bounded.
    for (int i = 0; i < 5000 && watch.use_count() > 1; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(watch.use_count(), 1);
}

}  // namespace
}  // namespace corvane
