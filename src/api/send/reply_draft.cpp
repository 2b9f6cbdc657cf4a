/*
 * Answers a request for an AI-written draft with the draft and a note, or with an error reply.
 * generate_reply_draft checks the request, has the source mail loaded, then reads its row from the
 * local database into a DraftSourceMail. The helpers above it turn that row, the request's texts
 * and the attachment texts into bounded workflow input, and the workflow's answer is checked
 * before it goes back. No state is kept between calls.
 */
#include "api/send/reply_draft.h"

#include <fmt/format.h>

#include <algorithm>

#include "api/attachments/attachments.h"
#include "api/emails/source.h"
#include "api/mailbox_access/account_refresh.h"
#include "gateway/request_context.h"
#include "base/json_fields.h"
#include "base/json_record.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"
#include "base/uuid.h"
#include "gateway/ai_workflow.h"

namespace corvane {

namespace {

constexpr AiWorkflowSpec kReplyDraftWorkflow{"tessaline-reply-draft", "reply_draft"};

// Trimmed, then cut to `limit` characters; anything but a text reads as empty.
std::string bounded_text(const nlohmann::json& value, std::size_t limit) {
    // A number, an object or null ends up as empty text, so callers can pass request members
    // unchecked. Trimming comes before the cut so that leading blanks don't use up the limit: "
    // abcd" with limit 3 gives "abc".
    if (!value.is_string()) return {};
    return first_chars(trim_unicode_space(value.get_ref<const std::string&>()), limit);
}

bool is_draft_mode(const nlohmann::json& mode) {
    return mode == "reply" || mode == "reply_all" || mode == "forward";
}

std::string sender_text(const DraftSourceMail& mail) {
    // The trimmed view points into this copy, which must outlive it.
    const std::string given = mail.sender_name.value_or("");
    const std::string_view name = trim_unicode_space(given);
    // A missing or blank name leaves the bare address, so the AI input never holds an empty name
    // before the angle brackets.
    if (name.empty()) return mail.sender_address;
    return fmt::format("{} <{}>", name, mail.sender_address);
}

std::string reply_draft_body_text(const DraftSourceMail& mail) {
    const std::string preview = mail.body_preview.value_or("");
    const std::string_view text = trim_unicode_space(mail.body_text);
    // The preview stands in only when the body is blank. `preview` must stay a named local,
    // because `body` may be a view into it until the cut below.
    const std::string_view body = text.empty() ? std::string_view(preview)
                                               : std::string_view(mail.body_text);
    return first_chars(trim_unicode_space(body), kDraftBodyChars);
}

}  // namespace

Result<std::optional<DraftSourceMail>> read_draft_source_mail(Db& db, std::string_view mail_id) {
    auto stmt = db.prepare(
        "SELECT sender_name, sender_address, subject, body_text, body_preview, mailbox_id "
        "FROM email_messages WHERE id = ?1");
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto bound = stmt->bind_all(mail_id); !bound) return fail(std::move(bound.error()));
    auto step = stmt->step();
    if (!step) return fail(std::move(step.error()));
    // No row is a success holding an empty optional, so a caller has to test the result first and
    // the optional second.
    if (*step != Stmt::Step::row) return std::optional<DraftSourceMail>();
    DraftSourceMail mail;
    // The column numbers follow the order of the SELECT list; a column added in the middle shifts
    // the ones after it.
    mail.sender_name = stmt->column_optional_text(0);
    mail.sender_address = stmt->column_text(1);
    mail.subject = stmt->column_optional_text(2);
    mail.body_text = stmt->column_optional_text(3).value_or("");
    mail.body_preview = stmt->column_optional_text(4);
    mail.mailbox_id = stmt->column_text(5);
    return std::optional<DraftSourceMail>(std::move(mail));
}

std::optional<nlohmann::json> draft_attachment_input(const nlohmann::json& text_row,
                                                     std::size_t& remaining_budget) {
    std::string filename = bounded_text(json_member(text_row, "filename"), kDraftAttachmentNameChars);
    if (filename.empty()) return std::nullopt;
    const nlohmann::json& summary = json_member(text_row, "analysis_summary");
    const nlohmann::json& extracted = json_member(text_row, "extracted_text");
    const bool has_summary = summary.is_string() &&
                             !trim_unicode_space(summary.get_ref<const std::string&>()).empty();
    const nlohmann::json& content = has_summary ? summary : extracted;
    // The smaller limit wins. With 4,000 characters to share, two summaries of 1,500 leave 1,000
    // for the third; once that is used up, later attachments are still listed by name with an
    // empty summary.
    std::string cut = bounded_text(content, std::min(remaining_budget, kDraftAttachmentSummaryChars));
    // The cost is counted after the cut and in characters, the unit of the limit, not in bytes.
    // The min keeps the unsigned budget from wrapping below zero.
    remaining_budget -= std::min(remaining_budget, char_count(cut));
    return nlohmann::json{{"filename", std::move(filename)}, {"summary", std::move(cut)}};
}

nlohmann::json draft_attachment_inputs(const AppState& state, const RequestContext& context,
                                       std::string_view mail_id) {
    nlohmann::json out = nlohmann::json::array();
    std::size_t budget = kDraftAttachmentBudgetChars;
    for (const auto& row : load_attachment_texts(state, context, mail_id)) {
        if (auto input = draft_attachment_input(row, budget)) out.push_back(std::move(*input));
    }
    return out;
}

ApiReply generate_reply_draft(const AppState& state, const ApiRequest& request,
                              const std::string& id) {
    nlohmann::json body = nlohmann::json::object();
    // A body that can't be parsed or isn't an object leaves the empty object in place and is
    // refused by the mode check.
    if (auto parsed = parse_json_text(request.body); parsed && parsed->value.is_object()) {
        body = std::move(parsed->value);
    }
    const nlohmann::json& mode = json_member(body, "mode");
    if (!is_draft_mode(mode)) return api_error_with_status(400, "请说明是回复、回复全部还是转发");

    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    // Only the failure is used here: the text for the AI is read from the database row afterwards,
    // so this has to come before that read.
    if (auto loaded = load_email_source(state, id, request.lang); !loaded) return loaded.error();
    auto db = open_database(state.db_path ? *state.db_path : std::filesystem::path());
    if (!db) return internal_error_reply(db.error());
    auto mail = read_draft_source_mail(*db, id);
    if (!mail) return internal_error_reply(mail.error());
    if (!*mail) return api_error_with_status(404, "邮件不存在或无权查看");
    // The mail leaves for the AI service under the current space only when its mailbox is one of
    // this space's: another space's mail in the same local store must not be sent out under it.
    if (auto account = get_mail_account(state, (*mail)->mailbox_id); !account) {
        return account.error();
    }
    // Checked after the mail and its mailbox, so a missing mail answers 404 even without a
    // gateway.
    if (!state.access.gateway) {
        return ai_error_message_pair(request.lang, map_ai_error("AI_SERVICE_UNAVAILABLE", std::nullopt));
    }

    const DraftSourceMail& source = **mail;
    nlohmann::json input = {
        {"mode", mode},
        {"subject", source.subject.value_or("")},
        {"sender", sender_text(source)},
        {"body", reply_draft_body_text(source)},
        {"draft", bounded_text(json_member(body, "draft"), kDraftTextChars)},
        {"instruction", bounded_text(json_member(body, "instruction"), kDraftInstructionChars)},
        {"attachments", draft_attachment_inputs(state, *context, id)},
    };
    AiCallFields fields{context->team_id, "execute", "email", id, context->profile_id};
    auto data = run_ai_workflow(state.access, *context, kReplyDraftWorkflow, std::move(fields),
                                std::move(input), "reply_draft:" + new_uuid_v4());
    if (!data) return ai_error_message_pair(request.lang, std::move(data.error()));

    const nlohmann::json& draft = json_member(*data, "draft");
    const std::string_view draft_text =
        draft.is_string() ? trim_unicode_space(draft.get_ref<const std::string&>()) : std::string_view();
    if (draft_text.empty()) {
        return ai_error_message_pair(request.lang, map_ai_error("AI_RESULT_INVALID", std::nullopt));
    }
    // Unlike the draft, the note may be missing: anything but a text becomes an empty string.
    const nlohmann::json& note = json_member(*data, "note");
    return ApiReply::json(nlohmann::json{
        {"draft", std::string(draft_text)},
        {"note", note.is_string() ? std::string(trim_unicode_space(note.get_ref<const std::string&>()))
                                  : std::string()}});
}

}  // namespace corvane
