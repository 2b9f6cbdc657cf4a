/*
 * Lists the deleted mails of the context's space and opens a single one, joining gateway rows with
 * what the local database holds. The list comes from the gateway's procedure, loses the rows whose
 * labels hide them from the member, and then gains summaries and local previews; the detail reads
 * one row, applies the same label test and only then loads the body. In this order no summary,
 * preview or body is looked up for a hidden mail. The small JSON readers at the top replace
 * missing members by null, false or empty values.
 */
#include "api/emails/deletion_bin.h"

#include <fmt/format.h>

#include "api/emails/source.h"
#include "api/labels/catalogue.h"
#include "api/labels/visibility.h"
#include "gateway/request_context.h"
#include "base/database.h"
#include "base/logging.h"
#include "base/time_text.h"
#include "base/uuid.h"
#include "mail/sanitize_html.h"

namespace corvane {

namespace {

// 2,592,000 seconds are 30 days of 86,400, the same span as `kRetentionDays`. The two must change
// together: this one sets each mail's `purgeAt`, the other is the number of days told to the page.
constexpr std::chrono::seconds kRetention{2'592'000};
constexpr int kRetentionDays = 30;
constexpr const char* kNotInBin = "邮件不在「已删除」里：可能已恢复或已彻底删除";

nlohmann::json deletion_bin_value_or_null(const nlohmann::json& row, const char* key) {
    auto found = row.find(key);
    return found != row.end() ? *found : nlohmann::json(nullptr);
}

std::string deletion_bin_text_or_empty(const nlohmann::json& row, const char* key) {
    auto found = row.find(key);
    return found != row.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool flag_or_false(const nlohmann::json& row, const char* key) {
    auto found = row.find(key);
    return found != row.end() && found->is_boolean() && found->get<bool>();
}

nlohmann::json array_or_empty(const nlohmann::json& row, const char* key) {
    auto found = row.find(key);
    return found != row.end() && found->is_array() ? *found : nlohmann::json::array();
}

nlohmann::json purge_at_json(const nlohmann::json& row) {
    auto purge = purge_time_text(deletion_bin_text_or_empty(row, "deleted_at"));
    return purge ? nlohmann::json(*purge) : nlohmann::json(nullptr);
}

// Accepts {"emails": [...]} and unwraps one-element arrays around it by calling itself. An empty
// "emails" array is a valid empty bin, whereas a bare [] or an array of two gives none, which the
// list handler turns into its 502.
std::optional<std::vector<nlohmann::json>> emails_of(const nlohmann::json& value) {
    if (value.is_object()) {
        auto emails = value.find("emails");
        if (emails == value.end() || !emails->is_array()) return std::nullopt;
        return std::vector<nlohmann::json>(emails->begin(), emails->end());
    }
    if (value.is_array() && value.size() == 1) return emails_of(value[0]);
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<nlohmann::json>> deleted_emails_from_answer(const nlohmann::json& answer) {
    return emails_of(take_json_field(answer, "list_deleted_emails"));
}

// Who deleted a mail, as the page shows it: the user's own name, else a word for another member
// in the page's language.
nlohmann::json deleted_by_text(const RequestContext& context, const nlohmann::json& deleted_by,
                               std::string_view lang) {
    if (!deleted_by.is_string()) return nullptr;
    if (deleted_by.get<std::string>() == context.profile_id) return context.display_name;
    return lang == "en" ? "A member" : "成员";
}

namespace {

// The members a bin row has both in the bin's list and when it is opened.
nlohmann::json deleted_mail_fields(const RequestContext& context, const std::string& id,
                                   const nlohmann::json& row, std::string_view lang) {
    // Missing gateway values become null, except `deletedAt`, which falls back to an empty text.
    return {{"id", id},
            {"subject", deletion_bin_value_or_null(row, "subject")},
            {"senderName", deletion_bin_value_or_null(row, "sender_name")},
            {"senderAddress", deletion_bin_value_or_null(row, "sender_address")},
            {"receivedAt", deletion_bin_value_or_null(row, "received_at")},
            {"deletedAt", deletion_bin_text_or_empty(row, "deleted_at")},
            {"deletedBy", deleted_by_text(context, deletion_bin_value_or_null(row, "deleted_by"), lang)},
            {"purgeAt", purge_at_json(row)}};
}

}  // namespace

// The sum is plain elapsed time: a mail deleted at 08:00 UTC on the 1st of a 31-day month is due
// at 08:00 UTC on the 31st.
std::optional<std::string> purge_time_text(std::string_view deleted_at) {
    auto at = parse_rfc3339(deleted_at);
    if (!at) return std::nullopt;
    return format_rfc3339_millis(*at + kRetention);
}

ApiReply list_deleted_emails_handler(const AppState& state, std::string_view lang) {
    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    // The 200 rows are asked of the procedure before the labels are judged below, so a member from
    // whom some mails are hidden gets a shorter list.
    auto answer = rpc_or_reply(*context, "list_deleted_emails",
                               {{"p_organization_id", context->organization_id},
                                {"p_team_id", context->team_id},
                                {"p_limit", 200}});
    if (!answer) return std::move(answer.error());
    auto rows = deleted_emails_from_answer(*answer);
    if (!rows) {
        log_line("[SERVER] list_deleted_emails 返回了无法识别的结果");
        return api_error_with_status(502, "corvane 服务出错了，请稍后再试");
    }
    auto catalogue = fetch_team_labels(*context);
    if (!catalogue) return std::move(catalogue.error());
    std::vector<nlohmann::json> kept;
    std::vector<std::string> ids;
    for (auto& row : *rows) {
        if (!labels_visible_to(*catalogue, deletion_bin_value_or_null(row, "ai_labels"),
                               context->profile_id)) {
            continue;
        }
        // The id has to be copied out before the row is moved into `kept` on the next line. A row
        // without a text id stays in the list but no summary is asked for it.
        if (row.is_object() && row.contains("id") && row["id"].is_string()) ids.push_back(row["id"]);
        kept.push_back(std::move(row));
    }
    GatewayQuery base;
    base.query_param("select", "id,ai_summary,has_attachments").query_param_number("limit", 1000);
    auto summaries = gateway_get_by_ids(*context, "email_messages", "id", ids, base);
    if (!summaries) return std::move(summaries.error());
    // The map points into `summaries`, which must stay alive and unchanged until the loop below is
    // done.
    std::map<std::string, const nlohmann::json*> summary_of;
    for (const auto& summary : *summaries) {
        if (summary.contains("id") && summary["id"].is_string())
            summary_of.emplace(summary["id"].get<std::string>(), &summary);
    }

    auto db = open_database(state.db_path ? *state.db_path : std::filesystem::path());
    if (!db) return internal_error_reply(db.error());
    auto preview = db->prepare("SELECT body_preview FROM email_messages WHERE id = ?1");
    if (!preview) return api_internal_error(preview.error());
    nlohmann::json emails = nlohmann::json::array();
    for (const auto& row : kept) {
        const std::string id = deletion_bin_text_or_empty(row, "id");
        auto found = summary_of.find(id);
        const nlohmann::json* summary = found == summary_of.end() ? nullptr : found->second;
        // The preview is the AI summary if there is one, else the local `body_preview`, else null.
        // A mail with no local row and one whose stored preview is NULL end the same way.
        nlohmann::json item_preview = nullptr;
        const std::string ai_summary =
            summary ? deletion_bin_text_or_empty(*summary, "ai_summary") : "";
        if (!ai_summary.empty()) {
            item_preview = ai_summary;
        } else {
            // The statement is shared by the whole loop and may still stand on the row of an
            // earlier mail, so it is reset before the next id is bound.
            preview->reset();
            if (auto bound = preview->bind_all(id); !bound) return api_internal_error(bound.error());
            auto step = preview->step();
            if (!step) return api_internal_error(step.error());
            if (*step == Stmt::Step::row && !preview->column_is_null(0))
                item_preview = preview->column_text(0);
        }
        nlohmann::json item = deleted_mail_fields(*context, id, row, lang);
        item["preview"] = std::move(item_preview);
        item["hasAttachments"] = summary ? flag_or_false(*summary, "has_attachments") : false;
        emails.push_back(std::move(item));
    }
    return ApiReply::json({{"emails", std::move(emails)}, {"retentionDays", kRetentionDays}});
}

ApiReply get_deleted_email(const AppState& state, const std::string& mail_id, std::string_view lang) {
    // Ids reach gateway filters only as UUIDs; anything else is in no bin.
    if (!is_uuid(mail_id)) return api_error_with_status(404, kNotInBin);
    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    // The filter leaves `deleted_at` out, so live and purged mails are found too and sorted out
    // below.
    GatewayQuery query = scope_filter(*context);
    query
        .query_param("select",
                     "id,subject,sender_name,sender_address,received_at,deleted_at,deleted_by,"
                     "purged_at,to_recipients,cc_recipients,ai_summary,has_attachments,ai_labels")
        .query_filter("id", "eq", mail_id);
    auto found = select_one_or_reply(*context, "email_messages", query);
    if (!found) return std::move(found.error());
    if (!*found) return api_error_with_status(404, kNotInBin);
    const nlohmann::json& row = **found;
    // In the bin means deleted and not yet purged. The check also guarantees that `deleted_at` is
    // present, which `row["deleted_at"]` further down relies on: indexing a const object with a
    // missing key is undefined.
    if (deletion_bin_value_or_null(row, "deleted_at").is_null() ||
        !deletion_bin_value_or_null(row, "purged_at").is_null()) {
        return api_error_with_status(404, kNotInBin);
    }
    // The route bypasses the router's mail check, so the labels are checked here.
    auto catalogue = fetch_team_labels(*context);
    if (!catalogue) return std::move(catalogue.error());
    // A hidden mail gets the same 404 as an unknown one, so the answer does not tell the two
    // apart.
    if (!labels_visible_to(*catalogue, deletion_bin_value_or_null(row, "ai_labels"),
                           context->profile_id)) {
        return api_error_with_status(404, kNotInBin);
    }

    // This comes before the SELECT of the body because it may bring the body in. After a failure
    // the answer goes on with whatever the local row holds.
    if (auto loaded = load_email_source(state, mail_id); !loaded) {
        log_line(fmt::format("[EMAILS] 已删除邮件 {} 补拉正文失败：{}", mail_id, loaded.error().message));
    }
    auto db = open_database(state.db_path ? *state.db_path : std::filesystem::path());
    if (!db) return internal_error_reply(db.error());
    // Only a row without a mark is written, so a deletion time already stored here stays. A
    // gateway time that does not parse skips the update, not the answer.
    if (auto deleted_at = json_timestamp(row["deleted_at"])) {
        auto mark = db->prepare(
            "UPDATE email_messages SET deleted_at = ?2 WHERE id = ?1 AND deleted_at IS NULL");
        if (!mark) return api_internal_error(mark.error());
        auto ran = mark->bind_all(mail_id, format_rfc3339_millis(*deleted_at)).and_then([&] {
            return mark->run();
        });
        if (!ran) return api_internal_error(ran.error());
    }
    // A row purged here gives no result, and like a missing row it leaves the empty text and null
    // HTML set below.
    auto body = db->prepare(
        "SELECT body_text, body_html FROM email_messages WHERE id = ?1 AND purged_at IS NULL");
    if (!body) return api_internal_error(body.error());
    if (auto bound = body->bind_all(mail_id); !bound) return api_internal_error(bound.error());
    auto step = body->step();
    if (!step) return api_internal_error(step.error());
    std::string text;
    nlohmann::json html = nullptr;
    if (*step == Stmt::Step::row) {
        text = body->column_text(0);
        if (!body->column_is_null(1)) {
            // When the sanitizer yields nothing, `html` stays null; the stored HTML is not sent in
            // its place.
            if (auto cleaned = sanitize_mail_html(body->column_bytes(1), {})) html = std::move(*cleaned);
        }
    }
    nlohmann::json email = deleted_mail_fields(*context, mail_id, row, lang);
    email["toRecipients"] = array_or_empty(row, "to_recipients");
    email["ccRecipients"] = array_or_empty(row, "cc_recipients");
    email["aiSummary"] = deletion_bin_value_or_null(row, "ai_summary");
    email["hasAttachments"] = flag_or_false(row, "has_attachments");
    email["bodyText"] = normalize_plain_text(text);
    email["bodyHtml"] = std::move(html);
    return ApiReply::json({{"email", std::move(email)}});
}

}  // namespace corvane
