// Runs local API requests on the blocking worker pool, never on the window thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api/http.h"
#include "core/app_state.h"

namespace corvane {

struct DispatchResult {
    ApiReply reply;
    // The page-cache owner after the request ("x-corvane-owner"); none when nobody is signed in.
    std::optional<std::string> owner_key;
    // Milliseconds the handler took ("x-corvane-took" when timing is on).
    std::uint64_t took_ms = 0;
};

// What runs on the worker: the router, the slow-request line when timing is on, then the owner
// key (computed after the handler, so a sign-in or space switch reports the new owner). Never
// fails itself: a handler's failure is already an `ApiError` inside the reply.
DispatchResult dispatch_task_body(const AppState& state, const ApiRequest& request);

// Queues the request on the state's blocking pool and calls `done` on the worker thread with the
// result. When the handler ends abnormally (an escaping exception or panic), `done` gets status
// 500 "处理请求时出错：{}" with the failure's text and no owner key.
void dispatch_on_blocking_pool(const AppState& state, ApiRequest request,
                               std::function<void(DispatchResult)> done);

// The same for any body: runs `body` on `pool` and answers an escaping exception as above.
void run_on_blocking_pool(WorkerPool& pool, std::function<DispatchResult()> body,
                          std::function<void(DispatchResult)> done);

// "[SLOW] 接口 GET /api/a/b 812 ms" when `millis` is 800 or more, else none.
std::optional<std::string> slow_request_line(std::string_view method,
                                             const std::vector<std::string>& segments,
                                             std::uint64_t millis);

}  // namespace corvane
