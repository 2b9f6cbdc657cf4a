/*
 * Screens a single mail from its gateway row to the written result, taking the cheapest route that
 * applies. screen_one_mail reads the row, then closes a platform notice, reuses the result of
 * another copy of the letter, or loads source and guidance and calls screen_with_ai. The last two
 * routes both end in decide_screening and write_screening_result, so rules and edited labels count
 * either way. The context is only read, while the input and guidance loaded at the start also
 * serve a second AI pass when attachments finished meanwhile.
 */
#include "api/screening/one_mail.h"

#include <fmt/format.h>

#include "api/attachments/attachment_rescreen.h"
#include "api/attachments/attachments.h"
#include "api/emails/source.h"
#include "base/api_error.h"
#include "api/labels/ai_labels.h"
#include "api/label_ai/orl.h"
#include "api/label_ai/orl_reclassify.h"
#include "api/screening/decision.h"
#include "api/screening/request.h"
#include "api/screening/write_back.h"
#include "base/json_fields.h"
#include "base/logging.h"
#include "base/unicode.h"

namespace corvane {

namespace {

// Has to hold each column that find_screened_sibling compares and reuse_sibling_result copies; a
// field added to the copied answer needs its column here as well.
constexpr const char* kSiblingColumns =
    "id,mail_id,subject,sender_address,ai_labels,importance,importance_score,ai_summary,"
    "ai_reason,action_type,ai_enforcement,ai_enforce_deadline,ai_work,ai_guidance_version_id";

std::optional<std::string> one_mail_text_member(const nlohmann::json& row, const char* key) {
    return json_text(json_member(row, key));
}

// Closes a platform notice without asking the AI: the result fields always, the handling state
// only while the mail still waits in triage. No handling event: nobody acted on the mail.
ApiResult<> close_platform_notice(const ScreeningContext& context, const std::string& mail_id,
                                  const ScreeningClock& now) {
    // Setting "platform_notification" makes the mark last: screen_one_mail checks it before the
    // sender, so a later screening closes the mail again even if the platform's address setting
    // has changed.
    const nlohmann::json result{{"platform_notification", true},
                                {"action_type", "noise"},
                                {"importance", "low"},
                                {"ai_reason", kPlatformNoticeReason},
                                {"ai_processed_at", format_rfc3339_millis(now())},
                                {"ai_error", nullptr},
                                {"processing_status", "completed"}};
    // A copy, because the plain result is still needed for the second update, which must not carry
    // the state fields.
    nlohmann::json closing = result;
    closing["handling_state"] = "no_action";
    closing["state_actor_type"] = "system";
    closing["state_changed_by"] = nullptr;
    closing["state_reason"] = kPlatformNoticeStateReason;

    GatewayQuery triaging;
    // The state is tested in the update's own filter rather than by a read beforehand, so a mail
    // that someone moves out of triage in the meantime keeps the state they gave it.
    triaging.query_filter("id", "eq", mail_id).query_filter("handling_state", "eq", "triaging");
    auto closed = update_or_reply(*context.request, "email_messages", triaging, closing);
    if (!closed) return refuse(std::move(closed.error()));
    // A returned row means the mail was in triage and is now fully closed. An empty answer means
    // the filter matched nothing, and the second update writes the result fields alone.
    if (!closed->empty()) return {};
    GatewayQuery plain;
    plain.query_filter("id", "eq", mail_id);
    auto marked = update_or_reply(*context.request, "email_messages", plain, result);
    if (!marked) return refuse(std::move(marked.error()));
    return {};
}

// The finished result of another copy of the same letter in the team: the latest judged copy
// with the same stable id and subject and a sender equal but for ASCII case. None when there is
// no such copy.
ApiResult<std::optional<nlohmann::json>> find_screened_sibling(const ScreeningContext& context,
                                                               const ScreeningInput& input) {
    GatewayQuery query;
    // Reads *input.mail_id, so callers must have checked that it is set, as screen_one_mail does.
    // Only the five latest judged copies are looked at; if none of them passes the checks below,
    // the mail goes to the AI as if it had no copy.
    query.query_param("select", kSiblingColumns)
        .query_filter("team_id", "eq", input.team_id)
        .query_filter("mail_id", "eq", *input.mail_id)
        .query_filter("id", "neq", input.id)
        .query_filter("processing_status", "eq", "completed")
        .query_filter("action_type", "is", "not.null")
        .query_order("ai_processed_at.desc")
        .query_param_number("limit", 5);
    auto rows = select_or_reply(*context.request, "email_messages", query);
    if (!rows) return refuse(std::move(rows.error()));
    for (const auto& row : *rows) {
        if (!row.is_object()) continue;
        if (one_mail_text_member(row, "mail_id") != input.mail_id) continue;
        if (one_mail_text_member(row, "subject") != input.subject) continue;
        auto sender = one_mail_text_member(row, "sender_address");
        if (!sender || !ascii_iequals(*sender, input.sender_address)) continue;
        return std::optional<nlohmann::json>(row);
    }
    return std::optional<nlohmann::json>();
}

ApiResult<> reuse_sibling_result(const ScreeningContext& context, const ScreeningInput& input,
                                 const nlohmann::json& sibling, const ScreeningClock& now) {
    // The stored columns are given the answer's field names, "ai_summary" as "summary" for
    // instance, so that parse_screening_result can read them against the labels of the current
    // context.
    const nlohmann::json answer{{"labels", json_member(sibling, "ai_labels")},
                                {"importance", json_member(sibling, "importance")},
                                {"importance_score", json_member(sibling, "importance_score")},
                                {"summary", json_member(sibling, "ai_summary")},
                                {"reason", json_member(sibling, "ai_reason")},
                                {"action_type", json_member(sibling, "action_type")},
                                {"enforcement", json_member(sibling, "ai_enforcement")},
                                {"enforce_deadline", json_member(sibling, "ai_enforce_deadline")},
                                {"work", json_member(sibling, "ai_work")}};
    auto result = parse_screening_result(answer, "", context.labels);
    // A copy whose stored result can't be parsed fails this mail's screening; there is no fallback
    // to the AI from here.
    if (!result) return refuse(std::move(result.error()));
    log_line(fmt::format("[AI] 邮件 {} 和 {} 是同一封信，沿用初筛结果，不再调 AI", input.id,
                         one_mail_text_member(sibling, "id").value_or("")));
    // A person's labels win over the copied ones, even when that person left the list empty.
    const std::vector<std::string>& labels =
        input.edited_labels ? *input.edited_labels : result->labels;
    // The copy's handling state is not taken over. The decision is made anew from this mail's
    // input and the current rules, so the two copies can end up in different states.
    const ScreeningDecision decision = decide_screening(context, input, *result, labels);
    // The guidance version comes from the copy, because the result was judged under that guidance
    // and none was loaded for this mail.
    return write_screening_result(*context.request, input, *result, decision,
                                  one_mail_text_member(sibling, "ai_guidance_version_id"),
                                  context.is_personal, now);
}

// The attachments' AI summaries that hold more than white space, one per line.
std::string one_mail_attachment_summary(const std::vector<nlohmann::json>& attachments) {
    std::string joined;
    for (const auto& attachment : attachments) {
        auto summary = one_mail_text_member(attachment, "analysis_summary");
        // The trimmed text serves only for the test; the summary is added as stored. "A", a blank
        // one and "B" give "A", a line break and "B", with no empty line between.
        if (!summary || trim_unicode_space(*summary).empty()) continue;
        if (!joined.empty()) joined += '\n';
        joined += *summary;
    }
    return joined;
}

// The ORL classifier's label for the mail, or none (logged) when it has no usable answer.
std::optional<std::string> classify_with_orl(const ScreeningContext& context,
                                             const AppState& state, const ScreeningInput& input,
                                             const std::vector<EmailLabel>& enabled,
                                             const std::vector<nlohmann::json>& attachments) {
    // The body stays empty when there is no local copy or no body was chosen from it; the
    // classifier is then asked with sender, subject and attachment summary.
    std::string body;
    if (auto local = read_local_mail_body(state, input.id); local)
        body = chosen_mail_body(*local).value_or("");
    const std::string summary = one_mail_attachment_summary(attachments);
    const std::string request_id = build_orl_request_id(input.id, enabled);
    const OrlClassifyInput orl_input{request_id, input.sender_address, input.subject, body,
                                     summary};
    auto classified = orl_classify_email(state, orl_input, enabled, context.request->profile_id);
    // Moves the key out and leaves the rest of the answer unused. An error only reaches the log,
    // so the classifier can improve a label but never fail the screening.
    if (classified) return std::move(classified->key);
    log_line(fmt::format("[ORL] 邮件 {} 没有可用结果，沿用 AI 的分类：{}", input.id,
                         classified.error()));
    return std::nullopt;
}

}  // namespace

// One full AI pass: ask, settle the labels, decide, write. The attachments are loaded on each
// call, which lets a second pass pick up texts that were not ready during the first.
ApiResult<> screen_with_ai(const ScreeningContext& context, const AppState& state,
                           const ScreeningInput& input, const TeamGuidancePrompt& guidance,
                           const ScreeningClock& now) {
    // Read once for both the AI request and the classifier's attachment summary.
    const std::vector<nlohmann::json> attachments =
        load_attachment_texts(state, *context.request, input.id);
    auto result = request_ai_screening(context, state, input, guidance.text, "execute",
                                       "email:" + input.id, &attachments);
    // Returns before anything has been written, so a failed request leaves the mail's row as this
    // pass found it.
    if (!result) return refuse(std::move(result.error()));

    // Labels are settled from the strongest source down: a person's edit, then labels taught by
    // example for the subject, then the classifier's key, then the AI's own answer. With a
    // person's edit the middle two are skipped, as their outcome would not be used.
    if (!input.edited_labels && state.access.gateway) {
        // Only enabled labels are offered, since the context's catalogue holds disabled ones too.
        // With none enabled, the AI's answer stands.
        const std::vector<EmailLabel> enabled = clone_enabled_labels(context.labels);
        if (!enabled.empty()) {
            std::vector<std::string> taught = find_labels_by_example(input.subject, enabled);
            if (!taught.empty()) {
                result->labels = std::move(taught);
                // Once a known label is found, the AI's proposal for a new one is dropped with it,
                // so the catalogue doesn't grow for a mail that already has its place.
                result->new_label.reset();
            } else if (auto key = classify_with_orl(context, state, input, enabled, attachments)) {
                result->labels = {std::move(*key)};
                result->new_label.reset();
            }
        }
    }

    bool created_label = false;
    // A proposal counts only while the mail has no label at all; if the AI named an existing label
    // as well, that one is kept and nothing is inserted.
    if (result->labels.empty() && result->new_label) {
        auto inserted = insert_email_label(*context.request, input.team_id, result->new_label->name,
                                           result->new_label->description);
        // The insert has three outcomes. An error is logged and the mail stays unlabelled, success
        // without a key leaves it unlabelled silently, and only a returned key labels the mail and
        // sets created_label. None of them stops the screening.
        if (!inserted) {
            log_line(fmt::format("[AI] 初筛新建分类失败，这封先保持未分类：{}",
                                 inserted.error().message));
        } else if (*inserted) {
            result->labels = {std::move(**inserted)};
            created_label = true;
        }
    }

    const std::vector<std::string>& labels =
        input.edited_labels ? *input.edited_labels : result->labels;
    // Must follow the label steps above, because rules with label conditions are matched against
    // the final keys.
    const ScreeningDecision decision = decide_screening(context, input, *result, labels);
    auto written = write_screening_result(*context.request, input, *result, decision,
                                          guidance.version_id, context.is_personal, now);
    if (!written) return written;

    // The catalogue grew: the team's unlabelled mail is classified again against it.
    if (created_label)
        record_reclassify_job(state, *context.request, ReclassifyRequest{{}, {}, true});
    return {};
}

ApiResult<> screen_one_mail(const ScreeningContext& context, const AppState& state,
                            const std::string& mail_id, const std::string& started_at,
                            const ScreeningClock& now) {
    GatewayQuery query;
    query.query_param("select", kScreeningInputColumns)
        .query_filter("id", "eq", mail_id)
        .query_filter("deleted_at", "is", "null");
    auto row = select_one_or_reply(*context.request, "email_messages", query);
    if (!row) return refuse(std::move(row.error()));
    // The query leaves out deleted mails, so a deleted mail and an unknown id get the same 404.
    if (!*row || !(*row)->is_object()) return refuse(api_error_with_status(404, "邮件不存在"));
    const ScreeningInput input = screening_input_from_row(**row);

    // Only a JSON true counts as the stored mark; null, a missing member or any other value leaves
    // the question to the sender and subject. The check stands before the copy search and the AI,
    // so a notice costs neither.
    if (json_member(**row, "platform_notification") == true ||
        is_platform_notice(context, input.sender_address, input.subject))
        return close_platform_notice(context, mail_id, now);

    // Copies are used only for a mail's first screening. One that was already processed goes on to
    // the AI, so screening it again gives a new judgement and not the same copied result.
    if (input.mail_id && !input.already_processed) {
        auto sibling = find_screened_sibling(context, input);
        if (!sibling) return refuse(std::move(sibling.error()));
        if (*sibling) return reuse_sibling_result(context, input, **sibling, now);
    }

    // A failed source or guidance load ends the screening before the AI is asked, and the mail's
    // row is not written.
    if (auto source = load_email_source(state, mail_id); !source) return source;
    const auto example_keys = load_rescreen_example_keys(*context.request, mail_id);
    auto guidance = load_team_guidance_prompt(*context.request, input.team_id, input.sender_address,
                                              GuidancePurpose::Screening, example_keys);
    if (!guidance) return refuse(std::move(guidance.error()));

    if (auto screened = screen_with_ai(context, state, input, *guidance, now); !screened)
        return screened;

    auto again = should_rescreen_after_attachments(*context.request, mail_id, started_at);
    // The first pass has already written its result, so a failure to look for new attachments is
    // only logged and the screening still counts as done.
    if (!again) {
        log_line(fmt::format("[AI] 初筛后查新读完的附件失败：{}", again.error().message));
        return {};
    }
    if (!*again) return {};
    log_line(fmt::format("[AI] 邮件 {} 初筛期间又读完了附件，带上再判一次", mail_id));
    // Not followed by another attachment check, so one call makes at most two AI passes even if
    // attachments keep finishing. The second pass overrides by writing again with the same input
    // and guidance.
    return screen_with_ai(context, state, input, *guidance, now);
}

}  // namespace corvane
