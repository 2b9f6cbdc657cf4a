/*
 * Turns the outcome of a sync pass into a JSON body and patches it onto the mailbox's row;
 * separately, it keeps a locked in-memory set of failing mailboxes. The two halves do not call
 * each other, so reporting a status leaves the set as it was, and a caller that wants both must
 * call both.
 */
#include "mail/sync_status.h"

#include "mail/mail_context.h"
#include "gateway/failures.h"
#include "base/logging.h"
#include "base/time_text.h"

namespace corvane {

nlohmann::json sync_status_body(const std::optional<std::string>& error_text,
                                const std::string& now) {
    nlohmann::json body = nlohmann::json::object();
    // The presence of the optional decides, not its text: an empty string still reports an error.
    if (error_text) {
        body["status"] = "error";
        body["last_error"] = *error_text;
    } else {
        body["status"] = "connected";
        body["last_synced_at"] = now;
        body["last_error"] = nullptr;
    }
    body["updated_at"] = now;
    return body;
}

void report_mailbox_sync_status(const MailContext& mail, const std::string& mailbox_id,
                                const std::optional<std::string>& error_text) {
    auto not_written = [&](const std::string& why) {
        log_line(fmt::format("[SYNC] 邮箱 {} 的同步结果没写到服务端：{}", mailbox_id, why));
    };
    auto context = mail_request_context(mail);
    if (!context) return not_written(context.error().message);

    // The clock is read here, so "last_synced_at" is the moment of this report, not the start of
    // the pass.
    nlohmann::json body = sync_status_body(error_text, now_rfc3339_millis());
    GatewayQuery query = scope_filter(*context);
    query.query_filter("id", "eq", mailbox_id);
    auto rows = gateway_write(*context->tables, context->access_token, "PATCH",
                              "mailbox_connections", query, body);
    if (!rows) return not_written(map_gateway_error(std::move(rows.error())).message);
    // A PATCH that matched nothing changed nothing: the other devices would still see the old
    // state, so it is not counted as written.
    if (rows->empty()) not_written("服务端没有这个邮箱的记录");
}

// Repeating a failure, or clearing an id that is not in the set, changes nothing.
void SyncFailures::record(const std::string& mailbox_id, bool failed) {
    std::lock_guard guard(lock_);
    if (failed)
        failing_.insert(mailbox_id);
    else
        failing_.erase(mailbox_id);
}

bool SyncFailures::failing(std::string_view mailbox_id) const {
    std::lock_guard guard(lock_);
    return failing_.find(mailbox_id) != failing_.end();
}

SyncFailures& sync_failures_this_run() {
    static SyncFailures failures;
    return failures;
}

}  // namespace corvane
