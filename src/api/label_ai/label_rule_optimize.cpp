/*
 * Runs one turn of a chat in which a team administrator and the AI reword the rule of a single
 * label, and saves the AI's draft as a pending suggestion. A turn reads the label, its pending
 * suggestion, the evidence behind it and the mails of that evidence, then hands them with the kept
 * messages to one workflow. A draft for this label goes to a gateway procedure together with the
 * state read at the start. The suggestion is then read again, and the turn answers as stale unless
 * the stored row is the one just sent. Without a draft nothing is saved.
 */
#include "api/label_ai/label_rule_optimize.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "api/emails/event_writers.h"
#include "api/label_ai/label_ai.h"
#include "api/label_ai/label_rule_suggestions.h"
#include "api/labels/field_rules.h"
#include "gateway/request_context.h"
#include "base/json_fields.h"
#include "base/row_order.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"

namespace corvane {

namespace {

constexpr AiWorkflowSpec kRuleOptimizeWorkflow{"tessaline-label-rule-optimize", "label_rule_optimize"};
constexpr const char* kSaveProcedure = "save_email_label_rule_suggestion_generation";
constexpr const char* kEvidenceTable = "email_label_rule_suggestion_evidence";
constexpr const char* kPromptMailColumns =
    "id,sender_name,sender_address,subject,ai_summary,body_preview,ai_labels";
constexpr std::uint64_t kPromptEvidenceRows = 100;
constexpr std::size_t kMergedExampleLines = 10;
constexpr std::size_t kMergedExampleChars = 2000;
constexpr const char* kStaleReply =
    "生成期间分类规则或纠错素材发生了变化，未保存这版草稿。请按最新内容重新生成。";

bool json_equal(const nlohmann::json& a, const nlohmann::json& b) {
    return compare_json_values(a, b) == std::strong_ordering::equal;
}

std::string label_rule_optimize_text_or_empty(const nlohmann::json& value) {
    return value.is_string() ? value.get<std::string>() : std::string();
}

// The integer one above `n` (an integer JSON value), exact across the signed and unsigned
// ranges; none past the largest unsigned value.
std::optional<nlohmann::json> integer_after(const nlohmann::json& n) {
    if (n.is_number_unsigned()) {
        const auto value = n.get<std::uint64_t>();
        if (value == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
        return nlohmann::json(value + 1);
    }
    const auto value = n.get<std::int64_t>();
    // Adding one to the largest signed value would overflow, so that case moves to the unsigned
    // type: 9223372036854775807 gives 9223372036854775808.
    if (value == std::numeric_limits<std::int64_t>::max())
        return nlohmann::json(static_cast<std::uint64_t>(value) + 1);
    return nlohmann::json(value + 1);
}

// The pending suggestion's revision when it is an integer, else 0 (also without a suggestion).
nlohmann::json revision_read(const std::optional<nlohmann::json>& pending) {
    if (!pending) return 0;
    const nlohmann::json& revision = json_member(*pending, "revision");
    // A revision that is a text or a fraction, such as "3" or 2.5, reads as 0, and the next saved
    // one is then expected to be 1.
    return revision.is_number_integer() ? revision : nlohmann::json(0);
}

}  // namespace

// Gives a fresh object with only the role and the text, so other members of a message never reach
// the workflow. Other roles, contents that are not texts and texts of white space alone give none.
// The trim runs before the cut, so leading blanks use up none of the allowed characters.
std::optional<nlohmann::json> clean_chat_message(const nlohmann::json& message) {
    const nlohmann::json& role = json_member(message, "role");
    if (role != "user" && role != "assistant") return std::nullopt;
    const nlohmann::json& content = json_member(message, "content");
    if (!content.is_string()) return std::nullopt;
    std::string text = trim_cut_chars(content.get_ref<const std::string&>(), kRuleChatTextChars);
    if (text.empty()) return std::nullopt;
    return nlohmann::json{{"role", role}, {"content", std::move(text)}};
}

// A row whose mail is not in `mails`, because it was not found or is hidden from the caller, still
// sends its effect and instruction, with a null email.
nlohmann::json rule_evidence_prompt_json(const nlohmann::json& row,
                                         const std::map<std::string, nlohmann::json>& mails) {
    nlohmann::json email = nullptr;
    if (const nlohmann::json& id = json_member(row, "email_message_id"); id.is_string()) {
        if (auto found = mails.find(id.get<std::string>()); found != mails.end())
            email = label_ai_mail_context(found->second);
    }
    return {{"effect", json_member(row, "effect")},
            {"instruction", json_member(row, "instruction")},
            {"email", std::move(email)}};
}

// Below revision 1 the prompt gets null, as it does without any pending suggestion. The chat
// passes what revision_read gave, so a malformed revision has already become 0 and ends here too.
nlohmann::json current_draft_json(const nlohmann::json& pending, const nlohmann::json& revision) {
    if (!revision.is_number_integer() || compare_json_values(revision, 1) == std::strong_ordering::less)
        return nullptr;
    return {{"description", json_member(pending, "proposed_description")},
            {"examples", json_member(pending, "proposed_examples")},
            {"reason", json_member(pending, "reason")},
            {"revision", revision}};
}

// Accepts the AI's suggestion only when its label_key equals the label of this chat byte for byte.
// One for another label, or one that is no object, counts as no draft, so text meant for another
// label is never saved under this one.
std::optional<nlohmann::json> suggestion_for_label(const nlohmann::json& suggestion,
                                                   std::string_view label_key) {
    if (!suggestion.is_object()) return std::nullopt;
    const nlohmann::json& key = json_member(suggestion, "label_key");
    if (!key.is_string() || key.get_ref<const std::string&>() != label_key) return std::nullopt;
    return suggestion;
}

// Joins the label's current example lines with the new ones, current lines first, each trimmed and
// kept once, ten at most. With the current lines "a", " b " and "a" and the examples "b" and "c",
// the second "a" and the offered "b" are duplicates, and the result is "a", "b" and "c" on
// separate lines. Ten distinct current lines leave no room for new ones.
std::string merge_rule_examples(std::string_view current, const std::vector<std::string>& examples) {
    std::vector<std::string> kept;
    const auto offer = [&](std::string_view candidate) {
        if (kept.size() == kMergedExampleLines) return;
        const std::string_view trimmed = trim_unicode_space(candidate);
        if (trimmed.empty() || std::find(kept.begin(), kept.end(), trimmed) != kept.end()) return;
        kept.emplace_back(trimmed);
    };
    while (!current.empty()) {
        const std::size_t end = current.find('\n');
        std::string_view line = current.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        offer(line);
        current = end == std::string_view::npos ? std::string_view() : current.substr(end + 1);
    }
    for (const std::string& example : examples) offer(example);
    std::string joined;
    for (const std::string& line : kept) {
        if (!joined.empty()) joined += '\n';
        joined += line;
    }
    // The line limit does not bound the length, so the joined text is also clipped and cut to 2000
    // characters. saved_generation_matches compares the stored text with this result, so any
    // shortening must happen before the save.
    return first_chars(clip_label_examples(joined), kMergedExampleChars);
}

// Tells whether the row read after the save is the generation this turn wrote. The procedure's
// answer and the row must name the same suggestion and revision, and that revision must be exactly
// one above the one read at the start: from 3 only 4 passes, and 5 means a further save came in
// between. Status, texts and evidence time must also equal what was sent, so a changed evidence
// time fails the check.
bool saved_generation_matches(const nlohmann::json& result, const nlohmann::json& row,
                              const SavedGenerationExpectation& expected) {
    const nlohmann::json& revision = json_member(row, "revision");
    const auto same_text = [&](const char* column, const std::string& sent) {
        const nlohmann::json& value = json_member(row, column);
        return value.is_string() && value.get_ref<const std::string&>() == sent;
    };
    const std::optional<nlohmann::json> next = integer_after(expected.revision);
    // `next` is tested before it is dereferenced; at the largest unsigned revision it is empty and
    // the save counts as not matched.
    return json_equal(json_member(result, "suggestion_id"), json_member(row, "id")) &&
           json_equal(json_member(result, "revision"), revision) && revision.is_number_integer() &&
           next && json_equal(revision, *next) &&
           same_text("generation_status", expected.generation_status) &&
           same_text("proposed_description", expected.description) &&
           same_text("proposed_examples", expected.examples) &&
           json_equal(json_member(row, "evidence_updated_at"), expected.evidence_updated_at);
}

// Revision 0 is not ready whatever the status says. The presence tests come first because at()
// throws on a missing member.
bool suggestion_item_ready(const nlohmann::ordered_json& item) {
    if (!item.is_object() || !item.contains("generationStatus") || !item.contains("revision")) return false;
    const nlohmann::ordered_json& status = item.at("generationStatus");
    const nlohmann::ordered_json& revision = item.at("revision");
    if (status != "ready" && status != "conflict") return false;
    if (revision.is_number_unsigned()) return revision.get<std::uint64_t>() != 0;
    return revision.is_number_integer() && revision.get<std::int64_t>() != 0;
}

namespace {

// Carries the same members in the same order as the normal answer, with the AI's reply replaced by
// the fixed notice and no suggestion.
nlohmann::ordered_json stale_answer() {
    nlohmann::ordered_json answer;
    answer["reply"] = kStaleReply;
    answer["replies"] = nlohmann::json::array();
    answer["ready"] = false;
    answer["structureIssue"] = false;
    answer["structureNote"] = "";
    answer["suggestion"] = nullptr;
    answer["stale"] = true;
    return answer;
}

// The kept messages of the body, the newest 18, oldest first.
std::vector<nlohmann::json> chat_window(const LabelAiBody& body) {
    std::vector<nlohmann::json> kept;
    if (const nlohmann::json* messages = body.list("messages"))
        for (const nlohmann::json& message : *messages)
            if (auto clean = clean_chat_message(message)) kept.push_back(std::move(*clean));
    // Cut after cleaning, so refused messages take no place: of 20 messages with one blank, 19 are
    // kept and the oldest of them is dropped.
    if (kept.size() > kRuleChatWindow) kept.erase(kept.begin(), kept.end() - kRuleChatWindow);
    return kept;
}

// The newest 100 evidence rows of the suggestion, oldest first.
ApiResult<std::vector<nlohmann::json>> read_prompt_evidence(const RequestContext& context,
                                                            const nlohmann::json& pending) {
    GatewayQuery query;
    query.query_param("select", kRuleEvidenceColumns)
        .query_filter("suggestion_id", "eq",
                      label_rule_optimize_text_or_empty(json_member(pending, "id")))
        .query_order("created_at.desc")
        .query_param_number("limit", kPromptEvidenceRows);
    auto rows = select_or_reply(context, kEvidenceTable, query);
    if (!rows) return refuse(std::move(rows.error()));
    std::reverse(rows->begin(), rows->end());
    return std::move(*rows);
}

nlohmann::json audit_changes(const nlohmann::json& row, std::string_view label_key,
                             std::size_t evidence_count) {
    return {{"label_key", label_key},
            {"revision", json_member(row, "revision")},
            {"evidence_count", evidence_count},
            {"current",
             {{"description", json_member(row, "current_description")},
              {"examples", json_member(row, "current_examples")}}},
            {"proposed",
             {{"description", json_member(row, "proposed_description")},
              {"examples", json_member(row, "proposed_examples")}}},
            {"reason", json_member(row, "reason")},
            {"source", "ai_rule_optimize"}};
}

}  // namespace

// Role, label key and messages are checked before the catalogue is read, so a bad request ends
// early. The label, the pending suggestion and its revision are read before the AI call and later
// sent as the expected state, so they must not be refreshed in between: a newer read would hide a
// change the AI never saw.
ApiReply optimize_label_rule_chat(const AppState& state, std::string_view key, const ApiRequest& request) {
    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    if (context->role != "team_admin") return api_error_with_status(403, "只读成员不能优化分类规则");
    const std::string label_key(trim_unicode_space(key));
    if (label_key.empty()) return api_error_with_status(400, "缺少要优化的分类");
    std::vector<nlohmann::json> messages = chat_window(read_label_ai_body(request.body));
    // The last kept message must come from the user. An assistant message followed by a blank user
    // message is refused, since cleaning removes the blank one.
    if (messages.empty() || messages.back()["role"] != "user")
        return api_error_with_status(400, "请先告诉 AI 你希望怎样分析或优化这个分类");

    auto catalogue = fetch_team_labels(*context);
    if (!catalogue) return std::move(catalogue.error());
    // A label hidden from the caller is as missing as a deleted one.
    const EmailLabel* found = find_visible_label(*catalogue, label_key, context->profile_id);
    if (found == nullptr) return api_error_with_status(404, "要优化的分类不存在或你看不到");
    const EmailLabel label = *found;  // the rule as it stood when this turn began

    auto pending = find_pending_rule_suggestion(*context, label_key);
    if (!pending) return std::move(pending.error());
    const nlohmann::json revision = revision_read(*pending);

    std::vector<nlohmann::json> evidence;
    if (*pending) {
        auto read = read_prompt_evidence(*context, **pending);
        if (!read) return std::move(read.error());
        evidence = std::move(*read);
    }
    auto fetched = fetch_evidence_emails(*context, evidence, kPromptMailColumns);
    if (!fetched) return std::move(fetched.error());
    // Mail the caller may not see is neither shown nor told to the AI.
    const std::map<std::string, nlohmann::json> mails =
        index_visible_mails(*fetched, *catalogue, context->profile_id);

    nlohmann::json evidence_prompt = nlohmann::json::array();
    for (const nlohmann::json& row : evidence) evidence_prompt.push_back(rule_evidence_prompt_json(row, mails));
    nlohmann::json input{{"language", request.lang},
                         {"messages", messages},
                         {"evidence", std::move(evidence_prompt)},
                         {"labels", labels_to_prompt_json(*catalogue)},
                         {"focus_label_key", label_key},
                         {"current_draft", *pending ? current_draft_json(**pending, revision) : nullptr}};
    auto data = run_label_ai_workflow(state.access, *context, kRuleOptimizeWorkflow, "preview",
                                      "email_label", label_key, std::move(input));
    if (!data) return std::move(data.error());

    // Built from the same rows and visible mails as the prompt, and used for both the earlier and
    // the newly saved suggestion, since a save does not reload the evidence.
    const nlohmann::ordered_json evidence_items = rule_evidence_list_json(evidence, mails);
    std::optional<nlohmann::ordered_json> item;
    if (*pending) item = rule_suggestion_to_json(**pending, evidence.size(), evidence_items);

    const bool ai_ready = json_member(*data, "ready") == true;
    const nlohmann::json& structure = json_member(*data, "structure_issue");
    // A text counts as an issue just as true does; false, null or a number does not.
    const bool structure_issue = structure == true || structure.is_string();
    const std::optional<nlohmann::json> draft =
        ai_ready ? suggestion_for_label(json_member(*data, "suggestion"), label_key) : std::nullopt;

    if (draft) {
        std::vector<std::string> examples;
        if (const nlohmann::json& given = json_member(*draft, "examples"); given.is_array())
            for (const nlohmann::json& example : given)
                if (example.is_string()) examples.push_back(example.get<std::string>());
        // Holds both what is sent and what the row read back must show, so the texts are trimmed,
        // merged and cut once. New examples are merged into the label's live examples, not into
        // those of an earlier draft. A structure issue does not stop the save; it marks the draft
        // "conflict" instead of "ready".
        const SavedGenerationExpectation sent{
            revision, structure_issue ? "conflict" : "ready",
            trim_cut_chars(label_rule_optimize_text_or_empty(json_member(*draft, "description")),
                           kRuleChatTextChars),
            merge_rule_examples(label.examples, examples),
            *pending ? json_member(**pending, "evidence_updated_at") : nlohmann::json()};
        // The p_expected_ values are the state this turn was based on: the suggestion's id,
        // revision and evidence time (null, 0 and null when there was none), and the label's
        // description and examples from the copy taken before the AI call.
        const nlohmann::json params{
            {"p_organization_id", context->organization_id},
            {"p_team_id", context->team_id},
            {"p_label_key", label_key},
            {"p_actor_profile_id", context->profile_id},
            {"p_expected_suggestion_id",
             *pending ? json_member(**pending, "id") : nlohmann::json()},
            {"p_expected_revision", revision},
            {"p_expected_evidence_updated_at", sent.evidence_updated_at},
            {"p_expected_description", label.description},
            {"p_expected_examples", label.examples},
            {"p_proposed_description", sent.description},
            {"p_proposed_examples", sent.examples},
            {"p_reason",
             trim_cut_chars(label_rule_optimize_text_or_empty(json_member(*draft, "reason")),
                            kRuleChatTextChars)},
            {"p_generation_status", sent.generation_status}};
        auto result = rpc_or_reply(*context, kSaveProcedure, params);
        if (!result) return std::move(result.error());
        const nlohmann::json outcome = take_json_field(*result, kSaveProcedure);
        const bool reported = json_member(outcome, "ok") == true;

        // Read back whatever the procedure reports, because the check compares stored values, and
        // the item shown and logged comes from this row.
        auto reread = find_pending_rule_suggestion(*context, label_key);
        if (!reread) return std::move(reread.error());
        // Anything changed between this turn's reads and its save leaves the other writer's state
        // standing; the page starts again from it.
        if (!reported || !*reread || !saved_generation_matches(outcome, **reread, sent))
            return ApiReply::json_record(stale_answer());

        item = rule_suggestion_to_json(**reread, evidence.size(), evidence_items);
        // Reached only once the stored row has been confirmed, so a stale turn leaves no audit
        // entry.
        write_audit_log(*context, "email_label_rule_suggestion.create",
                        "email_label_rule_suggestion",
                        label_rule_optimize_text_or_empty(json_member(**reread, "id")),
                        audit_changes(**reread, label_key, evidence.size()));
    }

    nlohmann::json replies = nlohmann::json::array();
    if (const nlohmann::json& given = json_member(*data, "replies"); given.is_array())
        for (std::size_t i = 0; i < given.size() && i < kRuleChatReplies; ++i) replies.push_back(given[i]);
    nlohmann::ordered_json answer;
    answer["reply"] = trim_cut_chars(label_rule_optimize_text_or_empty(json_member(*data, "reply")),
                                     kRuleChatTextChars);
    answer["replies"] = std::move(replies);
    // The AI's word alone is not enough: with ready true, a draft for another label and no earlier
    // suggestion, `item` is empty and this is false. It must be worked out before `item` is moved
    // into the answer below.
    answer["ready"] = ai_ready && item && suggestion_item_ready(*item);
    answer["structureIssue"] = structure_issue;
    answer["structureNote"] =
        trim_cut_chars(label_rule_optimize_text_or_empty(json_member(*data, "structure_note")),
                       kRuleChatTextChars);
    answer["suggestion"] = item ? std::move(*item) : nlohmann::ordered_json();
    answer["stale"] = false;
    return ApiReply::json_record(std::move(answer));
}

}  // namespace corvane
