// A timer thread for short callbacks that must run later or periodically (raise a wake signal,
// queue work on the worker pool), and the delayed wake-up of a wake signal.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/error.h"
#include "runtime/wake_signal.h"

namespace corvane {

// One named thread running callbacks at their due time, one at a time, inside the panic
// catch-all. Callbacks must be short: a slow one delays every later one. All members are safe
// from any thread, callbacks included.
class Timer {
public:
    using Id = std::uint64_t;

    // Starts the thread; throws std::system_error when the system cannot start it.
    explicit Timer(std::string thread_name = "timer");

    // Drops every pending callback without running it and joins the thread (after the callback
    // running at that moment, if any, returns).
    ~Timer();

    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Runs `callback` once, `delay` from now.
    Id run_after(std::chrono::milliseconds delay, std::function<void()> callback);

    // Runs `callback` every `period`, the first time one period from now; the next run is due
    // one period after the previous run returned (no catch-up bursts). A callback that throws is
    // reported and not run again.
    Id run_every(std::chrono::milliseconds period, std::function<void()> callback);

    // Stops an entry: it will not start again. A callback already running is not interrupted.
    // False when the id is unknown, already cancelled or a one-shot that has already started.
    bool cancel(Id id);

private:
    using Clock = std::chrono::steady_clock;
    struct Entry {
        Clock::time_point due;
        Clock::duration period;  // zero for a one-shot
        std::shared_ptr<std::function<void()>> callback;
    };

    Id add(Clock::duration delay, Clock::duration period, std::function<void()> callback);
    void run(std::string thread_name);

    std::mutex lock_;
    std::condition_variable changed_;
    std::map<Id, Entry> entries_;  // guarded by lock_
    Id next_id_ = 1;               // guarded by lock_
    bool stopping_ = false;        // guarded by lock_
    std::thread thread_;
};

// Starts a short-lived unnamed thread that holds its own handle to `signal`, sleeps `delay`,
// raises the signal once and ends; does not wait for it. Fails with exactly "failed to spawn
// thread" when the system cannot start the thread.
Result<void> delayed_wake(std::shared_ptr<WakeSignal> signal, std::chrono::milliseconds delay);

}  // namespace corvane
