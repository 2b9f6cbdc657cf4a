/*
 * Assembles what the AI sees of a mail, sends it through the screening workflow and reads the
 * answer back. The mail's fields come from the ScreeningInput, the body from the local database.
 * The body is chosen and cut once, and that same text goes both into the request and into the
 * source text the answer is read against. Labels taught by example are merged last, on top of the
 * parsed answer. The first failing step ends the call with its error.
 */
#include "api/screening/request.h"

#include <fmt/format.h>

#include "api/attachments/attachments.h"
#include "base/api_error.h"
#include "api/label_ai/label_ai.h"
#include "api/labels/ai_labels.h"
#include "base/database.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"

namespace corvane {

namespace {

bool has_visible_char(std::string_view text) { return !trim_unicode_space(text).empty(); }

// Null keeps a missing value apart from an empty text in the request.
nlohmann::json request_text_or_null(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

ApiResult<LocalMailBody> read_local_mail_body(const AppState& state, const std::string& mail_id) {
    if (!state.db_path) return refuse(internal_error_reply("没有本地数据库"));
    auto db = open_database(*state.db_path);
    if (!db) return refuse(internal_error_reply(db.error()));
    auto stmt = db->prepare("SELECT body_text, body_preview FROM email_messages WHERE id = ?1");
    if (!stmt) return refuse(api_internal_error(stmt.error()));
    if (auto bound = stmt->bind_all(mail_id); !bound) return refuse(api_internal_error(bound.error()));
    auto step = stmt->step();
    if (!step) return refuse(api_internal_error(step.error()));
    // A mail that is not stored locally is no error: screening goes on with an empty body.
    if (*step != Stmt::Step::row) return LocalMailBody{};
    return LocalMailBody{stmt->column_optional_text(0), stmt->column_optional_text(1)};
}

std::optional<std::string> chosen_mail_body(const LocalMailBody& body) {
    // A text of line breaks alone falls through to the preview, while " Hello" is returned with
    // its leading space.
    if (body.text && has_visible_char(*body.text)) return body.text;
    return body.preview;
}

std::string screening_source_text(const ScreeningInput& input, std::string_view body) {
    return fmt::format("发件人：{} <{}>\n主题：{}\n正文：\n{}", input.sender_name.value_or(""),
                       input.sender_address, input.subject, body);
}

ApiResult<ScreeningResult> request_ai_screening(
    const ScreeningContext& context, const AppState& state, const ScreeningInput& input,
    const std::string& guidance_text, const std::string& mode, const std::string& resource_id,
    const std::vector<nlohmann::json>* attachments) {
    auto local = read_local_mail_body(state, input.id);
    if (!local) return refuse(std::move(local.error()));
    // Cut before either use, so the answer is never checked against text the AI was not given. No
    // body at all becomes an empty string.
    const std::string body = first_chars(chosen_mail_body(*local).value_or(""), kScreeningBodyChars);

    // body_preview is sent uncut, or as null when absent. When the body text is blank, body_text
    // and body_preview carry the same preview.
    nlohmann::json email{{"sender_name", request_text_or_null(input.sender_name)},
                         {"sender_address", input.sender_address},
                         {"subject", input.subject},
                         {"received_at", input.received_at},
                         {"body_text", body},
                         {"body_preview", request_text_or_null(local->preview)}};
    // A null pointer means the attachments were not read yet. An empty list means they were read
    // and there are none, so it is sent as it stands.
    nlohmann::json request{{"email", std::move(email)},
                           {"attachments", attachments != nullptr
                                               ? *attachments
                                               : load_attachment_texts(state, *context.request,
                                                                       input.id)},
                           {"labels", labels_to_prompt_json(context.labels)},
                           {"guidanceText", guidance_text}};
    // The key is present for personal contexts only; otherwise it is left out, not sent as false.
    if (context.is_personal) request["work"] = true;

    auto data = run_ai_workflow(state.access, *context.request, kScreeningWorkflow,
                                AiCallFields{input.team_id, mode, "email", resource_id, std::nullopt},
                                std::move(request), std::nullopt);
    if (!data) return refuse(std::move(data.error()));

    auto result =
        parse_screening_result(*data, screening_source_text(input, body), context.labels);
    if (!result) return refuse(std::move(result.error()));

    // Labels taught by example lead, so the limit of three and the overlap rule favour them.
    std::vector<std::string> keys = find_labels_by_example(input.subject, context.labels);
    if (!keys.empty()) {
        // Order decides what survives: taught label A followed by the AI's B, C and D gives A, B,
        // C, D, so the cut to three falls on the AI's last one.
        keys.insert(keys.end(), result->labels.begin(), result->labels.end());
        result->labels = normalize_ai_labels(keys, context.labels);
        // A taught label already places the mail, so the AI's proposal for a new label is dropped
        // and none is created from it.
        result->new_label.reset();
    }
    return result;
}

}  // namespace corvane
