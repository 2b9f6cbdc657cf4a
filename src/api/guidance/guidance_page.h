// A team's guidance versions on the gateway (`ai_guidance_versions`): the administrator gate, the
// draft made sure of, a version loaded by status, and new content saved into the draft under an
// optimistic check on its revision, so of two saves from one read only the first lands.
//
// Blocking (gateway calls): run on the blocking pool. No state and no locks of our own; the
// gateway arbitrates concurrent writes.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "base/api_result.h"
#include "api/guidance/guidance.h"
#include "core/app_state.h"
#include "gateway/request_context.h"

namespace corvane {

// The full column list every read of a version selects.
inline constexpr std::string_view kGuidanceVersionColumns =
    "id,organization_id,team_id,version_no,status,content,revision,tested_at,tested_revision,"
    "test_summary,looser_seen_revision,source_version_id,notes,created_by,created_at,updated_at,"
    "published_by,published_at,retired_at";

// The request context when the user is an administrator of the active team: the context's own
// failures unchanged; any team role but "team_admin" gets 403 "只有管理员可以修改 AI 智能优化"
// before any gateway request of the caller's.
ApiResult<RequestContext> require_guidance_admin(const AppState& state);

// Makes sure the team has a draft (procedure `ensure_ai_guidance_draft`); its answer is not read.
ApiResult<void> ensure_guidance_draft(const RequestContext& context);

// The team's first row with `status` ("draft" or "active"), none when there is none.
ApiResult<std::optional<nlohmann::json>> load_guidance_version(const RequestContext& context,
                                                               std::string_view status);

// The filter of every write to the draft: organization, team, the row's id, status "draft" and the
// revision that was read.
GatewayQuery guidance_draft_filter(const RequestContext& context, const nlohmann::json& row);

// Writes `content` into the draft `row` as it was loaded. The new draft row, or none when the
// draft changed, was published or replaced since it was read (nothing is written then).
ApiResult<std::optional<nlohmann::json>> save_guidance_draft_content(const RequestContext& context,
                                                                     const nlohmann::json& row,
                                                                     const GuidanceContent& content);

// The row's `revision` when it is an integer in the signed 64-bit range, else 0.
std::int64_t guidance_version_revision(const nlohmann::json& row);

}  // namespace corvane
