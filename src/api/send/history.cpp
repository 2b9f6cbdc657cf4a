/*
 * Builds one time-ordered list of what was sent from a mail out of two sources, the gateway and
 * the local database. list_reply_history first proves that the mail is visible in the caller's
 * scope, then reads the gateway rows and their senders' profiles, then the local rows. Both kinds
 * are brought to the same JSON shape before merge_local_history_rows drops local copies of gateway
 * records and sort_history_by_created_at sets the final order. A failed read at any stage ends the
 * request with an error, so a partial list is never returned.
 */
#include "api/send/history.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "gateway/request_context.h"
#include "base/json_fields.h"
#include "base/json_record.h"
#include "base/time_text.h"
#include "base/uuid.h"

namespace corvane {

namespace {

// These names must match the keys in copy_history_keys: a column added to one and not the other is
// either fetched for nothing or copied without having been asked for.
constexpr const char* kGatewayHistoryColumns =
    "id,sent_by,reply_mode,to_recipients,cc_recipients,bcc_recipients,body_text,body_html,"
    "attachments,status,error_message,sent_at,created_at,signature_text";

// history_row_from_local reads these columns by position, so a column inserted in the middle
// shifts all later indexes. The literal 100 has to be kept equal to kReplyHistoryLimit by hand.
// ORDER BY decides which rows survive the limit; the order shown to the user is set later by
// sort_history_by_created_at.
constexpr const char* kLocalHistoryQuery =
    "SELECT id, reply_mode, to_recipients, cc_recipients, bcc_recipients, body_text, body_html, attachments, status,\n"
    "                error_message, sent_at, created_at, signature_text\n"
    "         FROM sent_email_messages WHERE source_email_message_id = ?1 ORDER BY created_at LIMIT 100";

ApiError history_mail_not_found() { return api_error_with_status(404, "邮件不存在或无权查看"); }

// A stored list column: its JSON when it reads as JSON, else an empty list.
nlohmann::json stored_json_list(const std::optional<std::string>& text) {
    if (!text) return nlohmann::json::array();
    auto parsed = parse_json_text(*text);
    // An unreadable list costs only its own value; the rest of the record is still shown.
    if (!parsed) return nlohmann::json::array();
    return std::move(parsed->value);
}

// Keeps a null column apart from an empty string: the first becomes JSON null, the second "".
nlohmann::json history_optional_text_json(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// The same set of keys for every item, whichever source it came from.
void copy_history_keys(const nlohmann::json& row, nlohmann::json& item) {
    for (const char* key : {"id", "sent_by", "reply_mode", "to_recipients", "cc_recipients",
                            "bcc_recipients", "body_text", "body_html", "attachments", "status",
                            "error_message", "sent_at", "created_at", "signature_text"}) {
        item[key] = json_member(row, key);
    }
}

ApiResult<std::vector<nlohmann::json>> read_local_history(const AppState& state,
                                                          const std::string& id,
                                                          const RequestContext& context,
                                                          const nlohmann::json& signed_in_user) {
    // The query selects by mail id alone, without any scope condition, so this may only run after
    // list_reply_history has found the mail through the gateway.
    auto db = open_database(state.db_path ? *state.db_path : std::filesystem::path());
    if (!db) return refuse(internal_error_reply(db.error()));
    auto stmt = db->prepare(kLocalHistoryQuery);
    if (!stmt) return refuse(internal_error_reply(stmt.error()));
    if (auto bound = stmt->bind_all(id); !bound) return refuse(internal_error_reply(bound.error()));
    std::vector<nlohmann::json> items;
    while (true) {
        auto step = stmt->step();
        // Rows already collected are discarded when a later step or conversion fails.
        if (!step) return refuse(internal_error_reply(step.error()));
        if (*step != Stmt::Step::row) break;
        auto item = history_row_from_local(*stmt, context.profile_id, signed_in_user);
        if (!item) return refuse(internal_error_reply(item.error()));
        items.push_back(std::move(*item));
    }
    return items;
}

}  // namespace

std::vector<std::string> collect_sent_by_ids(const std::vector<nlohmann::json>& rows) {
    std::vector<std::string> ids;
    for (const auto& row : rows) {
        if (auto id = json_text(json_member(row, "sent_by"))) ids.push_back(std::move(*id));
    }
    return ids;
}

Result<nlohmann::json> history_row_from_local(const Stmt& row, const std::string& profile_id,
                                              const nlohmann::json& signed_in_user) {
    // The index alone picks the value; the name only goes into the error message, so the two must
    // be kept in step with the query by hand.
    auto required = [&](int column, const char* name) -> Result<std::string> {
        if (row.column_is_null(column))
            return fail(fmt::format("本地发件记录的 {} 为空", name));
        return row.column_text(column);
    };
    auto id = required(0, "id");
    if (!id) return fail(std::move(id.error()));
    auto mode = required(1, "reply_mode");
    if (!mode) return fail(std::move(mode.error()));
    auto body_text = required(5, "body_text");
    if (!body_text) return fail(std::move(body_text.error()));
    auto status = required(8, "status");
    if (!status) return fail(std::move(status.error()));
    auto created_at = required(11, "created_at");
    if (!created_at) return fail(std::move(created_at.error()));

    nlohmann::json item = nlohmann::json::object();
    item["id"] = *id;
    // The local query has no sender column. Every local record is attributed to the signed-in
    // profile, here and in "sender" below.
    item["sent_by"] = profile_id;
    item["reply_mode"] = *mode;
    item["to_recipients"] = stored_json_list(row.column_optional_text(2));
    item["cc_recipients"] = stored_json_list(row.column_optional_text(3));
    item["bcc_recipients"] = stored_json_list(row.column_optional_text(4));
    item["body_text"] = *body_text;
    item["body_html"] = history_optional_text_json(row.column_optional_text(6));
    item["attachments"] = stored_json_list(row.column_optional_text(7));
    item["status"] = *status;
    item["error_message"] = history_optional_text_json(row.column_optional_text(9));
    item["sent_at"] = history_optional_text_json(row.column_optional_text(10));
    item["created_at"] = *created_at;
    item["signature_text"] = history_optional_text_json(row.column_optional_text(12));
    item["sender"] = signed_in_user;
    return item;
}

std::vector<nlohmann::json> merge_local_history_rows(std::vector<nlohmann::json> gateway_items,
                                                     std::vector<nlohmann::json> local_items,
                                                     const std::set<std::string>& gateway_ids) {
    // On a shared id the gateway's item wins: gateway A, B and local B, C give A, B, C. A local
    // item without a text id cannot be matched and is kept. The set is not extended here, so local
    // items are not compared with each other.
    for (auto& item : local_items) {
        auto id = json_text(json_member(item, "id"));
        if (id && gateway_ids.contains(*id)) continue;
        gateway_items.push_back(std::move(item));
    }
    return gateway_items;
}

void sort_history_by_created_at(std::vector<nlohmann::json>& items) {
    // Keys are read once: a parse per comparison would cost the sort's log factor again.
    std::vector<std::pair<std::optional<SysTime>, std::size_t>> keys;
    keys.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The index travels with the key, so the sort moves small pairs and the JSON items are
        // moved just once afterwards.
        keys.emplace_back(json_timestamp(json_member(items[i], "created_at")), i);
    }
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
        // A missing time sorts before a present one, and two missing times compare as equal, which
        // the sort needs for a consistent order. Times 10:00, missing, 09:00 at indexes 0, 1, 2
        // come out as 1, 2, 0.
        if (!a.first || !b.first) return !a.first && b.first;
        return *a.first < *b.first;
    });
    std::vector<nlohmann::json> sorted;
    sorted.reserve(items.size());
    for (const auto& key : keys) sorted.push_back(std::move(items[key.second]));
    items = std::move(sorted);
}

ApiReply list_reply_history(const AppState& state, const std::string& id) {
    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    // Gateway mail rows carry UUID ids; anything else cannot name one and is not sent there.
    if (!is_uuid(id)) return history_mail_not_found();

    // This lookup guards everything below, including the local read. Deleted mails are filtered
    // out here, so their history is answered with the same 404 as an unknown id.
    GatewayQuery mail_query = scope_filter(*context);
    mail_query.query_filter("id", "eq", id)
        .query_filter("deleted_at", "is", "null")
        .query_param("select", "id");
    auto mail = select_one_or_reply(*context, "email_messages", mail_query);
    if (!mail) return std::move(mail.error());
    // The outer result says whether the request worked, the inner one whether a row was found.
    if (!*mail) return history_mail_not_found();

    GatewayQuery sent_query = scope_filter(*context);
    sent_query.query_filter("source_email_message_id", "eq", id)
        .query_param("select", kGatewayHistoryColumns)
        .query_order("created_at.asc")
        .query_param_number("limit", kReplyHistoryLimit);
    auto rows = select_or_reply(*context, "sent_email_messages", sent_query);
    if (!rows) return std::move(rows.error());

    std::vector<std::string> senders = collect_sent_by_ids(*rows);
    // unique only removes neighbours, hence the sort first: B, A, B becomes A, B, B and then A, B.
    std::sort(senders.begin(), senders.end());
    senders.erase(std::unique(senders.begin(), senders.end()), senders.end());
    // Profile ids are UUIDs; another text could not match one and must not shape the filter.
    std::erase_if(senders, [](const std::string& sender) { return !is_uuid(sender); });
    std::vector<nlohmann::json> profiles;
    // Without a usable sender id there is nothing to look up, and the profile request is skipped.
    if (!senders.empty()) {
        GatewayQuery profile_query;
        profile_query.query_param("select", "id,display_name,email")
            .query_param_number("limit", kReplyHistoryLimit);
        // The limit is enough for all profiles, because at most kReplyHistoryLimit sent rows were
        // asked for and each names at most one sender.
        auto read = gateway_get_by_ids(*context, "profiles", "id", senders, profile_query);
        if (!read) return std::move(read.error());
        profiles = std::move(*read);
    }

    std::vector<nlohmann::json> gateway_items;
    std::set<std::string> gateway_ids;
    gateway_items.reserve(rows->size());
    for (const auto& row : *rows) {
        nlohmann::json item = nlohmann::json::object();
        copy_history_keys(row, item);
        // Stays null when no profile matches, for example when the sender's id was removed from
        // the lookup above.
        item["sender"] = nullptr;
        const nlohmann::json& sent_by = json_member(row, "sent_by");
        for (const auto& profile : profiles) {
            if (json_member(profile, "id") == sent_by) {
                item["sender"] = profile;
                break;
            }
        }
        if (auto row_id = json_text(json_member(row, "id"))) gateway_ids.insert(*row_id);
        gateway_items.push_back(std::move(item));
    }

    // Has the same three keys as the profile query selects, so "sender" looks alike for local and
    // gateway items.
    nlohmann::json signed_in_user = {{"id", context->profile_id},
                                     {"display_name", context->display_name},
                                     {"email", history_optional_text_json(context->email)}};
    auto local_items = read_local_history(state, id, *context, signed_in_user);
    if (!local_items) return std::move(local_items.error());

    std::vector<nlohmann::json> items =
        merge_local_history_rows(std::move(gateway_items), std::move(*local_items), gateway_ids);
    // Needed because merging only appends the local items. The sort is stable, so at equal
    // instants the gateway's item stays first. With both sources at their limit the list holds up
    // to 200 items.
    sort_history_by_created_at(items);
    return ApiReply::json(nlohmann::json{{"replies", items}});
}

}  // namespace corvane
