/*
 * Collects a label's recent mails, sends them with the caller's wishes to the AI workflow and
 * returns the one prompt it writes. The mails are found in two reads: the feed gives the rows of
 * the label, which are cut down to those the caller may see, and the mail table then gives the
 * bodies for the ids that are left. draft_scene_prompt checks the input first and the label next,
 * and calls the AI service last, so a request that cannot succeed ends before that call.
 */
#include "api/user_scenes/prompt_draft.h"

#include "api/labels/visibility.h"
#include "api/user_scenes/definition.h"
#include "api/user_scenes/drafting.h"
#include "api/user_scenes/mail_views.h"
#include "api/user_scenes/records.h"
#include "api/user_scenes/row_fields.h"
#include "base/text_filters.h"
#include "base/utf8_cut.h"
#include "base/uuid.h"
#include "gateway/ai_workflow.h"

namespace corvane {

namespace {

constexpr AiWorkflowSpec kPromptSpec{kScenePromptWorkflow, "custom_scene_prompt"};
// More rows are read than are used, because some may be hidden from the caller. With 45 of 50
// hidden, 5 samples are left; no second page is read.
constexpr std::size_t kFeedReadLimit = 50;
constexpr std::size_t kPromptSampleLimit = 10;

std::string trimmed_member(const nlohmann::json& body, std::string_view key) {
    // A member that yields no text becomes an empty string, so the callers treat it like a blank
    // one.
    const std::string* text = row_text(body, key);
    return text == nullptr ? std::string() : trimmed_text(*text);
}

}  // namespace

std::vector<nlohmann::json> keep_visible_rows(std::vector<nlohmann::json> rows,
                                              const std::vector<EmailLabel>& catalogue,
                                              std::string_view profile_id, std::size_t limit) {
    std::vector<nlohmann::json> kept;
    for (nlohmann::json& row : rows) {
        // Tested before the visibility check, so the walk ends as soon as enough rows are kept; a
        // limit of 0 keeps none.
        if (kept.size() >= limit) break;
        // The labels are read before the row is moved into the result; after the move the row has
        // nothing left to check.
        if (labels_visible_to(catalogue, row_member(row, "ai_labels"), profile_id))
            kept.push_back(std::move(row));
    }
    return kept;
}

ApiResult<std::vector<nlohmann::json>> load_label_feed_rows(const RequestContext& context,
                                                            const std::vector<EmailLabel>& catalogue,
                                                            std::string_view label_key) {
    // The key is matched with its commas, so "bill" becomes "%,bill,%" and does not meet
    // "billing". The percent sign, backslash and comma are taken out of the key first: in the
    // pattern they would act as a wildcard, an escape and a separator.
    GatewayQuery query = scope_filter(context);
    query.query_param("select", "email_id,subject,sender_name,sender_address,received_at,ai_labels")
        .query_filter_text("labels_text", "like", "%," + strip_chars(label_key, '%', '\\', ',') + ",%")
        .query_order("received_at.desc")
        .query_param_number("limit", kFeedReadLimit);
    auto rows = select_or_reply(context, "inbox_mail_workflow_feed", query);
    if (!rows) return refuse(std::move(rows.error()));
    return keep_visible_rows(std::move(*rows), catalogue, context.profile_id, kPromptSampleLimit);
}

ApiResult<nlohmann::json> load_label_prompt_samples(const RequestContext& context,
                                                    const std::vector<EmailLabel>& catalogue,
                                                    std::string_view label_key) {
    auto rows = load_label_feed_rows(context, catalogue, label_key);
    if (!rows) return refuse(std::move(rows.error()));
    // With no visible rows there are no ids to ask for; the empty array lets draft_scene_prompt
    // give its own message.
    if (rows->empty()) return nlohmann::json::array();
    const std::vector<std::string> ids = collect_email_ids(*rows);
    GatewayQuery query = scope_filter(context);
    // Feed rows carry no body, so it is read here by id. A mail marked deleted gives no body row.
    query.query_param("select", "id,body_text,body_preview").query_filter("deleted_at", "is", "null");
    auto bodies = gateway_get_by_ids(context, "email_messages", "id", ids, query);
    if (!bodies) return refuse(std::move(bodies.error()));
    return prompt_mail_items(*rows, *bodies);
}

ApiReply draft_scene_prompt(const AppState& state, const ApiRequest& request) {
    auto context = scene_request_context(state);
    if (!context) return ApiReply::error(std::move(context.error()));
    const nlohmann::json body = scene_request_body(request.body);
    const std::string key = trimmed_member(body, "labelKey");
    // The key is required, while an empty requirement or current prompt is accepted and sent on as
    // an empty text. The two length limits apply after trimming, so blanks at the ends do not
    // count.
    if (key.empty()) return ApiReply::error(api_error_with_status(400, "请选择一个分类"));
    const std::string requirement = trimmed_member(body, "requirement");
    if (char_count(requirement) > 200) return ApiReply::error(api_error_with_status(400, "要求最多 200 个字"));
    const std::string current = trimmed_member(body, "currentPrompt");
    if (char_count(current) > 200) return ApiReply::error(api_error_with_status(400, "现有提示词最多 200 个字"));

    auto catalogue = fetch_team_labels(*context);
    if (!catalogue) return ApiReply::error(std::move(catalogue.error()));
    // Points into `catalogue`, which therefore has to outlive the reply built at the end.
    const EmailLabel* label = nullptr;
    for (const EmailLabel& entry : *catalogue) {
        // A label the caller may not see is passed over and ends in the same 404 as one that does
        // not exist.
        if (entry.key == key && label_visible_to(entry, context->profile_id)) {
            label = &entry;
            break;
        }
    }
    if (label == nullptr) return ApiReply::error(api_error_with_status(404, "这个分类不存在或你看不到"));
    auto samples = load_label_prompt_samples(*context, *catalogue, label->key);
    if (!samples) return ApiReply::error(std::move(samples.error()));
    if (samples->empty())
        return ApiReply::error(api_error_with_status(400, "这个分类下还没有邮件，先给几封邮件归类后再生成"));
    // Checked after the samples, so a label without mail is reported as such even when the AI
    // service is not set up.
    if (!state.access.gateway)
        return ApiReply::error(api_error_with_status(503, "AI 服务暂时不可用，请稍后再试"));

    // Taken now because the samples are moved into the input below and can no longer be counted
    // afterwards.
    const std::size_t count = samples->size();
    nlohmann::json input = {
        {"label", {{"name", label->name}, {"description", label->description}, {"examples", label->examples}}},
        {"requirement", requirement},
        {"currentPrompt", current},
        {"lang", request.lang},
        {"emails", std::move(*samples)}};
    // Every call is a request of its own: the user asks again to get another wording.
    auto data = run_ai_workflow(state.access, *context, kPromptSpec,
                                AiCallFields{context->team_id, "execute", "user_scene", "prompt",
                                             context->profile_id},
                                std::move(input), std::string("custom_scene_prompt:") + new_uuid_v4());
    if (!data) return ApiReply::error(ai_error_message_pair(request.lang, std::move(data.error())));
    // The service's answer is trimmed and measured like user input. Its upper limit equals that of
    // currentPrompt, so a prompt accepted here can be sent back for another round.
    const std::string prompt = trimmed_member(*data, "prompt");
    const std::size_t length = char_count(prompt);
    if (length < 2 || length > 200)
        return ApiReply::error(map_ai_error("AI_RESULT_INVALID", "AI 没有返回 2 到 200 字的提示词"));

    nlohmann::ordered_json reply = nlohmann::ordered_json::object();
    reply["prompt"] = prompt;
    reply["label"] = {{"key", label->key}, {"name", label->name}};
    reply["emailCount"] = count;
    return ApiReply::json_record(std::move(reply));
}

}  // namespace corvane
