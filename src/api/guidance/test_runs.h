// Guidance test runs: a team administrator tries the guidance in force and a candidate (the
// active guidance plus one draft item, or the whole draft) on up to five real mails, one mail per
// request. The run's state lives on the gateway in the draft row of `ai_guidance_versions`; a
// test writes nothing to the mails.
//
// Blocking (gateway, mailbox and AI calls): run on the blocking pool. No state or locks of our
// own: every write is conditional on the draft's id, status and revision, so the gateway decides
// between two administrators.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>

#include "api/http.h"
#include "core/app_state.h"
#include "base/time_text.h"

namespace corvane {

// Mails one run holds at most.
inline constexpr std::size_t kGuidanceTestMails = 5;

// The run state over `results` (stored results, a JSON array): the counts over all of them, the
// first five kept, `testedRevision` = `revision`, `testedAt` = `now` (UTC, milliseconds). Neither
// `looserCarried` nor `runId` is set here.
nlohmann::ordered_json summarize_test_run(const nlohmann::json& results, std::int64_t revision,
                                          SysTime now);

// GET ai-guidance/test: {"emails": up to 20 recent mails the caller may see and whose content can
// still be had, "limit": 5}; "q" searches the subjects.
ApiReply list_guidance_test_emails(const AppState& state, const ApiRequest& request);

// POST ai-guidance/test: one step of a run (body `emailId`, optional `itemKey` and `runId`).
ApiReply run_guidance_test(const AppState& state, const ApiRequest& request,
                           const std::function<SysTime()>& now);

}  // namespace corvane
