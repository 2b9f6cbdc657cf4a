/*
 * Checks the functions that run a batch of jobs on several threads and give back either all
 * results in job order or one error. Four adapters turn the runners for reads, counts, rows and
 * writes into one signature, so each parameterized test puts the same demands on all of them. The
 * last two tests go below the runners: workers take jobs from a shared queue and put each outcome
 * into the slot of its job, and a collector then walks the slots in order. The function that
 * starts threads is shared state, so a test that swaps it has to put it back.
 */
#include "api/remote/parallel_reads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "base/error.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

ApiError failure(int status, const char* message) { return api_error_with_status(status, message); }

// The three runners behind one face, so each case runs against all of them.
struct Runner {
    const char* name;
    // Runs jobs that yield their index (or the error a job gives) and returns the indexes.
    ApiResult<std::vector<std::uint64_t>> (*run)(std::vector<std::function<ApiResult<std::uint64_t>()>>);
};

// Wraps each number as JSON on the way in and unwraps it on the way out. Errors are passed on
// unchanged, so the tests can compare their status and message.
ApiResult<std::vector<std::uint64_t>> via_reads(
    std::vector<std::function<ApiResult<std::uint64_t>()>> jobs) {
    std::vector<ParallelJob<nlohmann::json>> tasks;
    for (auto& job : jobs)
        tasks.push_back([job]() -> ApiResult<nlohmann::json> {
            auto r = job();
            if (!r) return refuse(r.error());
            return nlohmann::json(*r);
        });
    auto values = run_parallel_reads(std::move(tasks));
    if (!values) return refuse(values.error());
    std::vector<std::uint64_t> out;
    for (auto& v : *values) out.push_back(v.get<std::uint64_t>());
    return out;
}

// The jobs already have the type this runner takes, so nothing is wrapped.
ApiResult<std::vector<std::uint64_t>> via_counts(
    std::vector<std::function<ApiResult<std::uint64_t>()>> jobs) {
    return run_parallel_counts(std::move(jobs));
}

// Each number travels as a list of one row, and a list of another size is reported.
ApiResult<std::vector<std::uint64_t>> via_rows(
    std::vector<std::function<ApiResult<std::uint64_t>()>> jobs) {
    std::vector<ParallelJob<JsonRows>> tasks;
    for (auto& job : jobs)
        tasks.push_back([job]() -> ApiResult<JsonRows> {
            auto r = job();
            if (!r) return refuse(r.error());
            return JsonRows{nlohmann::json(*r)};
        });
    auto lists = join_all_boxed(std::move(tasks));
    if (!lists) return refuse(lists.error());
    std::vector<std::uint64_t> out;
    for (auto& list : *lists) {
        EXPECT_EQ(list.size(), 1u);
        out.push_back(list.at(0).get<std::uint64_t>());
    }
    return out;
}

// Writes yield no value: each job keeps its index in its own place, read after a success.
ApiResult<std::vector<std::uint64_t>> via_writes(
    std::vector<std::function<ApiResult<std::uint64_t>()>> jobs) {
    // Sized before the jobs are built and never resized after, because each job keeps a pointer to
    // its element. No two jobs share an element, so the writes need no lock.
    std::vector<std::uint64_t> out(jobs.size());
    std::vector<ParallelJob<void>> tasks;
    for (std::size_t i = 0; i < jobs.size(); ++i)
        tasks.push_back([job = jobs[i], slot = &out[i]]() -> ApiResult<> {
            auto r = job();
            if (!r) return refuse(r.error());
            *slot = *r;
            return {};
        });
    auto done = run_parallel_writes(std::move(tasks));
    if (!done) return refuse(done.error());
    return out;
}

class ParallelRunners : public ::testing::TestWithParam<Runner> {};

// The runner's name becomes the end of the test name, so it may hold only characters that
// GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(All, ParallelRunners,
                         ::testing::Values(Runner{"reads", via_reads}, Runner{"counts", via_counts},
                                           Runner{"rows", via_rows}, Runner{"writes", via_writes}),
                         [](const auto& info) { return std::string(info.param.name); });

// Builds n jobs that return their own index. The two counters go together: when in_flight is
// given, peak is used as well and must not be null.
std::vector<std::function<ApiResult<std::uint64_t>()>> index_jobs(
    std::size_t n, std::atomic<int>* in_flight = nullptr, std::atomic<int>* peak = nullptr,
    std::chrono::milliseconds hold = 0ms) {
    std::vector<std::function<ApiResult<std::uint64_t>()>> jobs;
    for (std::size_t i = 0; i < n; ++i) {
        jobs.push_back([i, in_flight, peak, hold]() -> ApiResult<std::uint64_t> {
            if (in_flight) {
                // Raises the peak to the number of jobs now running. When another thread changes
                // it first, the failed exchange loads the new value into seen: with now 5 and a
                // peak just raised to 6, the loop ends and 6 stays.
                int now = ++*in_flight;
                int seen = peak->load();
                while (now > seen && !peak->compare_exchange_weak(seen, now)) {
                }
            }
            // The wait keeps a job in flight long enough for others to overlap with it.
            std::this_thread::sleep_for(hold);
            if (in_flight) --*in_flight;
            return std::uint64_t(i);
        });
    }
    return jobs;
}

std::vector<std::uint64_t> iota(std::size_t n) {
    std::vector<std::uint64_t> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(i);
    return out;
}

TEST_P(ParallelRunners, ResultsComeBackInTaskOrderWithAtMostEightInFlight) {
    // No job at all, fewer than the limit of eight, one more than it, and more than two full
    // rounds.
    for (std::size_t n : {0u, 3u, 9u, 20u}) {
        std::atomic<int> in_flight{0}, peak{0};
        auto result = GetParam().run(index_jobs(n, &in_flight, &peak, 20ms));
        ASSERT_TRUE(result) << n;
        EXPECT_EQ(*result, iota(n)) << n;
        EXPECT_LE(peak.load(), 8) << n;
        // The peak is 0 exactly when there was no job, which also shows that the counters were
        // really used.
        EXPECT_EQ(peak.load() == 0, n == 0) << n;
    }
}

TEST_P(ParallelRunners, TheFirstErrorInTaskOrderWinsAfterEveryTaskEnded) {
    // Counts the jobs that ended, failed ones included, to show that the call waits for all seven
    // and does not return at the first error.
    std::atomic<int> finished{0};
    std::vector<std::function<ApiResult<std::uint64_t>()>> jobs;
    for (std::uint64_t i = 0; i < 7; ++i) {
        jobs.push_back([i, &finished]() -> ApiResult<std::uint64_t> {
            // Task 5 fails first in time, task 2 later; the others take longer still.
            if (i == 5) {
                ++finished;
                return refuse(failure(502, "five"));
            }
            // Job 5 has failed long before job 2 does at 40 ms, so a runner that kept the earliest
            // error in time would answer "five".
            std::this_thread::sleep_for(i == 2 ? 40ms : 80ms);
            ++finished;
            if (i == 2) return refuse(failure(403, "two"));
            return i;
        });
    }
    auto result = GetParam().run(std::move(jobs));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "two");
    EXPECT_EQ(result.error().status, 403);
    EXPECT_EQ(finished.load(), 7);
}

TEST_P(ParallelRunners, AThrowingTaskGivesTheCrashError) {
    for (bool panic : {true, false}) {
        auto jobs = index_jobs(7);
        // Put in at index 3, with ordinary jobs before and after it. Both kinds of exception have
        // to be caught on the worker, because one that leaves a thread's function ends the whole
        // process.
        jobs.insert(jobs.begin() + 3, [panic]() -> ApiResult<std::uint64_t> {
            if (panic) throw Panic("boom");
            throw std::runtime_error("boom");
        });
        auto result = GetParam().run(std::move(jobs));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, "并发请求崩溃了");
        EXPECT_EQ(result.error().status, 500);
        EXPECT_FALSE(result.error().code);
    }
}

// The outer jobs wait for inner runs while they occupy their own workers, so the inner runs need
// workers of their own to get on.
TEST_P(ParallelRunners, ATaskCanRunARunnerOfItsOwn) {
    std::vector<std::function<ApiResult<std::uint64_t>()>> jobs;
    for (std::uint64_t i = 0; i < 3; ++i) {
        jobs.push_back([i, this]() -> ApiResult<std::uint64_t> {
            auto inner = GetParam().run(index_jobs(10));
            if (!inner) return refuse(inner.error());
            std::uint64_t sum = 0;
            for (auto v : *inner) sum += v;
            return sum + i;
        });
    }
    auto result = GetParam().run(std::move(jobs));
    ASSERT_TRUE(result);
    // The indexes 0 to 9 add up to 45, and each outer job adds its own index.
    EXPECT_EQ(*result, (std::vector<std::uint64_t>{45, 46, 47}));
}

Result<std::thread> refuse_third_thread(std::string name, std::function<void()> body) {
    // Counts the starts made by the calling thread. It goes back to 0 at the refusal, so that the
    // test for the next runner again gets two threads before the third is refused.
    static thread_local int started = 0;
    if (++started == 3) {
        started = 0;
        return fail("failed to spawn thread");
    }
    return std::thread([name = std::move(name), body = std::move(body)] { body(); });
}

TEST_P(ParallelRunners, AWorkerThatCannotStartFailsTheWholeCall) {
    std::atomic<int> in_flight{0}, peak{0};
    auto previous = set_parallel_thread_starter(&refuse_third_thread);
    // Twelve jobs are enough for the runner to ask for a third worker.
    auto result = GetParam().run(index_jobs(12, &in_flight, &peak, 5ms));
    set_parallel_thread_starter(previous);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().status, 500);
    EXPECT_EQ(in_flight.load(), 0);  // the two started workers ended before the call returned
}

TEST(ParallelWorker, ASlowFirstJobDoesNotHoldBackLaterResults) {
    ParallelJobQueue<std::uint64_t> queue;
    ParallelResultSlots<std::uint64_t> slots;
    // release holds the first job open, and taken tells the test that a worker has picked it up.
    std::atomic<bool> release{false}, taken{false};
    queue.jobs.push_back([&]() -> ApiResult<std::uint64_t> {
        taken = true;
        while (!release) std::this_thread::sleep_for(1ms);
        return 0;
    });
    for (std::uint64_t i = 1; i < 4; ++i) queue.jobs.push_back([i] { return ApiResult<std::uint64_t>(i); });
    // One slot for each job, made before a worker starts, since a job's place in the queue is also
    // its place here.
    slots.slots.resize(queue.jobs.size());
    // The second worker starts only once this one holds the first job. Otherwise the fast worker
    // could take that job and its join would never return.
    std::thread slow([&] { parallel_worker_count(queue, slots); });
    while (!taken) std::this_thread::sleep_for(1ms);
    std::thread fast([&] { parallel_worker_count(queue, slots); });
    fast.join();  // ends once the queue is empty, while the first job still runs
    {
        // The slow worker is still alive and shares the slots, so they are read under their mutex.
        std::lock_guard lock(slots.mutex);
        EXPECT_FALSE(slots.slots[0]);
        for (std::size_t i = 1; i < 4; ++i) {
            ASSERT_TRUE(slots.slots[i]) << i;
            EXPECT_EQ(**slots.slots[i], i);
        }
    }
    // Has to come before the join, which would otherwise wait for a job that never ends.
    release = true;
    slow.join();
    EXPECT_TRUE(slots.slots[0]);
}

// The walk goes in slot order: the first slot is good, the second was never filled, and that ends
// it with the crash error before the 502 in the third is reached.
TEST(ParallelGathering, AnEmptySlotIsTheCrashErrorAndErrorsStopTheWalk) {
    std::vector<std::optional<ApiResult<std::uint64_t>>> slots;
    slots.emplace_back(1u);
    slots.emplace_back(std::nullopt);
    slots.emplace_back(refuse(failure(502, "later")));
    auto result = collect_parallel_results<std::uint64_t>(std::move(slots));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "并发请求崩溃了");
}

}  // namespace
}  // namespace corvane
