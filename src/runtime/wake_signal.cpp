/*
 * The permit is set and taken under lock_, so a notify that comes before the wait is found by the
 * predicate and not lost.
 */
#include "runtime/wake_signal.h"

namespace corvane {

void WakeSignal::notify() {
    {
        std::lock_guard hold(lock_);
        permit_ = true;
    }
    changed_.notify_one();
}

void WakeSignal::wait() {
    std::unique_lock hold(lock_);
    changed_.wait(hold, [this] { return permit_; });
    permit_ = false;
}

bool WakeSignal::wait_for(std::chrono::nanoseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const auto now = Clock::now();
    // Clamp so that "wait practically forever" cannot overflow the deadline.
    const auto room = Clock::time_point::max() - now;
    const auto deadline = timeout >= room ? Clock::time_point::max() : now + timeout;
    std::unique_lock hold(lock_);
    // The predicate is tested before sleeping and again at the deadline, so a stored permit is
    // taken even with a zero timeout.
    if (!changed_.wait_until(hold, deadline, [this] { return permit_; })) return false;
    permit_ = false;
    return true;
}

}  // namespace corvane
