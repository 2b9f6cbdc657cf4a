// A notify-one wake-up signal with one stored permit, shared between the loop that waits on it
// and everyone who may wake that loop (`std::shared_ptr<WakeSignal>`).
//
// `notify` wakes one waiter; when nobody waits at that moment the wake-up is kept, and the next
// wait returns at once. The signal keeps at most one: notifying many times before a wait gives
// one early return. Every member is safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace corvane {

class WakeSignal {
public:
    void notify();

    // Blocks until a permit is there, then takes it.
    void wait();

    // As `wait`, giving up after `timeout`. True when a permit was taken, false on time-out.
    bool wait_for(std::chrono::nanoseconds timeout);

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool permit_ = false;  // guarded by lock_
};

}  // namespace corvane
