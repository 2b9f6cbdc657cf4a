// The body of the "quillnest" scheme handler, independent of the transport that delivers it (the
// WebKit scheme in the desktop program, loopback HTTP in the test harness).
#pragma once

#include <functional>

#include "api/http.h"
#include "core/app_state.h"

namespace corvane {

// Answers exactly once through `respond`: OPTIONS at once with 204 and the common headers; 503
// "正在启动，请稍候" (code "starting", "x-corvane-starting: 1") while `state` is null because
// start-up has not registered it yet; 404 "接口不存在" outside "/api/"; otherwise the router's
// reply from the blocking pool with "x-corvane-owner" and, when timing is on, "x-corvane-took".
// Never blocks the calling thread; `respond` runs on a worker thread for routed requests.
void handle_scheme_request(const AppState* state, const RawHttpRequest& request,
                           std::function<void(HttpResponse)> respond);

}  // namespace corvane
