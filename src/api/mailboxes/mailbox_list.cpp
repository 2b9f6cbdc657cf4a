#include "api/mailboxes/mailbox_list.h"

#include <fmt/format.h>

#include <map>

#include "api/labels/clear.h"
#include "api/mailboxes/team_mailbox.h"
#include "gateway/request_context.h"
#include "base/database.h"
#include "base/logging.h"
#include "base/unicode.h"
#include "mail/mailbox_removal.h"
#include "mail/signature.h"
#include "api/mailbox_access/account_refresh.h"
#include "runtime/named_thread.h"

namespace corvane {

namespace {

std::string trimmed_lower_text(const nlohmann::json& row, const char* key) {
    auto value = row.is_object() ? row.find(key) : row.end();
    if (!row.is_object() || value == row.end() || !value->is_string()) return {};
    return unicode_lower(trim_unicode_space(value->get_ref<const std::string&>()));
}

std::string mailbox_list_text_or_empty(const nlohmann::json& row, const char* key) {
    auto value = row.is_object() ? row.find(key) : row.end();
    if (!row.is_object() || value == row.end() || !value->is_string()) return {};
    return value->get<std::string>();
}

// Address to "has a signature", or none when the signatures could not be read.
std::optional<std::map<std::string, bool>> signature_flags(const RequestContext& context,
                                                           const std::vector<std::string>& emails) {
    GatewayQuery base;
    base.query_param("select", "mailbox_email,html")
        .query_filter("organization_id", "eq", context.organization_id)
        .query_filter("deleted_at", "is", "null")
        .query_param_number("limit", 500);
    auto rows = gateway_get_by_ids(context, "mailbox_signatures", "mailbox_email", emails, base);
    if (!rows) return std::nullopt;  // already logged where it was mapped
    std::map<std::string, bool> flags;
    for (const nlohmann::json& row : *rows) {
        const std::string html = mailbox_list_text_or_empty(row, "html");
        flags[mailbox_list_text_or_empty(row, "mailbox_email")] =
            html.find("<img") != std::string::npos || !signature_plain_text(html).empty();
    }
    return flags;
}

void start_refresh_after_delete(const AppState& state) {
    AppState copy = state;
    auto thread = spawn_named_thread("mailbox-refresh", [copy] { refresh_after_mailbox_delete(copy); });
    if (thread) {
        thread->detach();
        return;
    }
    // Everything local is already gone; the next sync round refreshes the registry itself.
    log_line(fmt::format("[MAILBOX] 删除后刷新邮箱失败：{}", thread.error().message));
    if (state.sync_wake) state.sync_wake->notify();
}

}  // namespace

ApiReply list_mailboxes(const AppState& state, const ApiRequest&) {
    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    GatewayQuery query = scope_filter(*context);
    query
        .query_param("select",
                     "id,team_id,provider,email,status,last_synced_at,last_error,created_at,settings")
        .query_in("status", {"pending", "syncing", "connected", "error", "paused"})
        .query_order("created_at.desc")
        .query_param_number("limit", 100);
    auto rows = select_or_reply(*context, "mailbox_connections", query);
    if (!rows) {
        if (rows.error().status == 502) return api_error_with_status(502, "读取邮箱列表失败");
        return std::move(rows.error());
    }
    std::vector<std::string> emails;
    emails.reserve(rows->size());
    for (const nlohmann::json& row : *rows) emails.push_back(trimmed_lower_text(row, "email"));
    const auto flags = signature_flags(*context, emails);

    nlohmann::json mailboxes = nlohmann::json::array();
    for (std::size_t i = 0; i < rows->size(); ++i) {
        nlohmann::json item = (*rows)[i].is_object() ? (*rows)[i] : nlohmann::json::object();
        if (!flags) {
            item["has_signature"] = nullptr;
        } else {
            auto found = flags->find(emails[i]);
            item["has_signature"] = found != flags->end() && found->second;
        }
        mailboxes.push_back(std::move(item));
    }
    const bool admin = context->role == "team_admin";
    nlohmann::json chains = nlohmann::json::array();
    if (admin) {
        chains.push_back({{"id", context->team_id},
                          {"name", context->space_name},
                          {"team_type", context->team_type}});
    }
    return ApiReply::json({{"mailboxes", std::move(mailboxes)},
                           {"currentTeam",
                            {{"id", context->team_id},
                             {"name", context->space_name},
                             {"team_type", context->team_type},
                             {"space_kind", context->is_personal ? "personal" : "team"}}},
                           {"teams", {{{"id", context->team_id}, {"name", context->space_name}}}},
                           {"canManageTeam", admin},
                           {"connectChains", std::move(chains)}});
}

ApiReply delete_mailbox(const AppState& state, const ApiRequest& request) {
    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    if (context->role != "team_admin") {
        return api_error_with_status(403, "你不能删除这个团队的邮箱");
    }
    auto given = request.query.find("mailboxId");
    if (given == request.query.end() || given->second.empty()) {
        return api_error_with_status(400, "缺少邮箱 ID");
    }
    auto mailbox = find_team_mailbox(*context, given->second, kMailboxNotFoundForChange);
    if (!mailbox) return std::move(mailbox.error());

    GatewayQuery query = scope_filter(*context);
    query.query_filter("id", "eq", mailbox->id);
    if (auto gone = gateway_delete_minimal(*context, "mailbox_connections", query); !gone) {
        if (gone.error().status == 502) return api_error_with_status(502, "彻底删除邮箱失败");
        return std::move(gone.error());
    }

    if (!state.db_path) return internal_error_reply("本机数据库没有打开");
    auto removed =
        mark_local_mailbox_rows(*state.db_path, mailbox->id, mailbox->email, context->is_personal);
    if (!removed) return api_internal_error(removed.error());
    // The marked rows are out of every list now; their mail goes behind the answer.
    start_mailbox_removals(*state.db_path);

    if (state.mail_accounts) state.mail_accounts->forget_mail_account(mailbox->id);
    start_refresh_after_delete(state);
    const std::int64_t labels_removed =
        context->is_personal ? clear_labels_after_last_mailbox(*context) : 0;
    return ApiReply::json({{"success", true}, {"labelsRemoved", labels_removed}});
}

Result<> mark_local_mailbox_rows(const std::filesystem::path& db_path, std::string_view id,
                                 std::string_view email, bool personal) {
    auto db = open_database(db_path);
    if (!db) return tl::unexpected(db.error());
    auto marked = mark_mailboxes_for_removal(*db, id, email, personal);
    if (!marked) return tl::unexpected(marked.error());
    return {};
}

ApiReply trigger_mailbox_sync(const AppState& state, const ApiRequest&) {
    // The signal keeps one permit, so requests made while a round runs start one more round.
    if (state.sync_wake) state.sync_wake->notify();
    return ApiReply::json({{"success", true}});
}

std::int64_t clear_labels_after_last_mailbox(const RequestContext& context) {
    GatewayQuery query = scope_filter(context);
    query.query_param("select", "id").query_filter("status", "neq", "pending");
    auto remaining = gateway_select_with_total(*context.tables, context.access_token,
                                               "mailbox_connections", query);
    if (!remaining) {
        ApiError mapped = map_gateway_error(std::move(remaining.error()));
        log_line(fmt::format("[MAILBOX] 删除后数不了剩余邮箱，分类先不动：{}", mapped.message));
        return 0;
    }
    if (*remaining > 0) return 0;
    auto cleared = clear_team_labels(context);
    if (!cleared) {
        log_line(fmt::format("[MAILBOX] 最后一个邮箱删除后清空分类失败：{}", cleared.error().message));
        return 0;
    }
    return *cleared;
}

void refresh_after_mailbox_delete(const AppState& state) {
    if (auto rows = refresh_mail_accounts(state); !rows) {
        log_line(fmt::format("[MAILBOX] 删除后刷新邮箱失败：{}", rows.error().message));
    }
    if (state.sync_wake) state.sync_wake->notify();
}

}  // namespace corvane
