/*
 * Works a list of jobs off on a few threads and gathers their outcomes by position. A public
 * runner passes its jobs and a worker function to `run_jobs`, whose threads share one queue and
 * one slot list on its stack. Once they are joined, a collecting function turns the slots into
 * values or one error. Threads start through `start_parallel_thread`, which a replaced starter can
 * divert.
 */
#include "api/remote/parallel_reads.h"

#include <algorithm>
#include <utility>

#include "runtime/named_thread.h"
#include "runtime/panic_report.h"

namespace corvane {

namespace {

// Kept per thread, so a replacement leaves other threads alone. Workers begin with null, so a run
// started from inside a job uses the normal starter.
thread_local ParallelThreadStarter t_starter = nullptr;


// Works the jobs off on at most eight workers and gives back their slots in job order.
template <class T>
ApiResult<std::vector<std::optional<ApiResult<T>>>> run_jobs(
    std::vector<ParallelJob<T>> jobs, void (*worker)(ParallelJobQueue<T>&, ParallelResultSlots<T>&)) {
    if (jobs.empty()) return std::vector<std::optional<ApiResult<T>>>{};
    const std::size_t count = jobs.size();
    ParallelJobQueue<T> queue;
    queue.jobs = std::move(jobs);
    ParallelResultSlots<T> slots;
    // Sized before the first worker starts: workers assign by index and the vector never grows
    // under them.
    slots.slots.resize(count);

    std::vector<std::thread> workers;
    bool all_started = true;
    // 3 jobs start 3 workers; 20 jobs start 8, which share the remaining 12 as they become free.
    const std::size_t wanted = std::min(count, kParallelWorkers);
    // Reserved up front so that adding a thread cannot reallocate and throw: destroying a thread
    // that is still joinable ends the process.
    workers.reserve(wanted);
    for (std::size_t i = 0; i < wanted; ++i) {
        auto started = start_parallel_thread("parallel-read", [&queue, &slots, worker] {
            worker(queue, slots);
        });
        if (!started) {
            // No further start is tried. If the third of five fails, two workers still run all
            // five jobs; if the first fails, no job runs.
            all_started = false;
            break;
        }
        workers.push_back(std::move(*started));
    }
    // The workers borrow the queue and the slots: every started one ends before they go.
    for (auto& thread : workers) thread.join();
    // Jobs may have run by now, so for writes this error does not mean that nothing was written.
    if (!all_started) return refuse(parallel_start_error());
    // A member of a local is not moved implicitly; without the move every outcome would be copied.
    return std::move(slots.slots);
}

// Needs a result type with a value, since there is no vector of void; writes therefore go through
// `run_jobs` directly.
template <class T>
ApiResult<std::vector<T>> run_and_collect(
    std::vector<ParallelJob<T>> jobs, void (*worker)(ParallelJobQueue<T>&, ParallelResultSlots<T>&)) {
    auto slots = run_jobs<T>(std::move(jobs), worker);
    if (!slots) return refuse(std::move(slots.error()));
    return collect_parallel_results<T>(std::move(*slots));
}

}  // namespace

ApiError parallel_crash_error() { return api_error_with_status(500, "并发请求崩溃了"); }

template <class T>
void parallel_worker(ParallelJobQueue<T>& queue, ParallelResultSlots<T>& slots) {
    for (;;) {
        ParallelJob<T> job;
        std::size_t index = 0;
        {
            std::lock_guard lock(queue.mutex);
            if (queue.next >= queue.jobs.size()) return;
            // Taken under the same lock as the job, so an index is handed out once and ties the
            // job to its slot.
            index = queue.next++;
            job = std::move(queue.jobs[index]);
        }
        std::optional<ApiResult<T>> outcome;
        // `run_catching` yields something only when the job threw; an error the job returns is an
        // ordinary outcome and is stored unchanged.
        if (run_catching([&] { outcome.emplace(job()); })) outcome.emplace(refuse(parallel_crash_error()));
        // The job's captures go before the slot lock is taken: nothing of a job runs under it.
        job = nullptr;
        std::lock_guard lock(slots.mutex);
        slots.slots[index] = std::move(outcome);
    }
}

// The template's body is visible only here, so another result kind needs its own line in this
// list.
template void parallel_worker<JsonRows>(ParallelJobQueue<JsonRows>&, ParallelResultSlots<JsonRows>&);
template void parallel_worker<nlohmann::json>(ParallelJobQueue<nlohmann::json>&,
                                              ParallelResultSlots<nlohmann::json>&);
template void parallel_worker<std::uint64_t>(ParallelJobQueue<std::uint64_t>&,
                                             ParallelResultSlots<std::uint64_t>&);
template void parallel_worker<void>(ParallelJobQueue<void>&, ParallelResultSlots<void>&);

void parallel_worker_rows(ParallelJobQueue<JsonRows>& queue, ParallelResultSlots<JsonRows>& slots) {
    parallel_worker(queue, slots);
}
void parallel_worker_value(ParallelJobQueue<nlohmann::json>& queue,
                           ParallelResultSlots<nlohmann::json>& slots) {
    parallel_worker(queue, slots);
}
void parallel_worker_count(ParallelJobQueue<std::uint64_t>& queue,
                           ParallelResultSlots<std::uint64_t>& slots) {
    parallel_worker(queue, slots);
}
void parallel_worker_write(ParallelJobQueue<void>& queue, ParallelResultSlots<void>& slots) {
    parallel_worker(queue, slots);
}

template <class T>
ApiResult<std::vector<T>> collect_parallel_results(std::vector<std::optional<ApiResult<T>>> slots) {
    std::vector<T> values;
    values.reserve(slots.size());
    for (auto& slot : slots) {
        if (!slot) return refuse(parallel_crash_error());
        // The scan goes by position, not by time: for a value, error A, then an empty slot, the
        // answer is A and the value gathered before it is dropped.
        if (!*slot) return refuse(std::move(slot->error()));
        values.push_back(std::move(**slot));
    }
    return values;
}

template ApiResult<std::vector<JsonRows>> collect_parallel_results<JsonRows>(
    std::vector<std::optional<ApiResult<JsonRows>>>);
template ApiResult<std::vector<nlohmann::json>> collect_parallel_results<nlohmann::json>(
    std::vector<std::optional<ApiResult<nlohmann::json>>>);
template ApiResult<std::vector<std::uint64_t>> collect_parallel_results<std::uint64_t>(
    std::vector<std::optional<ApiResult<std::uint64_t>>>);

ApiResult<> collect_parallel_outcomes(std::vector<std::optional<ApiResult<>>> slots) {
    for (auto& slot : slots) {
        if (!slot) return refuse(parallel_crash_error());
        if (!*slot) return refuse(std::move(slot->error()));
    }
    return {};
}

ApiResult<std::vector<nlohmann::json>> run_parallel_reads(
    std::vector<ParallelJob<nlohmann::json>> tasks) {
    return run_and_collect<nlohmann::json>(std::move(tasks), &parallel_worker_value);
}

ApiResult<std::vector<std::uint64_t>> run_parallel_counts(
    std::vector<ParallelJob<std::uint64_t>> tasks) {
    return run_and_collect<std::uint64_t>(std::move(tasks), &parallel_worker_count);
}

ApiResult<std::vector<JsonRows>> join_all_boxed(std::vector<ParallelJob<JsonRows>> tasks) {
    return run_and_collect<JsonRows>(std::move(tasks), &parallel_worker_rows);
}

ApiResult<> run_parallel_writes(std::vector<ParallelJob<void>> tasks) {
    auto slots = run_jobs<void>(std::move(tasks), &parallel_worker_write);
    if (!slots) return refuse(std::move(slots.error()));
    return collect_parallel_outcomes(std::move(*slots));
}

ApiError parallel_start_error() { return api_error_with_status(500, "没能开始并发读取"); }

Result<std::thread> start_parallel_thread(std::string name, std::function<void()> body) {
    if (t_starter != nullptr) return t_starter(std::move(name), std::move(body));
    return spawn_named_thread(std::move(name), std::move(body));
}

ParallelThreadStarter set_parallel_thread_starter(ParallelThreadStarter starter) {
    // Hands back the previous starter so the caller can restore it; null brings back
    // `spawn_named_thread`.
    return std::exchange(t_starter, starter);
}

}  // namespace corvane
