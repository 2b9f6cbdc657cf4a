// Independent gateway reads of one request run side by side: the handler packs each read into a
// job, hands the ordered list to a runner and gets the results back in job order, or the first
// error in job order, whatever order the jobs finished in. This is the program's one mechanism
// for parallel gateway reads; every area that reads in parallel calls these runners.
//
// A run starts min(N, 8) worker threads (none for an empty list) and joins every one of them
// before it returns, so jobs may borrow the caller's data (the request context, the query, the
// variants). Workers take jobs strictly in list order from a locked queue and store each outcome
// in that job's own slot behind a second lock; the two locks are never held together and no job
// runs while either is held. Every job runs even when another failed (there is no cancellation).
// A job that throws gives 500 "并发请求崩溃了" in its slot (the exception is reported through
// the panic hook), and so does a slot its job never filled.
//
// Blocking: call from the blocking pool or a background thread. Jobs never go to the blocking
// pool themselves, since a request waiting for jobs queued behind it on its own pool can wait
// forever. A job may start a runner of its own (a count made of several counts).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/api_result.h"
#include "base/error.h"

namespace corvane {

// At most this many workers per run.
inline constexpr std::size_t kParallelWorkers = 8;

// A job: runs once on a worker thread and yields its result or the error to answer with.
template <class T>
using ParallelJob = std::function<ApiResult<T>()>;

// The jobs in list order and the index of the next one to hand out.
template <class T>
struct ParallelJobQueue {
    std::mutex mutex;
    std::vector<ParallelJob<T>> jobs;
    std::size_t next = 0;
};

// One slot per job, empty until the job's outcome is stored.
template <class T>
struct ParallelResultSlots {
    std::mutex mutex;
    std::vector<std::optional<ApiResult<T>>> slots;
};

// The worker body: takes jobs until the queue is empty. Defined for the four result kinds below.
template <class T>
void parallel_worker(ParallelJobQueue<T>& queue, ParallelResultSlots<T>& slots);

using JsonRows = std::vector<nlohmann::json>;

void parallel_worker_rows(ParallelJobQueue<JsonRows>& queue, ParallelResultSlots<JsonRows>& slots);
void parallel_worker_value(ParallelJobQueue<nlohmann::json>& queue,
                           ParallelResultSlots<nlohmann::json>& slots);
void parallel_worker_count(ParallelJobQueue<std::uint64_t>& queue,
                           ParallelResultSlots<std::uint64_t>& slots);
void parallel_worker_write(ParallelJobQueue<void>& queue, ParallelResultSlots<void>& slots);

// The error of a crashed job and of a slot left empty: 500 "并发请求崩溃了".
ApiError parallel_crash_error();

// Runs the jobs and gathers the slots in job order: the values, or the first error in job order
// (an empty slot counts as the crash error). A worker that cannot be started fails the whole call
// with 500 "没能开始并发读取" after the workers already started have worked off the queue; no
// partial list is ever returned.
ApiResult<std::vector<nlohmann::json>> run_parallel_reads(
    std::vector<ParallelJob<nlohmann::json>> tasks);
ApiResult<std::vector<std::uint64_t>> run_parallel_counts(
    std::vector<ParallelJob<std::uint64_t>> tasks);
// Row lists, one per task, moved out of their slots.
ApiResult<std::vector<JsonRows>> join_all_boxed(std::vector<ParallelJob<JsonRows>> tasks);
// Writes that yield no value: success when every task succeeded, else the first error in task
// order; every task is attempted even when one fails.
ApiResult<> run_parallel_writes(std::vector<ParallelJob<void>> tasks);

// The gathering step of the runners, on its own for the gathering rules' tests.
template <class T>
ApiResult<std::vector<T>> collect_parallel_results(std::vector<std::optional<ApiResult<T>>> slots);
// The same for jobs without a value.
ApiResult<> collect_parallel_outcomes(std::vector<std::optional<ApiResult<>>> slots);

// How the runners start a worker thread. Tests replace it on their own thread to see a thread
// that cannot be started; the runner started from that thread uses it.
using ParallelThreadStarter = Result<std::thread> (*)(std::string name,
                                                      std::function<void()> body);
ParallelThreadStarter set_parallel_thread_starter(ParallelThreadStarter starter);

// Starts one thread the way the runners start their workers (the test starter included), for a
// read that runs beside the calling thread's own; and the error of a thread that did not start,
// 500 "没能开始并发读取".
Result<std::thread> start_parallel_thread(std::string name, std::function<void()> body);
ApiError parallel_start_error();

}  // namespace corvane
