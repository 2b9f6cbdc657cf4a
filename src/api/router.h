// Matches a local API request to its handler.
#pragma once

#include "api/http.h"
#include "core/app_state.h"

namespace corvane {

// The handler's reply; a request that matches no route answers 501 "桌面版暂不支持这个功能".
ApiReply api_dispatch(const AppState& state, const ApiRequest& request);

}  // namespace corvane
