#include "api/emails/deletion.h"

#include <array>

#include "api/emails/email_state_bodies.h"
#include "api/emails/handling.h"
#include "api/emails/event_writers.h"
#include "api/labels/catalogue.h"
#include "gateway/request_context.h"
#include "base/database.h"
#include "base/uuid.h"
#include "mail/mail_records.h"

namespace corvane {

namespace {

constexpr std::array<std::string_view, 5> kRestoreTargets = {"done", "triage", "reopen", "to_mine",
                                                             "no_action"};
constexpr const char* kChangedMeanwhile = "这封邮件的状态刚刚变过，请刷新后再试";

bool holds_value(const nlohmann::json& row, const char* key) {
    auto found = row.find(key);
    return found != row.end() && !found->is_null();
}

nlohmann::json value_or_null(const nlohmann::json& row, const char* key) {
    auto found = row.find(key);
    return found != row.end() ? *found : nlohmann::json(nullptr);
}

ApiReply success(std::string_view notice) {
    nlohmann::ordered_json reply;
    reply["success"] = true;
    reply["notice"] = notice;
    return ApiReply::json_record(std::move(reply));
}

// A procedure has done its change only when it answers true, bare or wrapped.
bool procedure_said_true(const nlohmann::json& answer, std::string_view name) {
    const nlohmann::json value = take_json_field(answer, name);
    return value.is_boolean() && value.get<bool>();
}

ApiResult<> run_local(const AppState& state,
                      const std::function<ApiResult<>(Db&)>& statements) {
    auto db = open_database(state.db_path ? *state.db_path : std::filesystem::path());
    if (!db) return refuse(internal_error_reply(db.error()));
    return statements(*db);
}

ApiResult<> run_statement(Db& db, std::string_view sql, const std::string& id,
                          const std::optional<std::string>& time) {
    auto stmt = db.prepare(sql);
    if (!stmt) return refuse(api_internal_error(stmt.error()));
    auto bound = time ? stmt->bind_all(id, *time) : stmt->bind_all(id);
    if (!bound) return refuse(api_internal_error(bound.error()));
    if (auto ran = stmt->run(); !ran) return refuse(api_internal_error(ran.error()));
    return {};
}

constexpr const char* kMarkDeleted =
    "UPDATE email_messages SET deleted_at = ?2 WHERE id = ?1 AND deleted_at IS NULL";

}  // namespace

ApiResult<nlohmann::json> fetch_email_deletion_state(const RequestContext& context,
                                                     const std::string& mail_id) {
    GatewayQuery query = scope_filter(context);
    query.query_param("select", "id,subject,sender_address,deleted_at,purged_at")
        .query_filter("id", "eq", mail_id);
    auto row = select_one_or_reply(context, "email_messages", query);
    if (!row) return refuse(std::move(row.error()));
    if (!*row) return refuse(api_error_with_status(404, "邮件不存在"));
    return std::move(**row);
}

void audit_email_action(const RequestContext& context, std::string_view action,
                        const nlohmann::json& row) {
    const nlohmann::json id = value_or_null(row, "id");
    write_audit_log(context, action, "email_message", id.is_string() ? id.get<std::string>() : "",
                    {{"subject", value_or_null(row, "subject")},
                     {"sender", value_or_null(row, "sender_address")}});
}

ApiReply delete_email(const AppState& state, const std::string& mail_id,
                      const std::function<SysTime()>& now) {
    // Ids reach gateway filters only as UUIDs; anything else names no mail.
    if (!is_uuid(mail_id)) return api_error_with_status(404, "邮件不存在");
    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    auto row = fetch_email_deletion_state(*context, mail_id);
    if (!row) return std::move(row.error());
    if (holds_value(*row, "deleted_at")) return api_error_with_status(400, "这封邮件已经删除了");

    const std::string at = format_rfc3339_millis(now());
    GatewayQuery query = scope_filter(*context);
    query.query_param("select", "id")
        .query_filter("id", "eq", mail_id)
        .query_filter("deleted_at", "is", "null");
    auto changed = update_or_reply(*context, "email_messages", query,
                                   {{"deleted_at", at}, {"deleted_by", context->profile_id}});
    if (!changed) return std::move(changed.error());
    if (changed->empty()) return api_error_with_status(400, "这封邮件刚刚已被删除");
    audit_email_action(*context, "email.delete", *row);

    // The same instant as on the gateway, so both bins count their 30 days alike.
    auto local = run_local(state, [&](Db& db) { return run_statement(db, kMarkDeleted, mail_id, at); });
    if (!local) return std::move(local.error());
    return success("邮件已删除，30 天内可在「已删除」中恢复");
}

ApiReply restore_email(const AppState& state, const ApiRequest& request,
                       const std::string& mail_id, const std::function<SysTime()>& now) {
    const auto body = read_body_or_empty<RestoreBody>(request.body);
    const std::string target = body.move_to.value_or("");
    if (!target.empty() &&
        std::find(kRestoreTargets.begin(), kRestoreTargets.end(), target) == kRestoreTargets.end()) {
        return api_error_with_status(400, "不支持的去处");
    }
    if (!is_uuid(mail_id)) return api_error_with_status(404, "邮件不存在");
    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    auto row = fetch_email_deletion_state(*context, mail_id);
    if (!row) return std::move(row.error());
    if (!holds_value(*row, "deleted_at")) return api_error_with_status(400, "这封邮件没有被删除");
    if (holds_value(*row, "purged_at")) {
        return api_error_with_status(410, "这封邮件删除已超过 30 天，内容已清除，无法恢复");
    }
    auto answer = rpc_or_reply(*context, "restore_deleted_email",
                               {{"p_email_id", mail_id},
                                {"p_organization_id", context->organization_id},
                                {"p_team_id", context->team_id}});
    if (!answer) return std::move(answer.error());
    if (!procedure_said_true(*answer, "restore_deleted_email")) {
        return api_error_with_status(409, kChangedMeanwhile);
    }
    audit_email_action(*context, "email.restore", *row);
    auto local = run_local(state, [&](Db& db) {
        return run_statement(db, "UPDATE email_messages SET deleted_at = NULL WHERE id = ?1 AND purged_at IS NULL",
                             mail_id, std::nullopt);
    });
    if (!local) return std::move(local.error());
    if (target.empty()) return success("邮件已恢复到收件箱");

    // The restore stands whatever the move does.
    auto moved = apply_handling_transition(state, *context, mail_id, target, "",
                                           HandlingScope::unspecified, false, now);
    nlohmann::ordered_json reply;
    reply["success"] = true;
    if (moved) {
        reply["moved"] = true;
        reply["state"] = moved->state;
        reply["notice"] = "邮件已恢复，" + moved->notice;
    } else {
        reply["moved"] = false;
        reply["notice"] = "邮件已恢复到原来的位置，但没能移过去：" + moved.error().message;
    }
    return ApiReply::json_record(std::move(reply));
}

ApiReply purge_deleted_email_handler(const AppState& state, const std::string& mail_id,
                                     const std::function<SysTime()>& now) {
    if (!is_uuid(mail_id)) return api_error_with_status(404, "邮件不存在");
    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    auto row = fetch_email_deletion_state(*context, mail_id);
    if (!row) return std::move(row.error());
    if (!holds_value(*row, "deleted_at")) {
        return api_error_with_status(400, "只能彻底删除已删除的邮件，请先删除");
    }
    if (holds_value(*row, "purged_at")) return api_error_with_status(410, "这封邮件已经彻底删除了");
    auto answer = rpc_or_reply(*context, "purge_deleted_email",
                               {{"p_email_id", mail_id},
                                {"p_organization_id", context->organization_id},
                                {"p_team_id", context->team_id}});
    if (!answer) return std::move(answer.error());
    if (!procedure_said_true(*answer, "purge_deleted_email")) {
        return api_error_with_status(409, kChangedMeanwhile);
    }
    audit_email_action(*context, "email.purge", *row);

    const SysTime at = now();
    auto local = run_local(state, [&](Db& db) -> ApiResult<> {
        // A row that never learned of the deletion is marked first, so the purge applies to it.
        if (auto marked = run_statement(db, kMarkDeleted, mail_id, format_rfc3339_millis(at)); !marked) {
            return marked;
        }
        auto purged = purge_local_email_content(db, mail_id, at);
        if (!purged) return refuse(api_internal_error(purged.error()));
        return {};
    });
    if (!local) return std::move(local.error());
    return success("邮件已彻底删除");
}

}  // namespace corvane
