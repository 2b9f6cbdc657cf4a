// Opt-in stage timing for slow requests. With the environment variable CORVANE_TIMING present
// (any value), a handler's `TimingSpan` collects how long each of its stages and timed sub-steps
// took and, when the span ends, writes one line through `log_line`:
//   "[TIMING] <label> <total> ms：<entry> · <entry> · …"
// where a stage entry is "<stage> <ms>" or "<stage> <ms>（<detail> / <detail>）" and a detail is
// "<sub-step> <ms>". Milliseconds are whole, truncated, from the steady clock.
// With the switch off a span costs one clock reading at creation and nothing else.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

// Whether CORVANE_TIMING is present. The environment is read once per process, at the first call
// from any thread; later changes to the variable have no effect. Lock-free afterwards.
bool timing_enabled();

// Test-only: overrides the switch for spans created afterwards (nullopt: back to the
// environment). Needed because the environment is read only once per process.
void force_timing_for_tests(std::optional<bool> on);

// One per handled operation, created at the handler's very beginning and ended (destroyed) on
// every way out, early error returns included. May be lent to threads the handler runs in
// parallel: `record_stage_timing` and `timed_step` are safe to call concurrently; the destructor
// must run after every other user is done.
class TimingSpan {
public:
    // `label` must outlive the span (in practice a string literal naming the operation).
    explicit TimingSpan(std::string_view label);
    ~TimingSpan();

    TimingSpan(const TimingSpan&) = delete;
    TimingSpan& operator=(const TimingSpan&) = delete;

    // The switch as it was when the span was created; fixed for the span's life.
    bool enabled() const { return enabled_; }

private:
    using Clock = std::chrono::steady_clock;

    friend void record_stage_timing(TimingSpan& span, std::string_view stage);
    void add_detail(std::string_view name, Clock::time_point began) noexcept;

    template <class F>
    friend decltype(auto) timed_step(TimingSpan& span, std::string_view name, F&& call);

    std::string_view label_;
    bool enabled_;
    std::mutex lock_;  // guards stages_, details_ and mark_
    std::vector<std::string> stages_;
    std::vector<std::string> details_;  // sub-steps finished since the last stage mark
    Clock::time_point mark_;
    Clock::time_point start_;
};

// Closes the current stage: appends "<stage> <ms since the last mark>", with the sub-steps timed
// since then inside "（…）" joined by " / ", and moves the mark to now. Nothing when off.
void record_stage_timing(TimingSpan& span, std::string_view stage);

// Makes `call` and returns its result unchanged (references stay references). When the span is
// on, also appends the detail "<name> <ms the call took>" once the call has returned normally;
// the span's lock is not held while the call runs.
template <class F>
decltype(auto) timed_step(TimingSpan& span, std::string_view name, F&& call) {
    if (!span.enabled()) return std::invoke(std::forward<F>(call));
    // Appends after the result has been built, for void, value and reference results alike.
    struct AppendOnReturn {
        TimingSpan& span;
        std::string_view name;
        TimingSpan::Clock::time_point began;
        int unwinding = std::uncaught_exceptions();
        ~AppendOnReturn() {
            if (std::uncaught_exceptions() == unwinding) span.add_detail(name, began);
        }
    } append{span, name, TimingSpan::Clock::now()};
    return std::invoke(std::forward<F>(call));
}

}  // namespace corvane
