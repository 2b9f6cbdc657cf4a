/*
 * Lists, edits and deletes the remembered attachment passwords visible in the request's scope.
 * Editing and deleting both go through find_remembered_password, which settles existence and
 * permission, and then write with the scope filter applied again. The row read there also supplies
 * the old values for the audit entry, which is written only after the gateway confirms a changed
 * row. Listing joins mailbox addresses and creator names from two further reads, whose failure
 * leaves gaps in the list but does not fail it.
 */
#include "api/attachment_passwords/remembered_passwords.h"

#include <fmt/format.h>

#include <cstdint>
#include <limits>

#include "api/emails/event_writers.h"
#include "gateway/request_context.h"
#include "base/logging.h"
#include "base/time_text.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"
#include "base/uuid.h"

namespace corvane {

namespace {

// The password is not among the columns read, so no reply or audit entry built from these rows can
// carry it. mailbox_id, sender_domain and created_by must stay in the list: the conflict check and
// the permission check read them.
constexpr const char* kColumns =
    "id,mailbox_id,sender_domain,filename_keyword,hit_count,last_used_at,created_by,created_at";
constexpr const char* kRememberedPasswordsTable = "attachment_password_memory";
constexpr const char* kConflict =
    "这个发件域已经有一条同样文件名条件的密码了，请换个关键词或先删掉那条";

// The result refers into `row` or to a shared null, so the row must outlive it. A discarded parse
// result is no object and also gives null, which lets callers pass an unchecked request body.
const nlohmann::json& member(const nlohmann::json& row, const char* key) {
    static const nlohmann::json kNull;
    if (!row.is_object()) return kNull;
    auto found = row.find(key);
    return found == row.end() ? kNull : *found;
}

// None means missing, null or of another type; an empty text is still returned as a text.
std::optional<std::string> remembered_passwords_text_member(const nlohmann::json& row,
                                                            const char* key) {
    const nlohmann::json& value = member(row, key);
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

// The length test admits only the 36-character form, whatever other spellings is_uuid may accept.
bool is_row_id(std::string_view id) { return id.size() == 36 && is_uuid(id); }

std::int64_t hit_count_of(const nlohmann::json& value) {
    // is_number_integer is also true for unsigned values, hence the second test. A parsed 12 is
    // unsigned and takes the branch below, -1 is returned here, and 9223372036854775808 (one above
    // the int64 maximum), 3.5 or a text end as 0.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        auto count = value.get<std::uint64_t>();
        if (count <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(count);
        }
    }
    return 0;
}

// No recorded creator gives JSON null. A creator whose profile was not loaded, or has neither name
// nor email, gives "未知成员"; an empty display name falls through to the email.
nlohmann::json created_by_name(const nlohmann::json& row,
                               const std::map<std::string, nlohmann::json>& profiles) {
    auto creator = remembered_passwords_text_member(row, "created_by");
    if (!creator) return nullptr;
    auto profile = profiles.find(*creator);
    if (profile == profiles.end()) return "未知成员";
    for (const char* key : {"display_name", "email"}) {
        auto text = remembered_passwords_text_member(profile->second, key);
        if (text && !text->empty()) return *text;
    }
    return "未知成员";
}

// The keyword the page typed, checked and cleaned; none for "no keyword".
ApiResult<std::optional<std::string>> cleaned_keyword(const nlohmann::json& body) {
    const nlohmann::json& value = member(body, "filenameKeyword");
    if (!value.is_null() && !value.is_string()) {
        return refuse(api_error_with_status(400, "文件名关键词应当是文字"));
    }
    std::string_view typed = value.is_string() ? trim_unicode_space(value.get_ref<const std::string&>())
                                               : std::string_view();
    // The limit applies to the trimmed text before control characters are dropped: 101 characters
    // are refused even if one of them would be removed below.
    if (char_count(typed) > kMaxFilenameKeywordChars) {
        return refuse(api_error_with_status(400, "文件名关键词最多 100 字"));
    }
    std::string kept;
    for (std::size_t pos = 0; pos < typed.size();) {
        char32_t cp = utf8_next(typed, pos);
        // Drops U+0000–U+001F and U+007F–U+009F; the ordinary space, 32, is kept. utf8_next has
        // already moved `pos`, so skipping a character still advances the loop.
        if (cp < 32 || (cp >= 127 && cp <= 159)) continue;
        utf8_append(kept, cp);
    }
    // Dropping a control character can expose a space at either end: U+0001, a space and "a"
    // become a space and "a", so the text is trimmed again. A keyword with nothing left counts as
    // none.
    std::string_view keyword = trim_unicode_space(kept);
    if (keyword.empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::string(keyword));
}

// None becomes JSON null, so a PATCH built with it clears the stored keyword.
nlohmann::json optional_json(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json();
}

}  // namespace

// The rows are keyed by their own "id", so `select` must include it; otherwise every row is
// skipped. A failed read is logged and gives an empty map, the same as finding nothing, and
// callers must cope with absent ids.
std::map<std::string, nlohmann::json> load_rows_by_id(const RequestContext& context,
                                                      std::string_view table,
                                                      std::span<const std::string> ids,
                                                      std::string_view select,
                                                      const GatewayQuery& extra) {
    std::map<std::string, nlohmann::json> rows;
    if (ids.empty()) return rows;
    GatewayQuery query = extra;
    query.query_param("select", select).query_param_number("limit", 100);
    auto read = gateway_get_by_ids(context, table, "id", ids, query);
    if (!read) {
        log_line(fmt::format("[MAILBOX] 读取 {} 失败：{}", table, read.error().message));
        return rows;
    }
    for (nlohmann::json& row : *read) {
        auto id = remembered_passwords_text_member(row, "id");
        // `id` is a copy, so it stays valid when the row is moved into the map. Rows without a
        // usable id are left out.
        if (id && !id->empty()) rows[*id] = std::move(row);
    }
    return rows;
}

ApiResult<nlohmann::json> find_remembered_password(const RequestContext& context,
                                                   std::string_view id, std::string_view action) {
    // A malformed id gets the same 404 as an unknown one, without a gateway read.
    if (!is_row_id(id)) return refuse(api_error_with_status(404, kRememberedPasswordMissing));
    // The scope filter makes a row outside the request's scope look missing: the answer is 404,
    // not 403.
    GatewayQuery query = scope_filter(context);
    query.query_param("select", kColumns).query_filter("id", "eq", id);
    auto row = select_one_or_reply(context, kRememberedPasswordsTable, query);
    if (!row) return refuse(std::move(row.error()));
    if (!*row || !(*row)->is_object()) {
        return refuse(api_error_with_status(404, kRememberedPasswordMissing));
    }
    // A row without a creator compares unequal to any profile id, so only a team admin may change
    // it.
    if (context.role != "team_admin" &&
        remembered_passwords_text_member(**row, "created_by") != context.profile_id) {
        return refuse(api_error_with_status(403, fmt::format("只有团队管理者或记住它的人可以{}", action)));
    }
    return std::move(**row);
}

ApiReply list_attachment_passwords(const AppState& state, const ApiRequest& request) {
    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    const bool can_manage = context->role == "team_admin";
    std::optional<std::string> mailbox_id;
    if (auto given = request.query.find("mailboxId");
        given != request.query.end() && !given->second.empty()) {
        // A malformed mailbox id cannot match a row, so the answer is an empty list and not an
        // error.
        if (!is_row_id(given->second)) {
            return ApiReply::json({{"canManage", can_manage}, {"passwords", nlohmann::json::array()}});
        }
        mailbox_id = given->second;
    }
    GatewayQuery query = scope_filter(*context);
    query.query_param("select", kColumns).query_order("created_at.desc").query_param_number("limit", 200);
    auto rows = select_or_reply(*context, kRememberedPasswordsTable, query);
    if (!rows) return std::move(rows.error());
    // Rows without a mailbox stay in the list for any chosen mailbox. With rows for none, A and B,
    // choosing A keeps the first two.
    if (mailbox_id) {
        std::erase_if(*rows, [&](const nlohmann::json& row) {
            const nlohmann::json& value = member(row, "mailbox_id");
            return !value.is_null() && !(value.is_string() && value.get_ref<const std::string&>() == *mailbox_id);
        });
    }
    std::vector<std::string> mailbox_ids, creator_ids;
    for (const nlohmann::json& row : *rows) {
        if (auto id = remembered_passwords_text_member(row, "mailbox_id"))
            mailbox_ids.push_back(*id);
        if (auto id = remembered_passwords_text_member(row, "created_by"))
            creator_ids.push_back(*id);
    }
    // The team condition limits the addresses to mailboxes of the current team; another mailbox is
    // listed with its id and a null email. Profiles are looked up by id alone.
    GatewayQuery in_team;
    in_team.query_filter("team_id", "eq", context->team_id);
    const auto mailboxes = load_rows_by_id(*context, "mailbox_connections", mailbox_ids, "id,email", in_team);
    const auto profiles =
        load_rows_by_id(*context, "profiles", creator_ids, "id,display_name,email", GatewayQuery{});

    nlohmann::json items = nlohmann::json::array();
    for (const nlohmann::json& row : *rows) {
        const auto mailbox = remembered_passwords_text_member(row, "mailbox_id");
        nlohmann::json mailbox_email;
        if (mailbox) {
            if (auto found = mailboxes.find(*mailbox); found != mailboxes.end()) {
                mailbox_email = member(found->second, "email");
            }
        }
        const auto creator = remembered_passwords_text_member(row, "created_by");
        // canDelete follows the rule of find_remembered_password, admin or creator, so the page
        // offers what the delete request will accept. A missing creator equals no profile id.
        items.push_back({{"id", member(row, "id")},
                         {"senderDomain", member(row, "sender_domain")},
                         {"filenameKeyword", member(row, "filename_keyword")},
                         {"mailboxId", optional_json(mailbox)},
                         {"mailboxEmail", mailbox_email},
                         {"hitCount", hit_count_of(member(row, "hit_count"))},
                         {"lastUsedAt", member(row, "last_used_at")},
                         {"createdAt", member(row, "created_at")},
                         {"createdBy", created_by_name(row, profiles)},
                         {"canDelete", can_manage || creator == context->profile_id}});
    }
    return ApiReply::json({{"canManage", can_manage}, {"passwords", std::move(items)}});
}

ApiReply update_attachment_password(const AppState& state, const ApiRequest& request) {
    // The id and keyword are checked before the request context is built, so a malformed request
    // is answered without touching the gateway.
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    const auto id = remembered_passwords_text_member(body, "id");
    if (!id || !is_row_id(*id)) return api_error_with_status(404, kRememberedPasswordMissing);
    auto keyword = cleaned_keyword(body);
    if (!keyword) return std::move(keyword.error());

    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    auto row = find_remembered_password(*context, *id, "修改");
    if (!row) return std::move(row.error());
    const auto stored = remembered_passwords_text_member(*row, "filename_keyword");
    // An unchanged keyword, or none both before and after, succeeds without a write or an audit
    // entry. The comparison is exact, so a change of letter case counts as a change.
    if ((!*keyword && !stored) || (*keyword && stored && **keyword == *stored)) {
        return ApiReply::json({{"success", true}});
    }

    // Looks for a row with the same sender domain, mailbox and new keyword. Absent values need "is
    // null", because in SQL an equality test never matches null.
    GatewayQuery same = scope_filter(*context);
    same.query_param("select", "id")
        .query_filter("sender_domain", "eq",
                      remembered_passwords_text_member(*row, "sender_domain").value_or(""));
    if (auto mailbox = remembered_passwords_text_member(*row, "mailbox_id")) {
        same.query_filter("mailbox_id", "eq", *mailbox);
    } else {
        same.query_filter("mailbox_id", "is", "null");
    }
    if (*keyword) {
        same.query_filter("filename_keyword", "eq", **keyword);
    } else {
        same.query_filter("filename_keyword", "is", "null");
    }
    auto other = select_one_or_reply(*context, kRememberedPasswordsTable, same);
    if (!other) return std::move(other.error());
    // The row being edited is no conflict with itself, hence the comparison of ids.
    if (*other && member(**other, "id") != member(*row, "id")) return api_error_with_status(409, kConflict);

    // Selecting "id" makes the write return the rows it changed, which the emptiness test below
    // depends on.
    GatewayQuery target = scope_filter(*context);
    target.query_param("select", "id").query_filter("id", "eq", *id);
    auto written = gateway_write(
        *context->tables, context->access_token, "PATCH", kRememberedPasswordsTable, target,
        {{"filename_keyword", optional_json(*keyword)}, {"updated_at", now_rfc3339_millis()}});
    if (!written) {
        if (is_duplicate_key_error(written.error())) {
            // Another writer took the same keyword between the check and the write.
            return api_error_with_status(409, kConflict);
        }
        return map_gateway_error(std::move(written.error()));
    }
    // No returned row means the write matched nothing, for example because the row was deleted
    // after it was read. That is a 404 and leaves no audit entry.
    if (written->empty()) return api_error_with_status(404, kRememberedPasswordMissing);
    write_audit_log(*context, "attachment_password.update", kRememberedPasswordsTable, *id,
                    {{"sender_domain", member(*row, "sender_domain")},
                     {"mailbox_id", member(*row, "mailbox_id")},
                     {"filename_keyword_from", member(*row, "filename_keyword")},
                     {"filename_keyword_to", optional_json(*keyword)}});
    return ApiReply::json({{"success", true}});
}

ApiReply delete_attachment_password(const AppState& state, const ApiRequest& request) {
    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    auto given = request.query.find("id");
    // A missing id becomes an empty text, which fails the id check in find_remembered_password and
    // ends in its 404.
    const std::string id = given == request.query.end() ? std::string() : given->second;
    auto row = find_remembered_password(*context, id, "删除");
    if (!row) return std::move(row.error());
    GatewayQuery target = scope_filter(*context);
    target.query_param("select", "id").query_filter("id", "eq", id);
    auto deleted = delete_or_reply(*context, kRememberedPasswordsTable, target);
    if (!deleted) return std::move(deleted.error());
    // An empty result means someone else removed the row after the check, so this request reports
    // 404 and does not log a deletion it did not make.
    if (deleted->empty()) return api_error_with_status(404, kRememberedPasswordMissing);
    // The details come from the row read before the delete, since the gateway no longer holds it.
    // The hit count is kept as stored, not passed through hit_count_of.
    write_audit_log(*context, "attachment_password.delete", kRememberedPasswordsTable, id,
                    {{"sender_domain", member(*row, "sender_domain")},
                     {"mailbox_id", member(*row, "mailbox_id")},
                     {"filename_keyword", member(*row, "filename_keyword")},
                     {"hit_count", member(*row, "hit_count")}});
    return ApiReply::json({{"success", true}});
}

}  // namespace corvane
