/*
 * Lists the AI's label rule suggestions with the corrections behind them, and carries a team
 * administrator's accept or reject to a database procedure. A listing reads the suggestions, then
 * their evidence by suggestion id and, when one label is asked for, the mails that evidence names,
 * and joins the three in memory. Label visibility is checked against the team catalogue, so hidden
 * labels and mails drop out before the reply is built. A decision is validated in full before the
 * procedure runs, since that call is the write, and only an accepted one records a reclassify job.
 */
#include "api/label_ai/label_rule_suggestions.h"

#include <algorithm>
#include <array>

#include "api/label_ai/label_ai.h"
#include "api/labels/field_rules.h"
#include "api/labels/visibility.h"
#include "api/label_ai/orl_reclassify.h"
#include "gateway/request_context.h"
#include "base/json_fields.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"
#include "base/uuid.h"

namespace corvane {

namespace {

constexpr const char* kRuleSuggestionTable = "email_label_rule_suggestions";
constexpr const char* kRuleEvidenceTable = "email_label_rule_suggestion_evidence";
constexpr std::uint64_t kListLimit = 100;
constexpr std::uint64_t kListEvidenceLimit = 5000;
constexpr std::uint64_t kEvidenceMailLimit = 100;
// Must cover what the mail consumers read: `rule_evidence_to_json` copies these fields, and
// `index_visible_mails` decides on `ai_labels`.
constexpr const char* kReviewMailColumns = "id,sender_name,sender_address,subject,ai_labels";
// Both limits are also written out as numbers in the refusal messages of `read_decision_edits`, so
// a change here needs the same change there.
constexpr std::size_t kDecisionDescriptionChars = 500;
constexpr std::size_t kDecisionExamplesChars = 2000;

constexpr const char* kAcceptProcedure = "accept_email_label_rule_suggestion_with_edits";
constexpr const char* kRejectProcedure = "reject_email_label_rule_suggestion";

// Gives the page a clean array in place of the raw column: texts go through
// `unique_trimmed_strings`, and the result is an array even when no key is left.
nlohmann::json key_list(const nlohmann::json& value) {
    nlohmann::json out = nlohmann::json::array();
    for (std::string& key : unique_trimmed_strings(value)) out.push_back(std::move(key));
    return out;
}

// Null when the member is missing or not a text. The pointer borrows the string held by `row`, so
// the row has to outlive it and stay unchanged.
const std::string* label_rule_suggestions_text_member(const nlohmann::json& row, const char* key) {
    const nlohmann::json& value = json_member(row, key);
    return value.is_string() ? value.get_ptr<const std::string*>() : nullptr;
}

// Only ids of the one shape gateway ids have may reach an unquoted "in" list.
std::vector<std::string> uuid_texts(const std::vector<nlohmann::json>& rows, const char* column) {
    std::vector<std::string> ids;
    for (const nlohmann::json& row : rows) {
        const std::string* id = label_rule_suggestions_text_member(row, column);
        if (id == nullptr || !is_uuid(*id)) continue;
        // Keeps first-seen order and drops repeats: several evidence rows may name the same mail,
        // and ids A, B, A give A, B.
        if (std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(*id);
    }
    return ids;
}

}  // namespace

// Turns a database row into the page's shape; columns the row lacks come out as null. The count is
// passed apart from the list because a listing may report a count without sending the evidence
// itself.
nlohmann::ordered_json rule_suggestion_to_json(const nlohmann::json& row, std::size_t evidence_count,
                                               nlohmann::ordered_json evidence) {
    // Returns a copy by value, so building the item leaves the row untouched.
    const auto copied = [&](const char* column) { return json_member(row, column); };
    nlohmann::ordered_json item;
    item["id"] = copied("id");
    item["emailId"] = copied("email_message_id");
    item["labelKey"] = copied("label_key");
    item["sourceLabelKeys"] = key_list(copied("source_label_keys"));
    item["targetLabelKeys"] = key_list(copied("target_label_keys"));
    item["currentDescription"] = copied("current_description");
    item["proposedDescription"] = copied("proposed_description");
    item["currentExamples"] = copied("current_examples");
    item["proposedExamples"] = copied("proposed_examples");
    item["reason"] = copied("reason");
    item["status"] = copied("status");
    item["generationStatus"] = copied("generation_status");
    item["revision"] = copied("revision");
    item["generatedAt"] = copied("generated_at");
    item["evidenceUpdatedAt"] = copied("evidence_updated_at");
    item["evidenceCount"] = evidence_count;
    // Anything but an array, null included, becomes an empty array, so the page can loop over
    // `evidence` without a check.
    item["evidence"] = evidence.is_array() ? std::move(evidence) : nlohmann::ordered_json::array();
    item["createdBy"] = copied("created_by");
    item["reviewedBy"] = copied("reviewed_by");
    item["createdAt"] = copied("created_at");
    item["reviewedAt"] = copied("reviewed_at");
    return item;
}

// `email` stays null when the row names no mail or the mail is not in `mails`. The evidence itself
// is still listed then, with its instruction and label keys.
nlohmann::ordered_json rule_evidence_to_json(const nlohmann::json& row,
                                             const std::map<std::string, nlohmann::json>& mails) {
    nlohmann::ordered_json item;
    item["id"] = json_member(row, "id");
    item["emailId"] = json_member(row, "email_message_id");
    item["effect"] = json_member(row, "effect");
    item["sourceLabelKeys"] = key_list(json_member(row, "source_label_keys"));
    item["targetLabelKeys"] = key_list(json_member(row, "target_label_keys"));
    item["instruction"] = json_member(row, "instruction");
    item["createdAt"] = json_member(row, "created_at");
    item["email"] = nullptr;
    if (const std::string* mail_id = label_rule_suggestions_text_member(row, "email_message_id")) {
        if (auto found = mails.find(*mail_id); found != mails.end()) {
            const nlohmann::json& mail = found->second;
            const nlohmann::json& subject = json_member(mail, "subject");
            nlohmann::ordered_json email;
            email["id"] = json_member(mail, "id");
            // The subject is the one mail field forced to a text: null or a wrong type becomes an
            // empty string, while the sender fields pass through as they are.
            email["subject"] = subject.is_string() ? subject : nlohmann::json("");
            email["senderName"] = json_member(mail, "sender_name");
            email["senderAddress"] = json_member(mail, "sender_address");
            email["labelKeys"] = key_list(json_member(mail, "ai_labels"));
            item["email"] = std::move(email);
        }
    }
    return item;
}

nlohmann::ordered_json rule_evidence_list_json(const std::vector<nlohmann::json>& rows,
                                               const std::map<std::string, nlohmann::json>& mails) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const nlohmann::json& row : rows) list.push_back(rule_evidence_to_json(row, mails));
    return list;
}

// Reads the mails named by the evidence rows, each id asked for once, within the caller's scope.
// The caller picks the columns; a result meant for `index_visible_mails` needs `id` and
// `ai_labels` among them.
ApiResult<std::vector<nlohmann::json>> fetch_evidence_emails(const RequestContext& context,
                                                             const std::vector<nlohmann::json>& evidence,
                                                             std::string_view select) {
    const std::vector<std::string> ids = uuid_texts(evidence, "email_message_id");
    // With no usable id there is nothing to look up, so the answer is an empty list and no request
    // is sent.
    if (ids.empty()) return std::vector<nlohmann::json>{};
    GatewayQuery base = scope_filter(context);
    base.query_param("select", select).query_param_number("limit", kEvidenceMailLimit);
    auto rows = gateway_get_by_ids(context, "email_messages", "id", ids, base);
    if (!rows) return refuse(std::move(rows.error()));
    return std::move(*rows);
}

// Indexes the mails by id, then removes those whose labels the profile may not see. Lookups by
// evidence row then miss, which is how a hidden mail ends up as a null `email`.
std::map<std::string, nlohmann::json> index_visible_mails(const std::vector<nlohmann::json>& mails,
                                                          const std::vector<EmailLabel>& catalogue,
                                                          std::string_view profile_id) {
    std::map<std::string, nlohmann::json> index = index_rows_by_id(mails);
    std::erase_if(index, [&](const auto& entry) {
        return !labels_visible_to(catalogue, json_member(entry.second, "ai_labels"), profile_id);
    });
    return index;
}

// Finds the label's open suggestion within the caller's scope; no pending row is an empty
// optional, not an error. Newest first, so should several be pending the latest leads.
ApiResult<std::optional<nlohmann::json>> find_pending_rule_suggestion(const RequestContext& context,
                                                                      std::string_view label_key) {
    GatewayQuery query = scope_filter(context);
    query.query_param("select", kRuleSuggestionColumns)
        .query_filter("label_key", "eq", label_key)
        .query_filter("status", "eq", "pending")
        .query_order("created_at.desc");
    return select_one_or_reply(context, kRuleSuggestionTable, query);
}

// An unknown label and a hidden one both give null, so callers answer them alike and do not reveal
// that a hidden label exists. The pointer refers into `catalogue`, which must outlive it.
const EmailLabel* find_visible_label(const std::vector<EmailLabel>& catalogue, std::string_view key,
                                     std::string_view profile_id) {
    auto found = std::find_if(catalogue.begin(), catalogue.end(),
                              [&](const EmailLabel& label) { return label.key == key; });
    if (found == catalogue.end() || !label_visible_to(*found, profile_id)) return nullptr;
    return &*found;
}

// --- Listing ---

ApiReply list_label_rule_suggestions(const AppState& state, const ApiRequest& request) {
    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    if (context->role != "team_admin") return api_error_with_status(403, "只读成员不能查看分类规则建议");

    std::optional<std::string> label_key;
    if (auto given = query_param(request, "labelKey")) {
        const std::string_view trimmed = trim_unicode_space(*given);
        // A blank `labelKey` counts as not given: "  " trims to nothing and leads to the plain
        // listing of all visible labels.
        if (!trimmed.empty()) label_key = std::string(trimmed);
    }
    std::string status = query_param(request, "status").value_or("");
    // Any other value, a missing one or a different spelling such as "Accepted" included, falls
    // back to the pending list instead of an error.
    if (status != "all" && status != "accepted" && status != "rejected") status = "pending";

    auto catalogue = fetch_team_labels(*context);
    if (!catalogue) return std::move(catalogue.error());
    // Checked before the suggestions are read, so a label the caller cannot see ends in 404 and
    // not in an empty list.
    if (label_key && find_visible_label(*catalogue, *label_key, context->profile_id) == nullptr)
        return api_error_with_status(404, "这个分类不存在或你看不到");

    GatewayQuery query = scope_filter(*context);
    query.query_param("select", kRuleSuggestionColumns);
    if (label_key) query.query_filter("label_key", "eq", *label_key);
    // "all" is expressed by leaving the status filter out.
    if (status != "all") query.query_filter("status", "eq", status);
    query.query_order("created_at.desc").query_param_number("limit", kListLimit);
    auto rows = select_or_reply(*context, kRuleSuggestionTable, query);
    if (!rows) return std::move(rows.error());

    nlohmann::ordered_json reply;
    reply["suggestions"] = nlohmann::ordered_json::array();
    if (rows->empty()) return ApiReply::json_record(std::move(reply));

    const std::vector<std::string> ids = uuid_texts(*rows, "id");
    // Has no scope filter of its own: the rows are narrowed by suggestion ids, and those come from
    // the scoped query above.
    GatewayQuery evidence_query;
    // The plain listing only counts, so it reads one column and no mails.
    evidence_query.query_param("select", label_key ? kRuleEvidenceColumns : "suggestion_id")
        .query_param_number("limit", kListEvidenceLimit);
    std::vector<nlohmann::json> evidence;
    // Rows may exist without one well-formed id; the evidence then stays empty and their counts
    // are 0.
    if (!ids.empty()) {
        auto read = gateway_get_by_ids(*context, kRuleEvidenceTable, "suggestion_id", ids, evidence_query);
        if (!read) return std::move(read.error());
        evidence = std::move(*read);
    }
    std::map<std::string, nlohmann::json> mails;
    // Mails are needed only where evidence is shown in full, which is the listing of a single
    // label.
    if (label_key) {
        auto fetched = fetch_evidence_emails(*context, evidence, kReviewMailColumns);
        if (!fetched) return std::move(fetched.error());
        mails = index_visible_mails(*fetched, *catalogue, context->profile_id);
    }

    for (const nlohmann::json& row : *rows) {
        const std::string* key = label_rule_suggestions_text_member(row, "label_key");
        // Suggestions of deleted labels, and of labels hidden from the caller, are not listed.
        if (key == nullptr || find_visible_label(*catalogue, *key, context->profile_id) == nullptr) continue;
        // The text test below matters: a missing id and a missing `suggestion_id` both read as
        // null, would compare equal, and would hang stray evidence on this suggestion.
        const nlohmann::json& id = json_member(row, "id");
        std::vector<nlohmann::json> own;
        for (const nlohmann::json& piece : evidence)
            if (id.is_string() && json_member(piece, "suggestion_id") == id) own.push_back(piece);
        // The plain listing still reports the true size of `own`: three matching rows give
        // `evidenceCount` 3 beside an empty `evidence`.
        nlohmann::ordered_json items =
            label_key ? rule_evidence_list_json(own, mails) : nlohmann::ordered_json::array();
        reply["suggestions"].push_back(rule_suggestion_to_json(row, own.size(), std::move(items)));
    }
    return ApiReply::json_record(std::move(reply));
}

// --- Deciding ---

namespace {

struct DecisionCode {
    const char* code;
    int status;
    const char* message;
};

// Maps the `error` text of a refused decision to the HTTP status and message shown to the user.
// The array size is fixed at 6, so adding a code means raising it too.
constexpr std::array<DecisionCode, 6> kDecisionCodes{{
    {"not_found", 404, "这条分类规则建议不存在"},
    {"handled", 409, "这条分类规则建议已经处理过了"},
    {"not_ready", 409, "AI 还没有生成可采用的规则草稿"},
    {"label_not_found", 404, "对应的分类已经不存在"},
    {"conflict", 409, "分类规则在建议生成后已被修改，请重新生成建议"},
    {"invalid_edit", 400, "修改后的分类规则或正例超出限制"},
}};

// A missing, non-text or unlisted code falls through to the general 400, so a new procedure code
// is still answered, only less precisely.
ApiError decision_refusal(const nlohmann::json& outcome) {
    const std::string* code = label_rule_suggestions_text_member(outcome, "error");
    for (const DecisionCode& known : kDecisionCodes)
        if (code != nullptr && *code == known.code) return api_error_with_status(known.status, known.message);
    return api_error_with_status(400, "处理分类规则建议失败");
}

// Guards the `at` calls in this file, which throw on a missing key. A key whose value is null
// counts as present.
bool label_rule_suggestions_has_key(const nlohmann::json& value, const char* key) {
    return value.is_object() && value.contains(key);
}

// The outcome object inside the procedure's answer: the answer under its own name, then under
// each of the names the procedures have answered with, once each.
nlohmann::json unwrap_decision(const nlohmann::json& result, const char* procedure) {
    nlohmann::json outcome = take_json_field(result, procedure);
    // Each step peels one wrapper and only while `ok` is not yet in reach, so an outcome already
    // unwrapped passes through untouched. If no name fits, the value comes back without `ok` and
    // the caller answers 502.
    for (const char* name : {"accept_email_label_rule_suggestion", kAcceptProcedure, kRejectProcedure})
        if (!label_rule_suggestions_has_key(outcome, "ok") &&
            label_rule_suggestions_has_key(outcome, name))
            outcome = take_json_field(outcome.at(name), name);
    return outcome;
}

// An accept's optional edits, each null when the body lacks it.
struct DecisionEdits {
    nlohmann::json description;
    nlohmann::json examples;
};

// Checks the description first and stops at the first fault, so one error is reported at a time.
// Leaving a field out means no edit; sending it as null is refused, because null is present but
// not a text.
ApiResult<DecisionEdits> read_decision_edits(const nlohmann::json& body) {
    DecisionEdits edits;
    if (label_rule_suggestions_has_key(body, "proposedDescription")) {
        const nlohmann::json& given = body.at("proposedDescription");
        if (!given.is_string()) return refuse(api_error_with_status(400, "分类判断规则格式不正确"));
        const std::string_view trimmed = trim_unicode_space(given.get_ref<const std::string&>());
        // Measured after trimming, so 500 characters with spaces around them pass. An all-space
        // description passes as well and is sent as an empty text, which differs from the null of
        // no edit.
        if (char_count(trimmed) > kDecisionDescriptionChars)
            return refuse(api_error_with_status(400, "分类判断规则最多 500 字"));
        edits.description = std::string(trimmed);
    }
    if (label_rule_suggestions_has_key(body, "proposedExamples")) {
        const nlohmann::json& given = body.at("proposedExamples");
        if (!given.is_string()) return refuse(api_error_with_status(400, "正例邮件格式不正确"));
        const std::string& text = given.get_ref<const std::string&>();
        // Counted on the text as sent, before clipping, so blank space and line feeds at the ends
        // use up the 2,000 characters.
        if (char_count(text) > kDecisionExamplesChars)
            return refuse(api_error_with_status(400, "正例邮件最多 2000 字"));
        edits.examples = clip_label_examples(text);
    }
    return edits;
}

}  // namespace

// Runs from cheap checks to the write: role, id shape, action and edits are all settled before the
// procedure is called, so a refused request changes nothing.
ApiReply decide_label_rule_suggestion(const AppState& state, std::string_view id, std::string_view body) {
    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    if (context->role != "team_admin") return api_error_with_status(403, "只读成员不能处理分类规则建议");
    if (id.size() != 36 || !is_uuid(id)) return api_error_with_status(400, "分类规则建议编号不正确");

    const LabelAiBody parsed = read_label_ai_body(body);
    const std::string* action = parsed.text("action");
    const bool accept = action != nullptr && *action == "accept";
    // The action must be exactly "accept" or "reject"; there is no default, since a guess could
    // change a rule.
    if (!accept && (action == nullptr || *action != "reject"))
        return api_error_with_status(400, "请选择采纳或拒绝");

    // The keys are the procedures' argument names. The organisation, team and acting profile come
    // from the request context, not from the body.
    nlohmann::json params{{"p_organization_id", context->organization_id},
                          {"p_team_id", context->team_id},
                          {"p_suggestion_id", std::string(id)},
                          {"p_actor_profile_id", context->profile_id}};
    if (accept) {
        auto edits = read_decision_edits(parsed.value);
        if (!edits) return std::move(edits.error());
        // Both edit arguments are sent with every accept, null when not edited. A reject carries
        // neither and ignores such fields in the body.
        params["p_proposed_description"] = std::move(edits->description);
        params["p_proposed_examples"] = std::move(edits->examples);
    }
    const char* procedure = accept ? kAcceptProcedure : kRejectProcedure;
    auto result = rpc_or_reply(*context, procedure, params);
    if (!result) return std::move(result.error());

    const nlohmann::json outcome = unwrap_decision(*result, procedure);
    // The procedure has already run here, so this 502 says only that its answer was unreadable,
    // not that the decision was left unsaved.
    if (!label_rule_suggestions_has_key(outcome, "ok"))
        return api_error_with_status(502, "分类规则建议返回了无法识别的结果");
    const nlohmann::json& ok = outcome.at("ok");
    // Only a boolean true counts as success; false, null or the text "true" goes on to the refusal
    // table.
    if (!ok.is_boolean() || !ok.get<bool>()) return decision_refusal(outcome);

    // Runs only after a confirmed accept that names its label, as a reject leaves no new rule to
    // apply. The reply does not depend on how the recording went.
    if (const std::string* key = label_rule_suggestions_text_member(outcome, "label_key");
        accept && key != nullptr && !key->empty())
        record_reclassify_job(state, *context, ReclassifyRequest{{*key}, {}, true});
    nlohmann::ordered_json reply;
    reply["success"] = true;
    // These three come from the procedure's outcome, not from the request, so the page shows what
    // the procedure reported; a missing one is null.
    reply["labelKey"] = json_member(outcome, "label_key");
    reply["description"] = json_member(outcome, "description");
    reply["examples"] = json_member(outcome, "examples");
    return ApiReply::json_record(std::move(reply));
}

}  // namespace corvane
