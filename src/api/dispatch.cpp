#include "api/dispatch.h"

#include <chrono>

#include <fmt/format.h>

#include "api/router.h"
#include "base/logging.h"
#include "api/page_owner.h"
#include "runtime/panic_report.h"
#include "base/timing.h"
#include "base/unicode.h"

namespace corvane {

namespace {

constexpr std::uint64_t kSlowRequestMillis = 800;

std::uint64_t millis_since(std::chrono::steady_clock::time_point start) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace

std::optional<std::string> slow_request_line(std::string_view method,
                                             const std::vector<std::string>& segments,
                                             std::uint64_t millis) {
    if (millis < kSlowRequestMillis) return std::nullopt;
    std::string upper(method);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return fmt::format("[SLOW] 接口 {} /api/{} {} ms", upper, fmt::join(segments, "/"), millis);
}

DispatchResult dispatch_task_body(const AppState& state, const ApiRequest& request) {
    const auto start = std::chrono::steady_clock::now();
    ApiReply reply = api_dispatch(state, request);
    const std::uint64_t took = millis_since(start);
    if (timing_enabled()) {
        if (auto line = slow_request_line(request.method, request.segments, took)) log_line(*line);
    }
    return DispatchResult{std::move(reply), page_cache_owner_key(state), took};
}

void run_on_blocking_pool(WorkerPool& pool, std::function<DispatchResult()> body,
                          std::function<void(DispatchResult)> done) {
    pool.submit([body = std::move(body), done = std::move(done)]() mutable {
        std::optional<DispatchResult> result;
        if (auto panic = run_catching([&] { result = body(); })) {
            result = DispatchResult{
                api_error_with_status(500, fmt::format("处理请求时出错：{}", panic->message)),
                std::nullopt, 0};
        }
        // The body may hold the last copy of the state that owns this very pool once the caller
        // has its answer; drop it first, so the pool is never destroyed on its own worker.
        body = nullptr;
        done(std::move(*result));
    });
}

void dispatch_on_blocking_pool(const AppState& state, ApiRequest request,
                               std::function<void(DispatchResult)> done) {
    run_on_blocking_pool(
        *state.blocking_pool,
        [state, request = std::move(request)]() { return dispatch_task_body(state, request); },
        std::move(done));
}

}  // namespace corvane
