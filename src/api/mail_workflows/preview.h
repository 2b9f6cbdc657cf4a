// POST mail-workflows/preview: a workflow draft, checked as a new workflow's body would be, tried
// on the team's recent mail. The answer is the material the page compares (the draft as it would
// be stored, the team's workflows, the recent mails with the AI's judgement, the catalogue with
// parents); nothing is written. Blocking: call from the blocking pool.
#pragma once

#include <nlohmann/json.hpp>

#include "api/http.h"
#include "api/mail_workflows/validation.h"
#include "base/time_text.h"

namespace corvane {

struct AppState;

// The draft as stored: id (the body's workflowId when a UUID, else "draft"), name, enabled (true
// when absent), priority (10 when absent or null), labelKeys, assigneeProfileId (null when
// absent), notifyVia ("auto" when absent).
nlohmann::json preview_draft_item(const nlohmann::json& body, const MailWorkflowInput& input);

ApiReply preview_mail_workflow(const AppState& state, const ApiRequest& request, SysTime (*now)());

}  // namespace corvane
