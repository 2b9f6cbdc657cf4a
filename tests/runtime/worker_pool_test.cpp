/*
 * Runs small pools and single named threads, and checks what comes back by three ways: the
 * future's result, the panic hook and the names a thread sees for itself. A task given to
 * submit_task yields a value or an error, while a throw in one given to submit shows up at the
 * hook alone. PanicCapture gathers those reports in a global list for the length of a test. Where
 * no future can be waited on, the pool goes out of scope before the test counts, because its
 * destructor finishes the queue first.
 */
#include "runtime/worker_pool.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "runtime/named_thread.h"
#include "runtime/panic_report.h"
#include "runtime/wake_signal.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// Each access to g_reports holds this lock, since a report may come from a pool thread while the
// test's thread clears or copies the list.
std::mutex g_reports_lock;
std::vector<PanicReport> g_reports;

void record_report(const PanicReport& report) {
    std::lock_guard hold(g_reports_lock);
    g_reports.push_back(report);
}

// Collects what reaches the panic hook instead of logging it.
class PanicCapture {
public:
    // The former hook is kept for the destructor to put back, so nested captures would have to end
    // in the reverse order of their start.
    PanicCapture() : previous_(set_panic_hook(&record_report)) {
        std::lock_guard hold(g_reports_lock);
        g_reports.clear();
    }
    ~PanicCapture() { set_panic_hook(previous_); }
    // Hands out a copy made under the lock, so a test can walk it after the lock is let go.
    std::vector<PanicReport> reports() {
        std::lock_guard hold(g_reports_lock);
        return g_reports;
    }

private:
    PanicHook previous_;
};

TEST(WorkerPool, RunsTasksAtTheSameTime) {
    WorkerPool pool("pool", 2);
    // Each task waits for the other: both finish only when they run side by side.
    WakeSignal first, second;
    auto a = pool.submit_task([&] {
        first.notify();
        return second.wait_for(10s);
    });
    auto b = pool.submit_task([&] {
        second.notify();
        return first.wait_for(10s);
    });
    // Were a run to its end before b began, a would wait out its 10 s and give false, while b
    // would still find the permit of first and give true. So a's result is the one that proves the
    // overlap.
    EXPECT_TRUE(a.get().value());
    EXPECT_TRUE(b.get().value());
}

TEST(WorkerPool, ThrowingTaskBecomesAFailureAndTheWorkerCarriesOn) {
    PanicCapture capture;
    WorkerPool pool("solo", 1);
    struct Row {
        std::function<int()> task;
        const char* message;
        bool has_location;
    };
    // A Panic brings its message and the place of the throw, a standard exception just its what()
    // text, and a thrown int has neither, so a fixed message stands in.
    const Row rows[] = {
        {[]() -> int { throw Panic("邮箱不见了"); }, "邮箱不见了", true},
        {[]() -> int { throw std::runtime_error("bad state"); }, "bad state", false},
        {[]() -> int { throw 42; }, "（不是文字的出错信息）", false},
    };
    for (const Row& row : rows) {
        auto result = pool.submit_task(row.task).get();
        ASSERT_FALSE(result.has_value()) << row.message;
        EXPECT_EQ(result.error().message, row.message);
    }
    // The single worker survived all three.
    EXPECT_EQ(pool.submit_task([] { return 5; }).get().value(), 5);

    // The one worker has since run a later task, so the three reports are in, and in row order:
    // each get() was waited for before the next submit. That is why index i fits both lists.
    const auto reports = capture.reports();
    ASSERT_EQ(reports.size(), 3u);
    for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].thread, "solo-1");
        EXPECT_EQ(reports[i].message, rows[i].message);
        EXPECT_EQ(!reports[i].location.empty(), rows[i].has_location);
    }
    EXPECT_NE(reports[0].location.find("worker_pool_test.cpp:"), std::string::npos);
}

TEST(WorkerPool, FireAndForgetTaskThatThrowsIsReported) {
    PanicCapture capture;
    {
        WorkerPool pool("quiet", 1);
        pool.submit([] { throw Panic("lost"); });
    }
    const auto reports = capture.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].message, "lost");
}

TEST(WorkerPool, DefaultHookLogsTheFailureWithTheThreadName) {
    ::testing::internal::CaptureStderr();
    {
        WorkerPool pool("hooked", 1);
        pool.submit([] { throw std::runtime_error("kaput"); });
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[APP] 线程 hooked-1 出错：kaput\n");
}

TEST(WorkerPool, DestructionFinishesEveryQueuedTask) {
    // These are declared ahead of the pool because tasks use them by reference until its
    // destructor returns.
    std::atomic<int> done{0};
    WakeSignal release;
    std::thread releaser;
    {
        WorkerPool pool("drain", 1);
        // The only worker is held while the destructor starts, so the queue is still full then.
        pool.submit([&] { release.wait_for(10s); });
        for (int i = 0; i < 50; ++i) {
            pool.submit([&pool, &done] {
                // Work queued by a task while the pool drains still runs.
                pool.submit([&done] { ++done; });
                ++done;
            });
        }
        releaser = std::thread([&] {
            std::this_thread::sleep_for(20ms);
            release.notify();
        });
    }
    releaser.join();
    // The 50 outer tasks add one each and so do the 50 they queue; the holding task adds none,
    // which makes 100.
    EXPECT_EQ(done.load(), 100);
}

TEST(WorkerPool, TasksMayBeMoveOnlyOrVoid) {
    WorkerPool pool("kinds", 1);
    auto owned = std::make_unique<int>(9);
    // The captured unique_ptr makes this lambda impossible to copy, so the pool has to move it all
    // the way to the worker.
    auto moved = pool.submit_task([p = std::move(owned)] { return *p; });
    EXPECT_EQ(moved.get().value(), 9);
    std::atomic<bool> ran{false};
    EXPECT_TRUE(pool.submit_task([&] { ran = true; }).get().has_value());
    EXPECT_TRUE(ran);
}

TEST(WorkerPool, WorkersCarryFullAndSystemNames) {
    WorkerPool pool("a-rather-long-pool", 1);
    auto names = pool.submit_task([] {
        char system_name[32] = {};
        pthread_getname_np(pthread_self(), system_name, sizeof system_name);
        return std::make_pair(current_thread_name(), std::string(system_name));
    });
    const auto [full, system] = names.get().value();
    EXPECT_EQ(full, "a-rather-long-pool-1");
    // Linux keeps 15 bytes of a thread name plus the ending zero, so the 20 bytes of the full name
    // lose their last five.
    EXPECT_EQ(system, "a-rather-long-p");
}

TEST(NamedThread, SystemNameIsCutAtACharacterBoundary) {
    std::string seen_full, seen_system;
    auto probe = spawn_named_thread("同步-收件箱-监视", [&] {
        char system_name[32] = {};
        pthread_getname_np(pthread_self(), system_name, sizeof system_name);
        seen_full = current_thread_name();
        seen_system = system_name;
    });
    ASSERT_TRUE(probe.has_value());
    // The join orders the thread's writes to both strings before the reads below.
    probe->join();
    EXPECT_EQ(seen_full, "同步-收件箱-监视");
    EXPECT_EQ(seen_system, "同步-收件");  // 13 bytes; the next character would pass 15
}

TEST(NamedThread, PanicEndsTheThreadNotTheProcess) {
    PanicCapture capture;
    auto thread = spawn_named_thread("crash-upload", [] { throw Panic("no folder"); });
    ASSERT_TRUE(thread.has_value());
    thread->join();
    const auto reports = capture.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].thread, "crash-upload");
    EXPECT_EQ(reports[0].message, "no folder");
}

}  // namespace
}  // namespace corvane
