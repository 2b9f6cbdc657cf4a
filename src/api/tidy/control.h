// The tidy page's control requests: start a job, read the current one, pause, resume and cancel
// it; and the finishing of a job the round has brought to its end. Every request passes the tidy
// gate; a team runs at most one job at a time.
//
// Blocking (local database, gateway, IMAP for the start's remote count); the blocking pool.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "api/http.h"
#include "api/tidy/estimate.h"
#include "api/tidy/job_store.h"
#include "core/app_state.h"
#include "gateway/request_context.h"

namespace corvane {

// The remote mails that will go to AI: missing plus timed-out mailboxes, when "analyze" or
// "group" is among the steps; else 0.
std::uint64_t tidy_ai_mail_count(std::span<const std::string> steps, const RemoteCount& remote);

// Ends a job whose runner found nothing left: phase "done", saved, state done, the audit row
// "mail_tidy.finish" and the log line.
void finish_tidy_job(const AppState& state, const RequestContext& context, TidyJob job);

ApiReply start_mail_tidy(const AppState& state, const ApiRequest& request);
ApiReply get_current_mail_tidy(const AppState& state);
ApiReply pause_mail_tidy(const AppState& state);
ApiReply resume_mail_tidy(const AppState& state);
ApiReply cancel_mail_tidy(const AppState& state);

}  // namespace corvane
