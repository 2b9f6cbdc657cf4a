/*
 * Keeps pending callbacks in a map under lock_ and runs them on one thread, which picks the
 * earliest due entry, sleeps until then and runs it with the lock released. Adding an entry or
 * stopping wakes that thread, and it scans the map afresh after each wake or run, so no iterator
 * is kept across a wait.
 */
#include "runtime/timer.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "runtime/named_thread.h"
#include "runtime/panic_report.h"

namespace corvane {

Timer::Timer(std::string thread_name)
    : thread_([this, name = std::move(thread_name)] { run(name); }) {}

Timer::~Timer() {
    {
        std::lock_guard hold(lock_);
        stopping_ = true;
        entries_.clear();
    }
    changed_.notify_all();
    thread_.join();
}

Timer::Id Timer::run_after(std::chrono::milliseconds delay, std::function<void()> callback) {
    return add(delay, Clock::duration::zero(), std::move(callback));
}

Timer::Id Timer::run_every(std::chrono::milliseconds period, std::function<void()> callback) {
    // A zero period would mean "one-shot"; the shortest repeating period is one tick.
    const Clock::duration repeat = std::max<Clock::duration>(period, Clock::duration{1});
    return add(repeat, repeat, std::move(callback));
}

bool Timer::cancel(Id id) {
    std::lock_guard hold(lock_);
    // The thread is not woken: at worst it wakes at the old due time, finds the entry gone and
    // picks the next one.
    return entries_.erase(id) > 0;
}

Timer::Id Timer::add(Clock::duration delay, Clock::duration period,
                     std::function<void()> callback) {
    Id id;
    {
        std::lock_guard hold(lock_);
        id = next_id_++;
        entries_.emplace(id, Entry{Clock::now() + delay, period,
                                   std::make_shared<std::function<void()>>(std::move(callback))});
    }
    changed_.notify_all();
    return id;
}

void Timer::run(std::string thread_name) {
    set_current_thread_name(thread_name);
    std::unique_lock hold(lock_);
    while (!stopping_) {
        auto next = entries_.end();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            // The strict comparison lets the lower id, which was added first, win when two entries
            // are due at the same instant.
            if (next == entries_.end() || it->second.due < next->second.due) next = it;
        }
        if (next == entries_.end()) {
            changed_.wait(hold);
            continue;
        }
        if (const Clock::time_point due = next->second.due; Clock::now() < due) {
            // The wait reads its deadline again as it wakes, so it gets a copy: a cancel meanwhile
            // frees the entry. Woken early by a new entry or the stop: look again.
            changed_.wait_until(hold, due);
            continue;
        }
        // Everything needed after the unlock is copied out first, since a cancel may erase the
        // entry while the callback runs; the shared pointer keeps the function alive. A one-shot
        // leaves the map before it starts, which is why cancel then answers false.
        const Id id = next->first;
        const bool repeating = next->second.period != Clock::duration::zero();
        auto callback = next->second.callback;
        if (!repeating) entries_.erase(next);

        hold.unlock();
        const bool failed = callback && *callback && run_catching(*callback).has_value();
        hold.lock();

        if (repeating) {
            auto again = entries_.find(id);  // gone when cancelled while it ran
            if (again != entries_.end()) {
                if (failed) {
                    entries_.erase(again);
                } else {
                    // Counted from the end of the run: with a period of 100 ms, a run from 100 to
                    // 130 ms is next due at 230 ms.
                    again->second.due = Clock::now() + again->second.period;
                }
            }
        }
    }
}

Result<void> delayed_wake(std::shared_ptr<WakeSignal> signal, std::chrono::milliseconds delay) {
    try {
        // The captured handle keeps the signal alive through the sleep, whatever the caller does
        // with its own; mutable is what allows the reset after the notify.
        std::thread([signal = std::move(signal), delay]() mutable {
            std::this_thread::sleep_for(delay);
            signal->notify();
            signal.reset();
        }).detach();
        return {};
    } catch (const std::system_error&) {
        return fail("failed to spawn thread");
    }
}

}  // namespace corvane
