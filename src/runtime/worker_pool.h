// The blocking worker pool: a fixed set of named threads that run queued tasks in the order they
// were submitted. Everything that may block (local API requests, sync and processing rounds,
// sends, uploads, image fetches) runs here, never on the main thread.
//
// Every task runs inside the panic catch-all: an exception escaping a task is reported
// (`report_panic`) and, for `submit_task`, delivered as the task's failure; the worker goes on
// with the next task. The pool does not grow: a task that waits for another task of the same
// pool can wait forever when every worker is busy doing the same.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "runtime/panic_report.h"

namespace corvane {

class WorkerPool {
public:
    // Twice the processor count, at least 8 and at most 64: tasks mostly wait on the network
    // or the disk, so there are more workers than processors.
    static std::size_t default_size();

    // Starts `threads` workers (at least one) named "<name>-<n>". Throws std::system_error when
    // the system cannot start them; workers already started are stopped first.
    explicit WorkerPool(std::string name = "blocking", std::size_t threads = default_size());

    // Finishes every task already queued (including tasks that those tasks submit), then joins
    // the workers. So a future handed out by `submit_task` is always fulfilled.
    ~WorkerPool();

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues `task`; returns at once. Safe from any thread, also from inside a task.
    void submit(std::function<void()> task);

    // Queues `call` and returns the future of its result: the value `call` returned (nothing for
    // void), or an `Error` whose message is the text of the exception that escaped it.
    template <class F>
    auto submit_task(F&& call) -> std::future<Result<std::invoke_result_t<std::decay_t<F>&>>> {
        using Value = std::invoke_result_t<std::decay_t<F>&>;
        static_assert(!std::is_reference_v<Value>, "a task result must be a value");
        struct Job {
            std::decay_t<F> call;
            std::promise<Result<Value>> promise;
        };
        auto job = std::make_shared<Job>(Job{std::forward<F>(call), {}});
        auto future = job->promise.get_future();
        submit([job] {
            std::optional<Result<Value>> result;
            auto panic = run_catching([&] {
                if constexpr (std::is_void_v<Value>) {
                    job->call();
                    result.emplace();
                } else {
                    result.emplace(job->call());
                }
            });
            if (panic.has_value()) result.emplace(fail(std::move(panic->message)));
            job->promise.set_value(std::move(*result));
        });
        return future;
    }

    std::size_t size() const { return workers_.size(); }

private:
    void run_worker(std::string name);

    std::mutex lock_;
    std::condition_variable queued_;
    std::deque<std::function<void()>> queue_;  // guarded by lock_
    bool stopping_ = false;                    // guarded by lock_
    std::vector<std::thread> workers_;
};

}  // namespace corvane
