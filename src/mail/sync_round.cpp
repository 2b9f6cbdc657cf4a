#include "mail/sync_round.h"

#include <thread>

#include "mail/mail_context.h"
#include "base/database.h"
#include "base/logging.h"
#include "mail/idle_watch.h"
#include "mail/mail_records.h"
#include "mail/sync_pass.h"
#include "program/shell_port.h"

namespace corvane {

SyncRoundHooks mail_layer_sync_hooks() {
    SyncRoundHooks hooks;
    hooks.sync_mailbox = [](const MailContext& mail, const MailAccount& account) {
        return sync_mailbox_once(mail, account, real_sync_pass_clock()).created;
    };
    hooks.reconcile_watchers = [](const std::shared_ptr<WakeSignal>& signal,
                                  const std::vector<MailAccount>& accounts) {
        reconcile_idle_watchers(signal, accounts);
    };
    hooks.stop_watchers = [] { stop_idle_watchers(); };
    hooks.now = [] { return std::chrono::system_clock::now(); };
    return hooks;
}

namespace {

void sweep_bin(const MailContext& mail, SweepRows rows, SysTime now) {
    auto db = mail.db_path ? open_database(*mail.db_path) : Result<Db>(fail("本机数据库还没打开"));
    auto purged =
        db ? purge_expired_deleted_emails(*db, rows, now) : Result<std::size_t>(fail(db.error()));
    if (!purged) {
        log_line(fmt::format("[SYNC] 清理已删除邮件失败：{}", purged.error().full_text()));
    } else if (*purged > 0) {
        log_line(fmt::format("[SYNC] 清掉删除满 30 天的邮件 {} 封", *purged));
    }
}

}  // namespace

void sync_mailbox_worker(const std::vector<MailAccount>& accounts, std::atomic<std::size_t>& next,
                         std::atomic<std::size_t>& stored, const MailContext& mail,
                         const SyncRoundHooks& hooks) {
    for (;;) {
        const std::size_t index = next.fetch_add(1);
        if (index >= accounts.size()) return;
        try {
            stored += hooks.sync_mailbox(mail, accounts[index]);
        } catch (...) {
            log_line(fmt::format("[SYNC] 同步 {} 时异常中断，下一轮重试", accounts[index].email));
        }
    }
}

void run_sync_round(const MailContext& mail, const SyncRoundHooks& hooks) {
    // 1. The bin sweep of mails the gateway does not know: best effort.
    const SysTime now = hooks.now ? hooks.now() : std::chrono::system_clock::now();
    sweep_bin(mail, SweepRows::unregistered, now);

    // 2. Nobody signed in: no watcher may keep a session open for a user who left.
    if (!mail.session || !is_signed_in(*mail.session)) {
        hooks.stop_watchers();
        return;
    }

    // 3. The refresh.
    auto rows = hooks.refresh(mail);
    if (!rows) {
        log_line(fmt::format("[SYNC] 取服务端邮箱失败：{}", rows.error().message));
        return;
    }

    // 4. The usable accounts; the password test comes before the settings test.
    std::vector<MailAccount> accounts;
    std::vector<std::string> all_ids;
    for (const MailAccountRow& row : *rows) {
        all_ids.push_back(row.id);
        if (row.status == "paused") continue;
        if (!row.password) {
            log_line(fmt::format("[SYNC] 跳过 {}：服务端没有可用的邮箱密码，请在邮箱页重新填写",
                                 row.email));
            continue;
        }
        auto account = mail_account_from_server_row(row);
        if (!account) {
            log_line(fmt::format("[SYNC] 跳过 {}：{}", row.email, account.error().message));
            continue;
        }
        accounts.push_back(std::move(*account));
    }

    // 5. The watchers follow exactly these accounts.
    hooks.reconcile_watchers(mail.sync_wake, accounts);

    // 6. The workers; the round waits for every one of them.
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> stored{0};
    {
        std::vector<std::thread> workers;
        const std::size_t count = std::min(accounts.size(), kSyncWorkers);
        try {
            for (std::size_t i = 0; i < count; ++i) {
                workers.emplace_back([&] { sync_mailbox_worker(accounts, next, stored, mail, hooks); });
            }
        } catch (...) {
            // The started workers still hold references into this frame.
            for (auto& worker : workers) worker.join();
            throw;
        }
        for (auto& worker : workers) worker.join();
    }

    // 7. Deletions and restores made on other devices; only once the gateway's restores are
    // known here may the bin's registered mails be swept.
    if (auto followed = follow_remote_deletions(mail, all_ids, now); !followed) {
        log_line(fmt::format("[SYNC] 跟上别处的删除失败：{}", followed.error().message));
    } else {
        if (*followed > 0) log_line(fmt::format("[SYNC] 跟上别处的删除、恢复 {} 处", *followed));
        sweep_bin(mail, SweepRows::registered, now);
    }

    // 8. The page notice.
    if (!accounts.empty() && mail.shell != nullptr) {
        if (auto sent = mail.shell->emit_event("corvane:mailboxes-changed", {{"source", "sync"}});
            !sent) {
            log_line(fmt::format("[SYNC] 通知邮箱页刷新失败：{}", sent.error().full_text()));
        }
    }
    // New mail reaches an open inbox now, not only once the gateway's change feed tells of it:
    // the feed may not be listening yet (just after a start or a sign-in), and it then never does.
    if (stored > 0 && mail.shell != nullptr) {
        const nlohmann::json changed = {{"works", false}, {"notifications", false}, {"inbox", true}};
        if (auto sent = mail.shell->emit_event("corvane:changed", changed); !sent) {
            log_line(fmt::format("[SYNC] 通知收件箱刷新失败：{}", sent.error().full_text()));
        }
    }

    // 9. The new mail is screened right away.
    if (mail.process_wake) mail.process_wake->notify();
}

}  // namespace corvane
