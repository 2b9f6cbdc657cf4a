// The outcome of a mailbox's sync pass written to its row in the gateway table
// `mailbox_connections`, so the user's other devices and the web version see whether the mailbox
// synchronises and when it last did. Best effort: a failure is logged and goes no further.
#pragma once

#include <nlohmann/json.hpp>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace corvane {

struct MailContext;

// The PATCH body: success sets "status" "connected", "last_synced_at" and "updated_at" to `now`
// and "last_error" to null; a failure sets "status" "error", "last_error" and "updated_at" only,
// so the gateway keeps the time of the last good pass. Keys in byte order.
nlohmann::json sync_status_body(const std::optional<std::string>& error_text,
                                const std::string& now);

// PATCH of the mailbox's row, confined to the active organization and space. Logs
// "[SYNC] 邮箱 {} 的同步结果没写到服务端：{}" when there is no context, the gateway refuses, or
// the PATCH matched no row at all (the row is not there or not the active space's).
void report_mailbox_sync_status(const MailContext& mail, const std::string& mailbox_id,
                                const std::optional<std::string>& error_text);

// The mailboxes whose latest sync pass in this run of the program failed, process-wide. The
// mirror row keeps the status "error" of an earlier run (and of another device) until this run's
// own pass ends; only this record says the mailbox fails now.
class SyncFailures {
public:
    void record(const std::string& mailbox_id, bool failed);
    bool failing(std::string_view mailbox_id) const;

private:
    mutable std::mutex lock_;
    std::set<std::string, std::less<>> failing_;  // guarded by lock_
};

SyncFailures& sync_failures_this_run();

}  // namespace corvane
