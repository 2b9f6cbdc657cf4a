// GET open/work/{id}: a link to a work carries only its id; this finds the work's team and, when
// that is not the current space, enters that space so the work shows in its own space.
// Blocking (gateway reads, space switch): call from the blocking pool.
#pragma once

#include <string_view>

#include "base/api_result.h"
#include "api/http.h"
#include "core/app_state.h"

namespace corvane {

// 200 {"workId": id as written, "switched": bool}; {"workId": null, "switched": false} for an id
// that is no hyphenated UUID (without a gateway), a work the gateway does not show, a work
// without a team or a space the user may not enter. Read and other switch failures are the reply.
ApiReply open_work(const AppState& state, std::string_view id);

}  // namespace corvane
