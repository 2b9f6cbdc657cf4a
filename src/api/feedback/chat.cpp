/*
 * Answers one chat turn from the request alone: nothing is kept between turns, so the conversation
 * the page sends is checked and trimmed afresh each time. The body is validated before the gateway
 * is asked for anything, then the mail's context is loaded, and the presence of a user message
 * decides between the local opening question and the AI workflow. Both paths yield the same reply,
 * replies and proposal fields, to which the handler adds labels and rules from the loaded context.
 * A refusal at one step returns at once and skips the later ones.
 */
#include "api/feedback/chat.h"

#include <fmt/format.h>

#include "api/feedback/chat_support.h"
#include "api/feedback/context.h"
#include "api/feedback/pieces.h"
#include "api/feedback/plan.h"
#include "api/feedback/texts.h"
#include "base/json_fields.h"
#include "base/json_record.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"
#include "base/uuid.h"
#include "gateway/ai_workflow.h"

namespace corvane {

namespace {

constexpr AiWorkflowSpec kChatWorkflow{"tessaline-personal-feedback-chat", "feedback_chat"};

constexpr std::size_t kMessageChars = 500;
constexpr std::size_t kReplyChars = 400;
// In a conversation that opens with the assistant and then alternates, the user's Nth message is
// number 2N overall: the eighth makes 16 and passes, the ninth makes 18 and is refused by this
// limit. The total below catches histories that carry extra assistant messages.
constexpr std::size_t kMostUserMessages = 8;
constexpr std::size_t kMostMessages = 18;
constexpr std::size_t kOtherLabels = 3;

const LocalizedText kChatFallback{"聊天没有成功，请稍后重试",
                                  "The chat didn't go through. Please try again later."};
const LocalizedText kIssueInvalid{"问题类型只能是「要不要处理」或「分类不对」",
                                  "The issue can only be about action or category"};
const LocalizedText kConversationInvalid{"对话内容不对，请重新打开聊天",
                                         "The conversation looks wrong. Please reopen the chat."};
const LocalizedText kConversationLong{"这轮对话已经够长了，请确认方案或重新开始",
                                      "This conversation is long enough. Confirm the plan or start over."};
const LocalizedText kDidNotCatch{"我没听清。用一句话说说这封哪里不对。",
                                 "I didn't catch that. In one sentence, what's wrong with this email?"};
const LocalizedText kLetMeExplain{"我来说明", "Let me explain"};

ApiError bad_request(std::string_view language, const LocalizedText& text) {
    return api_error_with_status(400, pick_localized_text(language, text));
}

// "handling", "label" or null (none); anything else refuses the turn.
ApiResult<nlohmann::json> read_issue(const nlohmann::json& body, std::string_view language) {
    const nlohmann::json& issue = json_member(body, "issue");
    // An empty string counts as no issue, just like null; both leave the choice of the question to
    // the mail's state.
    if (issue.is_null() || issue == "") return nlohmann::json();
    if (issue == "handling" || issue == "label") return issue;
    return refuse(bad_request(language, kIssueInvalid));
}

// The kept messages, contents trimmed and cut; an element out of shape refuses the turn.
ApiResult<nlohmann::json> read_messages(const nlohmann::json& body, std::string_view language) {
    nlohmann::json kept = nlohmann::json::array();
    // A body without the key gives an empty list, which leads to the opening question, while a
    // present null is refused because it is no array. The key is tested first because operator[]
    // on a const JSON object requires it to exist.
    if (!body.is_object() || !body.contains("messages")) return kept;
    const nlohmann::json& messages = body["messages"];
    if (!messages.is_array()) return refuse(bad_request(language, kConversationInvalid));
    std::size_t from_user = 0;
    for (const auto& message : messages) {
        const nlohmann::json& role = json_member(message, "role");
        const nlohmann::json& content = json_member(message, "content");
        // Only these two roles pass, so a message with a role such as "system" never reaches the
        // workflow.
        if ((role != "user" && role != "assistant") || !content.is_string())
            return refuse(bad_request(language, kConversationInvalid));
        const std::string& raw = content.get_ref<const std::string&>();
        // Repaired before trimming and cutting, because nlohmann's dump throws on invalid UTF-8 by
        // default. `trimmed` is a view into `valid`, which therefore has to outlive it.
        const std::string valid = is_valid_utf8(raw) ? raw : to_valid_utf8(raw);
        const std::string_view trimmed = trim_unicode_space(valid);
        // A blank message refuses the whole conversation; it is not skipped, so the kept list
        // always has as many entries as the page sent.
        if (trimmed.empty()) return refuse(bad_request(language, kConversationInvalid));
        if (role == "user") ++from_user;
        kept.push_back({{"role", role}, {"content", first_chars(trimmed, kMessageChars)}});
    }
    // Compared after the loop, so a badly shaped element is reported as such even when the
    // conversation is also too long.
    if (from_user > kMostUserMessages || kept.size() > kMostMessages)
        return refuse(bad_request(language, kConversationLong));
    return kept;
}

// The pattern is picked by language at run time, which rules out fmt's compile-time check and
// calls for fmt::runtime. A title or label goes in as the argument, so braces inside it stay plain
// text. The pattern may use one value only: a second {} would make fmt throw.
std::string chat_formatted(std::string_view language, const LocalizedText& pattern,
                           std::string_view value) {
    return fmt::format(fmt::runtime(pick_localized_text(language, pattern)), value);
}

// The first turn: a question made from the mail's state, no AI call.
nlohmann::json opening_question(const FeedbackContext& context, const nlohmann::json& issue) {
    const std::string_view lang = context.lang;
    // Empty when the mail has no sender domain. The texts for the domain are then still formatted
    // below, but opening_quick_replies leaves them out.
    const std::string domain = context.sender_domain.value_or("");
    std::string reply;
    std::vector<std::string> replies;
    // The order of the branches matters: a category issue wins even for a mail with a work, and a
    // work wins over the handling state. "handling" has no branch of its own; the mail's state
    // then picks the question, as it does without an issue.
    if (issue == "label") {
        reply =
            chat_formatted(lang,
                           {"这封现在分在『{}』。应该分到哪一类？",
                            "This email is filed under \"{}\". Which category should it be in?"},
                           current_category_text(context));
        // Up to three other categories plus the free answer make at most four quick replies; when
        // there is no other label, only the free answer is left.
        replies = other_label_names(context, kOtherLabels);
        replies.push_back(pick_localized_text(lang, kLetMeExplain));
    } else if (context.work) {
        reply = chat_formatted(
            lang,
            {"这封判成了需要处理，所以建了一项工作『{}』。以后这类邮件怎么处理？",
             "This email was marked as needing action, so it became the task \"{}\". How "
             "should emails like this be handled from now on?"},
            context.work_title.value_or(""));
        replies = opening_quick_replies(
            context, pick_localized_text(lang, {"这类都不用处理", "None of these need action"}),
            chat_formatted(lang, {"只有 {} 发来的不用", "Only ones from {} don't"}, domain));
    } else if (context.handling_state == "no_action") {
        reply = pick_localized_text(lang, {"这封判成了不用处理。以后这类邮件都要处理吗？",
                                           "This email was marked as no action needed. Should emails like "
                                           "this need action from now on?"});
        replies = opening_quick_replies(
            context, pick_localized_text(lang, {"这类都要处理", "All of these need action"}),
            chat_formatted(lang, {"只有 {} 发来的要处理", "Only ones from {} do"}, domain));
    } else {
        // A mail in "done" reads as needing nothing whatever its action type. An action type that
        // stands for nothing does not equal "skip", so outside "done" such a mail is described as
        // needing action.
        const bool needs_nothing =
            context.handling_state == "done" || handling_of_action_type(context.action_type) == "skip";
        const std::string need = pick_localized_text(
            lang, needs_nothing ? LocalizedText{"不用", "needs no action"} : LocalizedText{"需要", "needs action"});
        // This pattern takes two values, category then need, so it is formatted here and not by
        // chat_formatted, which passes one. Both languages must keep that order.
        reply = fmt::format(fmt::runtime(pick_localized_text(
                                lang, {"这封现在分在『{}』，{}处理。你觉得哪里不对？",
                                       "This email is filed under \"{}\" and {}. What looks wrong?"})),
                            current_category_text(context), need);
        replies = {pick_localized_text(lang, {"要不要处理判错了", "Wrong about action"}),
                   pick_localized_text(lang, {"分类不对", "Wrong category"}),
                   pick_localized_text(lang, kLetMeExplain)};
    }
    return {{"reply", std::move(reply)}, {"replies", std::move(replies)}, {"proposal", nullptr}};
}

}  // namespace

nlohmann::json read_feedback_ai_reply(const nlohmann::json& data, const FeedbackContext& context) {
    const nlohmann::json& reply = json_member(data, "reply");
    std::string text;
    // A reply that is missing or not a string leaves `text` empty and ends in the fallback below.
    if (reply.is_string()) {
        const std::string& raw = reply.get_ref<const std::string&>();
        const std::string valid = is_valid_utf8(raw) ? raw : to_valid_utf8(raw);
        text = first_chars(trim_unicode_space(valid), kReplyChars);
    }
    // Without words to show, a proposal is dropped too: {"reply":"  ","proposal":{...}} gives the
    // fallback question and a null proposal.
    if (text.empty()) {
        return {{"reply", pick_localized_text(context.lang, kDidNotCatch)},
                {"replies", {pick_localized_text(context.lang, kLetMeExplain)}},
                {"proposal", nullptr}};
    }
    // The proposal is read against the mail's loaded context, and the page gets the plan that came
    // out of it, not the AI's raw JSON. One that gives no plan counts as no proposal: the text and
    // the quick replies are still used.
    const FeedbackPlan plan = read_feedback_plan(json_member(data, "proposal"), context);
    if (std::holds_alternative<std::monostate>(plan))
        return {{"reply", std::move(text)}, {"replies", ai_quick_replies(json_member(data, "replies"))},
                {"proposal", nullptr}};
    return {{"reply", std::move(text)}, {"replies", nlohmann::json::array()}, {"proposal", feedback_plan_to_json(plan)}};
}

ApiReply handle_feedback_chat(const AppState& state, const ApiRequest& request) {
    const std::string_view lang = request.lang;
    nlohmann::json body;
    // A body that does not parse stays null and so carries no mail id; the next check refuses it,
    // without an error of its own for bad JSON.
    if (auto parsed = parse_json_text(request.body)) body = std::move(parsed->value);

    auto mail_id = read_feedback_email_id(body, lang);
    if (!mail_id) return std::move(mail_id.error());
    auto issue = read_issue(body, lang);
    if (!issue) return std::move(issue.error());
    auto messages = read_messages(body, lang);
    if (!messages) return std::move(messages.error());

    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    auto loaded = load_feedback_context(state, *context, *mail_id, lang, kChatFallback);
    if (!loaded) return std::move(loaded.error());

    // Looks at the roles, not at the number of messages: a history holding only assistant messages
    // gets the opening question again and costs no AI call.
    const bool user_spoke = std::any_of(messages->begin(), messages->end(),
                                        [](const nlohmann::json& m) { return m["role"] == "user"; });
    nlohmann::json answer;
    if (!user_spoke) {
        answer = opening_question(*loaded, *issue);
    } else {
        if (!state.access.gateway) return map_ai_error("AI_SERVICE_UNAVAILABLE", std::nullopt);
        // The messages go in as read_messages kept them, trimmed and cut to 500 characters each,
        // not as the page sent them.
        nlohmann::json input = {{"chat", feedback_mail_json(*loaded)},
                                {"messages", *messages},
                                {"issue", *issue},
                                {"lang", request.lang}};
        AiCallFields fields{context->team_id, "execute", "email", loaded->id, context->profile_id};
        auto data = run_ai_workflow(state.access, *context, kChatWorkflow, std::move(fields),
                                    std::move(input), std::nullopt);
        if (!data) return feedback_error_reply(std::move(data.error()), lang, kChatFallback);
        answer = read_feedback_ai_reply(*data, *loaded);
    }
    // Added after either path and taken from the context loaded in this turn, so the page gets the
    // labels and rules as they are now, and nothing in the AI's data can replace them.
    answer["senderDomain"] = loaded->sender_domain.value_or("");
    answer["labels"] = feedback_labels_json(loaded->labels);
    answer["labelKeys"] = loaded->label_keys;
    answer["labelsBefore"] = loaded->labels_before;
    answer["rules"] = feedback_rules_json(loaded->rules);
    return ApiReply::json(answer);
}

}  // namespace corvane
