/*
 * Measures how long the stages and sub-steps of an operation take and writes them as one log line
 * when the span is destroyed. Finished sub-steps wait in a pending list; closing a stage folds
 * that list into the stage's entry and restarts the stage clock, while the total runs from the
 * span's creation. The on/off switch is a forced value if one is set, else the environment, and a
 * span copies it once at construction.
 */
#include "base/timing.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdlib>

#include "base/logging.h"

namespace corvane {
namespace {

// -1: follow the environment; 0 or 1: forced by a test.
std::atomic<int> g_forced{-1};

std::int64_t whole_millis(std::chrono::steady_clock::duration elapsed) {
    // Truncates, so entries need not add up to the total: two stages of 1.6 ms each show as 1 and
    // 1 beside a total of 3.
    return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) text += separator;
        text += parts[i];
    }
    return text;
}

}  // namespace

bool timing_enabled() {
    const int forced = g_forced.load(std::memory_order_relaxed);
    if (forced >= 0) return forced == 1;
    // A function-local static is initialised exactly once even under concurrent first calls.
    static const bool from_environment = std::getenv("CORVANE_TIMING") != nullptr;
    return from_environment;
}

void force_timing_for_tests(std::optional<bool> on) {
    g_forced.store(on.has_value() ? int(*on) : -1, std::memory_order_relaxed);
}

TimingSpan::TimingSpan(std::string_view label)
    : label_(label), enabled_(timing_enabled()), mark_(Clock::now()), start_(mark_) {}

TimingSpan::~TimingSpan() {
    if (!enabled_) return;
    try {
        // Sub-steps timed after the last stage mark become entries of their own.
        for (std::string& detail : details_) stages_.push_back(std::move(detail));
        const std::int64_t total = whole_millis(Clock::now() - start_);
        log_line(fmt::format("[TIMING] {} {} ms：{}", label_, total, join(stages_, " · ")));
    } catch (...) {
        // A diagnostic line is never worth failing the handler it measures.
    }
}

void TimingSpan::add_detail(std::string_view name, Clock::time_point began) noexcept {
    try {
        // The duration is taken and formatted before locking, so waiting for another thread's
        // append is not counted as part of the sub-step.
        std::string entry = fmt::format("{} {}", name, whole_millis(Clock::now() - began));
        std::lock_guard hold(lock_);
        details_.push_back(std::move(entry));
    } catch (...) {
    }
}

void record_stage_timing(TimingSpan& span, std::string_view stage) {
    if (!span.enabled_) return;
    std::lock_guard hold(span.lock_);
    // Read under the lock, so when threads close stages concurrently the mark cannot move
    // backwards and no stage gets a negative time.
    const auto now = TimingSpan::Clock::now();
    const std::int64_t ms = whole_millis(now - span.mark_);
    span.mark_ = now;
    std::vector<std::string> details = std::move(span.details_);
    // A moved-from vector is only guaranteed to be valid, not empty; clearing it keeps these
    // details out of the next stage.
    span.details_.clear();
    if (details.empty()) {
        span.stages_.push_back(fmt::format("{} {}", stage, ms));
    } else {
        span.stages_.push_back(fmt::format("{} {}（{}）", stage, ms, join(details, " / ")));
    }
}

}  // namespace corvane
