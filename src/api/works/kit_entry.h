// The six places the back end calls the works kit. Each builds the call's `KitHostContext` from
// copies of the application state and the request context, puts the arguments in the export's
// order and runs `kit_call_js`; the answer is the export's result or the call's error text, never
// retried. teamId is the context's team in a team space and null in the personal space; times are
// milliseconds since the epoch; languages "zh" or "en".
//
// Synchronous on the caller's thread (a local API request or the processing round); calls on
// several threads run side by side, each with its own engine. `script` is the kit bundle; tests
// pass small bundles of their own.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "api/works/kit_host.h"

namespace corvane {

// workTitle(work, lang): the work's display title (a text, or null).
KitResult kit_work_title(const AppState& state, const RequestContext& context,
                         const nlohmann::json& work, std::string_view lang,
                         std::string_view script = kit_script());

// followEmail(input): `input` is handed over as it is.
KitResult kit_follow_email(const AppState& state, const RequestContext& context,
                           nlohmann::json input, std::string_view script = kit_script());

// userSceneSummaries(organizationId, works, lang, now, timeZone, teamId): [{appId, appName, text}].
KitResult kit_user_scene_summaries(const AppState& state, const RequestContext& context,
                                   const nlohmann::json& works, std::string_view lang,
                                   std::int64_t now, std::string_view time_zone,
                                   std::string_view script = kit_script());

// presentUserSceneWorks(organizationId, works, lang, now, teamId): one entry per work, null or
// {title, nextStep, doneLabel, facts, highlight}.
KitResult kit_present_user_scene_works(const AppState& state, const RequestContext& context,
                                       const nlohmann::json& works, std::string_view lang,
                                       std::int64_t now, std::string_view script = kit_script());

// userSceneReminderDays(organizationId, appId, teamId): of an array result the entries that are
// whole numbers within the signed 64-bit range, in order (fractions, texts, nulls, objects
// dropped); any other result is the empty list.
tl::expected<std::vector<std::int64_t>, std::string> kit_user_scene_reminder_days(
    const AppState& state, const RequestContext& context, std::string_view app_id,
    std::string_view script = kit_script());

// runClaimedJob(job, workerId): the job's outcome.
KitResult kit_run_claimed_job(const AppState& state, const RequestContext& context,
                              const nlohmann::json& job, std::string_view worker_id,
                              std::string_view script = kit_script());

}  // namespace corvane
