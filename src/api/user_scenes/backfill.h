// Turning the mail a scene recognises into works once the scene is switched on in a space: the
// claim jobs of the sample mails the user picked (whatever their age), tagged with the backfill
// run of the mail's team, and the numbers the enable reply shows (recent matching mail, picked
// samples older than the window, and how many of these the user has already handled). The works
// engine walks the recent mail itself (the app backfill's seed job); this file only queues and
// counts. Blocking: call on the blocking pool.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/api_result.h"
#include "base/time_text.h"
#include "gateway/request_context.h"

namespace corvane {

// (team id, run id): one backfill run of one team.
using SceneRunPairs = std::vector<std::pair<std::string, std::string>>;

struct SceneBackfillStats {
    std::int64_t days = 0;
    std::int64_t matched = 0;  // recent mails of the space the scene recognises
    std::int64_t older = 0;    // picked samples received before the window
    std::int64_t decided = 0;  // handled mails among both
};
nlohmann::ordered_json scene_backfill_stats_json(const SceneBackfillStats& stats);

// Rows whose sender_address ("" when not text) the definition's domains claim, in order.
std::vector<nlohmann::json> keep_rows_from_scene_senders(std::vector<nlohmann::json> rows,
                                                         const nlohmann::json& definition);
// Rows received before `cutoff`, and rows whose received_at is not a readable RFC 3339 text, in
// order.
std::vector<nlohmann::json> keep_rows_received_before(std::vector<nlohmann::json> rows, SysTime cutoff);

// The live mails of the organisation (of `team_id` when given) that the definition's
// sampleEmailIds name and whose sender the definition still claims. No text id: no request.
ApiResult<std::vector<nlohmann::json>> load_definition_sample_mails(
    const RequestContext& context, const nlohmann::json& definition,
    const std::optional<std::string>& team_id);

// One "work_claim" job per processed sample mail of the scene named by `app_id` ("us:" and its
// id), only for a scene of the current space and only for mails of the space's teams (the teams
// of `pairs` and the context's team). Another app id, a missing or foreign scene: nothing, success.
// The first failed enqueue is returned; the jobs queued before it stay queued.
ApiResult<void> enqueue_scene_backfill_jobs(const RequestContext& context, std::string_view app_id,
                                            const SceneRunPairs& pairs, SysTime now);

// Adds the rows the definition's domains claim to `matched`, and the handled ones among them to
// `decided`. Pure.
void count_recent_scene_mail(std::span<const nlohmann::json> rows, const nlohmann::json& definition,
                             SceneBackfillStats& stats);

// Counts over the newest 5,000 mails of the space received within `days` before `now` and over
// the definition's samples of the space's team.
ApiResult<SceneBackfillStats> scene_backfill_stats(const RequestContext& context,
                                                   const nlohmann::json& definition,
                                                   std::int64_t days, SysTime now);

// After an existing scene's definition was saved: its samples are claimed again when the scene is
// switched on in the current space. Never fails; failures are logged.
void queue_claims_after_save(const RequestContext& context, std::string_view scene_id, SysTime now);

}  // namespace corvane
