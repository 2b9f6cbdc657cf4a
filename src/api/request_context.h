// Building the request context (gateway/request_context.h) from the application state. It is
// built fresh for every request and dropped when the handler returns, so a space switch or a
// sign-out made by one request is seen by the next without any cache to invalidate.
#pragma once

#include "api/api_result.h"
#include "app/app_state.h"
#include "gateway/request_context.h"

namespace corvane {

// Builds the context: 503 "没有配置网关：…" without a configured gateway; the session's failures
// unchanged (401 "请先登录" with code "login_required", or 502 "连不上 corvane 服务，请检查网络后重试"
// after logging "[SESSION] …"); the active space's failures unchanged (403 "这个账号还没有能进的空间：…"
// when the account has no space at all). May refresh the session's tokens and fetch and cache the
// shell data; changes nothing else. Blocking: call it on the blocking pool.
ApiResult<RequestContext> gateway_request_context(const AppState& state);

}  // namespace corvane
