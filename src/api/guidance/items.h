// Editing the team's guidance one item at a time (POST ai-guidance/items): add, change or delete
// a draft item, publish one tried draft item, change a published item (republished in place) and
// disable one (back among the draft-only items). After every publishing action the draft holds the
// published items in their order followed by the draft-only items.
//
// Blocking (gateway calls): run on the blocking pool.
#pragma once

#include <functional>

#include "api/http.h"
#include "core/app_state.h"
#include "base/time_text.h"

namespace corvane {

ApiReply change_guidance_items(const AppState& state, const ApiRequest& request,
                               const std::function<SysTime()>& now);

}  // namespace corvane
