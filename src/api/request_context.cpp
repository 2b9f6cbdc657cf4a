#include "api/request_context.h"

namespace corvane {

namespace {

constexpr const char* kNoGateway =
    "没有配置网关：开发时在项目根目录 .env.local 写 CORVANE_GATEWAY_URL、CORVANE_GATEWAY_PROJECT";

}  // namespace

ApiResult<RequestContext> gateway_request_context(const AppState&) {
    // The state carries no gateway client yet, so every gateway-backed request is refused as
    // unconfigured.
    return refuse(api_error_with_status(503, kNoGateway));
}

}  // namespace corvane
