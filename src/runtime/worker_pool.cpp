/*
 * Workers share one queue under lock_ and sleep on queued_ until there is a task or the pool is
 * stopping. Stopping does not empty the queue: a worker leaves only once it finds nothing queued.
 */
#include "runtime/worker_pool.h"

#include <fmt/format.h>

#include <algorithm>

#include "runtime/named_thread.h"

namespace corvane {

std::size_t WorkerPool::default_size() {
    // hardware_concurrency may answer 0 when the count is unknown. 2 processors give 8 workers, 16
    // give 32 and 48 give 64.
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return std::clamp<std::size_t>(2 * cores, 8, 64);
}

WorkerPool::WorkerPool(std::string name, std::size_t threads) {
    threads = std::max<std::size_t>(threads, 1);
    workers_.reserve(threads);
    try {
        for (std::size_t i = 0; i < threads; ++i) {
            workers_.emplace_back(
                [this, worker = fmt::format("{}-{}", name, i + 1)] { run_worker(worker); });
        }
    } catch (...) {
        {
            std::lock_guard hold(lock_);
            stopping_ = true;
        }
        queued_.notify_all();
        // The destructor does not run when the constructor throws, and destroying a joinable
        // std::thread ends the process, so the started workers are joined here before the rethrow.
        for (std::thread& worker : workers_) worker.join();
        throw;
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard hold(lock_);
        stopping_ = true;
    }
    queued_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

void WorkerPool::submit(std::function<void()> task) {
    {
        std::lock_guard hold(lock_);
        queue_.push_back(std::move(task));
    }
    queued_.notify_one();
}

void WorkerPool::run_worker(std::string name) {
    set_current_thread_name(name);
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock hold(lock_);
            queued_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, and nothing left to finish
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        if (task) run_catching(task);
    }
}

}  // namespace corvane
