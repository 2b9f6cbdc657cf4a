// The label-AI requests of the label pages: the frame they share (the administrator and app-switch
// gates, the one workflow call, the prompt forms of a label and of a mail, the narrowing of label
// keys taken from AI answers, the lenient body reader), the classification test of a typed mail,
// and the relabelling of a team's analysed and untagged mail through the ORL classifier, and the
// catalogue adjustment chat with the route that publishes its plan.
//
// The small tools (prompt forms, narrowing, cutting, the body reader) are pure and safe from any
// thread. The gates, the workflow call, the relabel engine and the routes block on gateway
// requests: call them on the blocking pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/api_result.h"
#include "api/http.h"
#include "api/labels/catalogue.h"
#include "core/app_state.h"
#include "gateway/ai_workflow.h"
#include "gateway/query.h"
#include "gateway/request_context.h"

namespace corvane {

// --- The frame ---

inline constexpr const char* kLabelAiRoleRefusal = "只读成员不能执行这项 AI 分类操作";
inline constexpr const char* kSmartInboxOffRefusal =
    "「智能分类」还没启用。请账户管理员在「应用中心」启用后再使用。";

// A JSON array of `label_to_prompt_json` entries, one per label, in the order given.
nlohmann::json labels_to_prompt_json(const std::vector<EmailLabel>& labels);

// The keys in order, without each key that another listed key names a child of (so of a parent
// and its child only the child stays). Keys that name no label are kept; a label's own key never
// counts against itself.
std::vector<std::string> drop_parent_label_keys(const std::vector<std::string>& keys,
                                                const std::vector<EmailLabel>& catalogue);

// `drop_parent_label_keys`, then `enforce_label_overlap`: the first remaining key of a label that
// does not allow overlap stands alone.
std::vector<std::string> narrow_label_keys(const std::vector<std::string>& keys,
                                           const std::vector<EmailLabel>& catalogue);

// {"ai_summary","body_preview","id","sender_address","sender_name","subject"}: the row's values of
// those keys as they stand (null when missing), except "subject", which is "" unless a text.
nlohmann::json label_ai_mail_context(const nlohmann::json& row);

// The text trimmed of Unicode white space, then its first `count` characters. Invalid UTF-8 is
// read as U+FFFD first.
std::string trim_cut_chars(std::string_view text, std::size_t count);

// A label-AI request body read leniently: no body or one that is not JSON reads as null, and a
// member of another JSON type than asked reads as absent. Members are read from an object only.
struct LabelAiBody {
    nlohmann::json value;  // null, or what the body held

    const std::string* text(std::string_view key) const;
    const nlohmann::json* list(std::string_view key) const;
    // A finite number (integer or fraction); texts holding digits are not numbers.
    std::optional<double> number(std::string_view key) const;
};
LabelAiBody read_label_ai_body(std::string_view body);

// The signed-in user's request context when the role is exactly "team_admin"; the context's own
// failures unchanged; every other role 403 `kLabelAiRoleRefusal` (no code).
ApiResult<RequestContext> require_label_ai_role(const AppState& state);

// Success while the organization's "smart-inbox" app is on; its lookup failure unchanged; off:
// 403 `kSmartInboxOffRefusal` (no code).
ApiResult<> require_smart_inbox(const RequestContext& context);

// One label-AI workflow for the context's profile, billed to its team, with no request id of its
// own. Without a gateway client: 503 AI_SERVICE_UNAVAILABLE at once. Otherwise what
// `run_ai_workflow` gives: the "data" value or its mapped error.
ApiResult<nlohmann::json> run_label_ai_workflow(const GatewayAccess& access,
                                                const RequestContext& context,
                                                const AiWorkflowSpec& spec, std::string_view mode,
                                                std::string_view resource_type,
                                                std::string_view resource_id,
                                                nlohmann::json input);

// --- Classification test ---

// POST email-labels/test: {"labels": [{"key","name","reason"}], "note"} for a typed subject and
// body; 400 "请填写邮件正文" for a blank body, before any gate. Writes nothing.
ApiReply test_label_classification(const AppState& state, const ApiRequest& request);

// --- Relabelling ---

inline constexpr std::size_t kRelabelPageSize = 15;
inline constexpr std::uint64_t kRelabelMaxMails = 300;
inline constexpr std::size_t kRelabelWorkers = 4;
inline constexpr std::size_t kRelabelStatusMaxIds = 200;

struct RelabelOutcome {
    std::uint64_t updated = 0;    // mails whose write matched a row
    std::uint64_t unmatched = 0;  // eligible mails the classifier gave no label
    nlohmann::json counts = nlohmann::json::object();  // label key -> updated mails with it
};

// Classifies every row nobody labelled by hand (`labels_edited_at` missing or null) with the ORL
// classifier over the team's enabled labels, on up to four threads taking indexes from one
// counter, then writes the keys into `ai_labels` on this thread in row order, each write matching
// only a row still not edited by hand (and, with `only_untagged`, still without labels). The
// catalogue read's error before anything is classified; a failed write ends the call with the
// mapped error and keeps the writes before it. A classifier failure counts as unmatched.
ApiResult<RelabelOutcome> relabel_email_batch(const AppState& state, const RequestContext& context,
                                              const std::vector<const nlohmann::json*>& rows,
                                              bool only_untagged);

// POST onboarding/labels/relabel: one page of at most 15 of the team's analysed mails from
// `offset` within the newest 300; {"total","processed","updated","counts"}.
ApiReply relabel_onboarding_emails(const AppState& state, const ApiRequest& request);

// The team's live mail without labels and not labelled by hand; with a cursor, after it by id.
GatewayQuery untagged_mail_query(const RequestContext& context,
                                 const std::optional<std::string>& cursor);

// One page of untagged mail ids: analysed mail relabelled (untagged-only), mail whose analysis
// never succeeded handed back to screening, mail being analysed reported;
// {"analyzing","counts","processed","queued","skipped","unmatched","updated","waitIds"}.
ApiResult<nlohmann::json> relabel_untagged_page(const AppState& state,
                                                const RequestContext& context,
                                                const std::vector<std::string>& ids);

// POST onboarding/labels/relabel-untagged: the next page after `cursor`, of all untagged mail or,
// with `inbox`, of one inbox view; the page result with "nextCursor" and "done".
ApiReply start_relabel_untagged(const AppState& state, const ApiRequest& request);

// POST onboarding/labels/relabel-untagged/status: how the mails of `ids` stand:
// {"pendingIds","labeled","unmatched","failed"}.
ApiReply get_relabel_untagged_status(const AppState& state, const ApiRequest& request);

// --- Onboarding labels data ---

inline constexpr std::size_t kOnboardingSampleRows = 60;
inline constexpr std::size_t kOnboardingSubjectChars = 120;

// The subject when a text, white-space runs one blank, ends trimmed, first 120 characters.
std::string onboarding_sample_subject(const nlohmann::json& row);

// {"key","name","color"} of the label, texts whole.
nlohmann::json onboarding_label_item(const EmailLabel& label);

// GET onboarding/labels: {"synced","sample","sampleSubjects","relabelTotal","untaggedTotal",
// "untaggedAnalyzeTotal","sortingEnabled","labels"} for a team administrator; the four counts run
// at once. A switched-off app is reported, not refused. Mail carrying a label hidden from the
// caller gives no sample subject.
ApiReply get_onboarding_labels(const AppState& state);

// --- Catalogue suggestions ---

// POST onboarding/labels/suggest: the AI's proposed catalogue from the team's 60 newest mails the
// caller may see and the optional `requirements`: {"total","sample","suggestions"}. Writes nothing.
ApiReply suggest_onboarding_labels(const AppState& state, const ApiRequest& request);

// --- Catalogue adjustment ---

// The team's live mail: the context's organization and team, not deleted.
GatewayQuery team_mail_filter(const RequestContext& context);

// POST email-labels/adjust: one turn of the chat that restructures the team's catalogue (or, with
// `suggestions`, the onboarding wizard's draft labels): {"reply","replies","ready","operations"},
// the operations cleaned against that catalogue. Writes only the audit entry of a team plan.
ApiReply chat_label_catalog_adjust(const AppState& state, const ApiRequest& request);

// POST email-labels/adjust/apply: checks the page's plan whole against the live catalogue and the
// baseline the page showed, applies it (and the current mail's labels) in one gateway procedure
// and queues the affected mail for reclassification: {"success","applied","createdKeys",
// "labels","emailChanged","evidenceCount"}.
ApiReply apply_label_catalog_adjustment(const AppState& state, const ApiRequest& request);

}  // namespace corvane
