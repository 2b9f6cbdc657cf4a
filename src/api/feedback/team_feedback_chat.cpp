/*
 * Answers one chat turn about a mail without keeping any state between turns, so the page resends
 * the whole conversation. Role, mail id and messages are checked before the mail is loaded, and
 * the AI is called only once the mail is known to be visible to the caller. The workflow's input
 * joins the mail's material with the rebuilt messages. Its answer is then shaped into a reply, to
 * which the enabled rules and the caller's rights are added from server data. Errors from loading
 * and from the AI call pass through one translation.
 */
#include "api/feedback/team_feedback_chat.h"

#include <fmt/format.h>

#include "api/feedback/team_feedback_proposal.h"
#include "api/feedback/team_feedback_reply.h"
#include "core/app_state.h"
#include "base/json_fields.h"
#include "base/json_record.h"
#include "base/logging.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"
#include "base/uuid.h"
#include "gateway/ai_workflow.h"

namespace corvane {

namespace {

// The workflow may wrap its answer in prose; a text answer is read as one without a reply.
constexpr AiWorkflowSpec kTeamFeedbackChatWorkflow{"tessaline-feedback-chat", "feedback_chat",
                                                   true};

// Counted in UTF-16 units, the way JavaScript measures string length, not in bytes.
constexpr std::size_t kContentUnits = 500;
// Both limits are inclusive and both apply: 8 user messages with 10 from the assistant make 18 and
// pass, while a ninth user message is refused even in a shorter conversation.
constexpr std::size_t kTeamFeedbackChatMostUserMessages = 8;
constexpr std::size_t kTeamFeedbackChatMostMessages = 18;

const LocalizedText kTeamFeedbackChatFallback{
    "这次没接上，请再发一次", "Could not continue this conversation. Send the message again."};
const LocalizedText kReadOnly{"只读权限不能和 AI 讨论这封邮件", "Read-only members cannot discuss this email with AI"};
const LocalizedText kNoMail{"请选择要讨论的邮件", "Select an email to discuss"};
const LocalizedText kNoConversation{"没有收到对话", "No conversation was provided"};
const LocalizedText kBadRole{"对话格式不对", "Invalid conversation format"};
const LocalizedText kEmptyContent{"对话里有一句是空的", "A message in the conversation is empty"};
const LocalizedText kNoUserMessage{"先说一下这封哪里不对", "Describe what AI got wrong first"};
const LocalizedText kTooLong{"这轮对话已经够长了，直接改方案再确认，或关掉重开",
                             "This conversation is long enough. Edit and confirm the proposal, or close it and start "
                             "again."};
const LocalizedText kTeamFeedbackChatNotFound{"没找到这封邮件", "Email not found"};

ApiError team_feedback_chat_refusal(int status, std::string_view language,
                                    const LocalizedText& text) {
    return api_error_with_status(status, pick_localized_text(language, text));
}

// The length test admits only the 36-character form, 32 digits and four hyphens, so a UUID written
// without hyphens is refused.
ApiResult<std::string> read_email_id(const nlohmann::json& body, std::string_view language) {
    const std::string id = trimmed_json_text(json_member(body, "emailId"));
    if (id.size() != 36 || !is_uuid(id))
        return refuse(team_feedback_chat_refusal(400, language, kNoMail));
    return id;
}

// Rebuilds each message from its role and content alone, so other fields sent by the page do not
// reach the AI. The first malformed or empty message refuses the whole conversation.
ApiResult<nlohmann::json> team_feedback_chat_read_messages(const nlohmann::json& body,
                                                           std::string_view language) {
    const nlohmann::json& messages = json_member(body, "messages");
    if (!messages.is_array())
        return refuse(team_feedback_chat_refusal(400, language, kNoConversation));
    nlohmann::json kept = nlohmann::json::array();
    std::size_t from_user = 0;
    for (const nlohmann::json& message : messages) {
        const nlohmann::json& role = json_member(message, "role");
        if (role != "user" && role != "assistant")
            return refuse(team_feedback_chat_refusal(400, language, kBadRole));
        const std::string content = trimmed_json_text(json_member(message, "content"));
        if (content.empty())
            return refuse(team_feedback_chat_refusal(400, language, kEmptyContent));
        if (role == "user") ++from_user;
        // A long message is shortened, not refused: of 620 units the first 500 are kept.
        kept.push_back({{"role", role}, {"content", first_utf16_units(content, kContentUnits)}});
    }
    // An empty list passes the loop and is refused here, as is a conversation in which only the
    // assistant speaks.
    if (from_user == 0) return refuse(team_feedback_chat_refusal(400, language, kNoUserMessage));
    if (from_user > kTeamFeedbackChatMostUserMessages ||
        kept.size() > kTeamFeedbackChatMostMessages)
        return refuse(team_feedback_chat_refusal(400, language, kTooLong));
    return kept;
}

// The page gets only enabled rules, whereas the material sent to the AI lists disabled ones too,
// with their enabled flag.
nlohmann::json enabled_flows(const std::vector<AssignRuleSummary>& rules) {
    nlohmann::json flows = nlohmann::json::array();
    for (const AssignRuleSummary& rule : rules)
        if (rule.enabled) flows.push_back(assign_rule_json(rule));
    return flows;
}

}  // namespace

bool parse_tenant_admin_role(std::string_view tenant_role) { return tenant_role == "owner" || tenant_role == "admin"; }

// The code is tested before the status, so an AI error of 500 or above keeps its specific text.
// Without a code, a 409 passes unchanged and a 503 becomes a 502.
ApiError team_feedback_error_reply(ApiError error, std::string_view language, const LocalizedText& fallback) {
    if (error.code) return ai_error_message_pair(language, std::move(error));
    if (error.status < 500) return error;
    // The reply carries only the fallback text, so the log is where the original message survives.
    log_line(fmt::format("[AI-GUIDANCE] 判错对话：{}", error.message));
    return api_error_with_status(502, pick_localized_text(language, fallback));
}

ApiReply handle_team_feedback_chat(const AppState& state, const ApiRequest& request) {
    const std::string_view lang = request.lang;
    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    if (context->role != "team_admin" && context->role != "member")
        return team_feedback_chat_refusal(403, lang, kReadOnly);

    // Text that does not parse is not refused here: body stays null and goes on to the mail id
    // check.
    nlohmann::json body;
    if (auto parsed = parse_json_text(request.body)) body = std::move(parsed->value);
    auto mail_id = read_email_id(body, lang);
    if (!mail_id) return std::move(mail_id.error());
    auto messages = team_feedback_chat_read_messages(body, lang);
    if (!messages) return std::move(messages.error());

    // An error means the lookup failed and is translated; an empty result means there is no such
    // mail for this caller and gives a 404.
    auto loaded = load_team_feedback_context(*context, *mail_id);
    if (!loaded)
        return team_feedback_error_reply(std::move(loaded.error()), lang,
                                         kTeamFeedbackChatFallback);
    if (!*loaded) return team_feedback_chat_refusal(404, lang, kTeamFeedbackChatNotFound);
    const TeamFeedbackMailContext& mail = **loaded;

    // Tested after the mail checks, so a wrong or hidden mail is reported as such even while the
    // AI is unavailable.
    if (!state.access.gateway) return ai_error_message_pair(lang, map_ai_error("AI_SERVICE_UNAVAILABLE", std::nullopt));
    // The contract tells the workflow which instruction field belongs to which kind of fix, and
    // that a mixed fix must be split among them.
    nlohmann::json input = {{"chat", team_feedback_material_json(mail)},
                            {"messages", *messages},
                            {"instruction_contract",
                             {{"classification", "classificationInstruction"},
                              {"importance_action", "importanceActionInstruction"},
                              {"workflow", "workflowInstruction"},
                              {"mixed_must_split", true}}}};
    AiCallFields fields{context->team_id, "execute", "email", mail.id, context->profile_id};
    auto data = run_ai_workflow(state.access, *context, kTeamFeedbackChatWorkflow,
                                std::move(fields), std::move(input), std::nullopt);
    if (!data)
        return team_feedback_error_reply(std::move(data.error()), lang, kTeamFeedbackChatFallback);

    // The issue type guessed from the conversation is passed along with the AI's data and the mail
    // when the reply is built.
    nlohmann::json answer = build_team_feedback_reply(*data, mail, guess_feedback_issue_type(*messages));
    // These fields are set after the reply is built and come from the loaded rules and the request
    // context, so the AI's answer cannot decide what the caller may manage.
    answer["flows"] = enabled_flows(mail.rules);
    answer["canManageTeam"] = context->role == "team_admin";
    answer["canManageTenant"] = parse_tenant_admin_role(context->tenant_role);
    return ApiReply::json(answer);
}

}  // namespace corvane
