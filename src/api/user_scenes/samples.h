// The candidate sample mails of the scene editor (GET user-scenes/samples): the newest mails of
// the space, a search over them, or the newest mails of one label, with the mails already picked
// and the works backfill window, so that the page can warn about samples too old to become works.
// Mail under a label hidden from the caller is never listed. Read-only. Blocking: call on the
// blocking pool.
#pragma once

#include <nlohmann/json.hpp>
#include <span>

#include "api/http.h"
#include "core/app_state.h"
#include "base/time_text.h"

namespace corvane {

// One {"id", "subject", "senderName", "senderAddress", "receivedAt", "old"} per row, in order:
// values copied (null when missing); old when received_at is not a readable RFC 3339 text or lies
// before `cutoff`.
nlohmann::ordered_json sample_mail_items(std::span<const nlohmann::json> rows, SysTime cutoff);

// 200 {"days", "items", "picked"}.
ApiReply list_scene_samples(const AppState& state, const ApiRequest& request, SysTime (*now)());

}  // namespace corvane
