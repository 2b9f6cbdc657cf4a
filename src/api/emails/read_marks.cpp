/*
 * Turns one request into either a single procedure call for the whole inbox or a check, lookup and
 * write for one mail. The one-mail path confirms the mail through the scope filter, looks for the
 * member's row, then inserts or updates it. Insert and update share the same fields, and lookup
 * and update share the same filter, so either route leaves the same mark.
 */
#include "api/emails/read_marks.h"

#include "api/emails/email_state_bodies.h"
#include "gateway/request_context.h"
#include "base/uuid.h"
#include "gateway/failures.h"

namespace corvane {

ApiReply set_email_read(const AppState& state, const ApiRequest& request,
                        const std::function<SysTime()>& now) {
    const auto body = read_body_or_empty<ReadBody>(request.body);
    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());

    // Wins over an id sent with it: {"id": ..., "markAllRead": true} marks the inbox, and "isRead"
    // is not looked at.
    if (body.mark_all_read.value_or(false)) {
        auto marked = rpc_or_reply(*context, "mark_inbox_read",
                                   {{"p_organization_id", context->organization_id},
                                    {"p_team_id", context->team_id},
                                    {"p_profile_id", context->profile_id},
                                    {"p_mailbox_id", nullptr}});
        if (!marked) return std::move(marked.error());
        return ApiReply::json({{"success", true}});
    }
    if (!body.id) return api_error_with_status(400, "缺少邮件 ID");
    const std::string& mail_id = *body.id;
    // Ids reach gateway filters only as UUIDs; anything else can name no mail.
    if (!is_uuid(mail_id)) return api_error_with_status(404, "邮件不存在或无权查看");
    const bool is_read = body.is_read.value_or(true);

    // The mark's own filter below knows only mail and member, so this lookup is what keeps a mark
    // off a deleted mail or one outside the scope.
    GatewayQuery mail_query = scope_filter(*context);
    mail_query.query_param("select", "id")
        .query_filter("id", "eq", mail_id)
        .query_filter("deleted_at", "is", "null");
    auto mail = select_one_or_reply(*context, "email_messages", mail_query);
    if (!mail) return std::move(mail.error());
    if (!*mail) return api_error_with_status(404, "邮件不存在或无权查看");

    // One instant for both times of the one write.
    const std::string at = format_rfc3339_millis(now());
    // Marking unread keeps the row and sets its read_at to null, while updated_at still moves.
    nlohmann::json fields{{"is_read", is_read},
                          {"read_at", is_read ? nlohmann::json(at) : nlohmann::json()},
                          {"updated_at", at}};

    GatewayQuery mark_query;
    mark_query.query_filter("email_message_id", "eq", mail_id)
        .query_filter("profile_id", "eq", context->profile_id);
    // Copied before the select is added, so the update below reuses the plain filter.
    GatewayQuery lookup = mark_query;
    lookup.query_param("select", "email_message_id");
    auto existing = select_one_or_reply(*context, "email_read_states", lookup);
    if (!existing) return std::move(existing.error());
    // Holds for unread too: "isRead": false on a mail without a row creates one.
    if (!*existing) {
        nlohmann::json row = fields;
        row["organization_id"] = context->organization_id;
        row["email_message_id"] = mail_id;
        row["profile_id"] = context->profile_id;
        auto created = insert_returning(*context, "email_read_states", row);
        if (created) return ApiReply::json({{"success", true}, {"isRead", is_read}});
        // Another request made the row in between: change it instead, so both succeed.
        if (!is_duplicate_key_error(created.error()))
            return map_gateway_error(std::move(created.error()));
    }
    // Reached when the lookup found a row or the insert met a duplicate key; only the mark's
    // fields change, not the row's keys.
    auto changed = update_or_reply(*context, "email_read_states", mark_query, fields);
    if (!changed) return std::move(changed.error());
    return ApiReply::json({{"success", true}, {"isRead", is_read}});
}

}  // namespace corvane
