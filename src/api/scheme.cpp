/*
 * Sorts a request into preflight, still starting, unroutable or dispatched. The first three are
 * answered on the calling thread before the function returns. The last moves the callback into the
 * pool's completion, where the owner and timing headers are added.
 */
#include "api/scheme.h"

#include <chrono>

#include "api/dispatch.h"
#include "base/timing.h"

namespace corvane {

void handle_scheme_request(const AppState* state, const RawHttpRequest& request,
                           std::function<void(HttpResponse)> respond) {
    // Comes before the null test so that preflights succeed even during start-up.
    if (request.method == "OPTIONS") {
        respond(add_api_response_headers(204));
        return;
    }
    if (state == nullptr) {
        ApiError starting = api_error_with_status(503, "正在启动，请稍候");
        starting.code = "starting";
        respond(build_response(ApiReply::error(std::move(starting))));
        return;
    }
    std::optional<ApiRequest> api_request = parse_scheme_request(request);
    if (!api_request) {
        respond(build_response(ApiReply::error(api_error_with_status(404, "接口不存在"))));
        return;
    }
    // Taken before dispatch, so the reported time includes waiting for a pool thread; the steady
    // clock ignores changes to the system time.
    const auto start = std::chrono::steady_clock::now();
    dispatch_on_blocking_pool(
        *state, std::move(*api_request),
        [start, respond = std::move(respond)](DispatchResult result) {
            HttpResponse response = build_response(std::move(result.reply));
            set_owner_header(response, result.owner_key);
            if (timing_enabled()) {
                const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start);
                set_took_header(response, static_cast<std::uint64_t>(took.count()));
            }
            respond(std::move(response));
        });
}

}  // namespace corvane
