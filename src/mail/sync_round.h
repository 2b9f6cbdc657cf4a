// One sync round over the mailboxes of the active space: sweep the local bin of unregistered
// mails, refresh the mail account registry, bring the IDLE watchers in line, sync every usable
// mailbox on at most four worker threads, follow deletions made elsewhere and, once that
// succeeded, sweep the registered mails of the bin, tell the page, wake the processing loop.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "base/api_result.h"
#include "base/time_text.h"
#include "mail/account_registry.h"
#include "runtime/wake_signal.h"

namespace corvane {

struct MailContext;

inline constexpr std::size_t kSyncWorkers = 4;

// The calls of a round. The program's own are put together where the program is
// (app/background_services.h: `mail_sync_hooks`); tests replace single ones.
struct SyncRoundHooks {
    std::function<ApiResult<std::vector<MailAccountRow>>(const MailContext&)> refresh;
    // Gives how many new mails the pass stored.
    std::function<std::size_t(const MailContext&, const MailAccount&)> sync_mailbox;
    std::function<void(const std::shared_ptr<WakeSignal>&, const std::vector<MailAccount>&)>
        reconcile_watchers;
    std::function<void()> stop_watchers;
    // The time the bin sweeps and the deletion follow-up count from.
    std::function<SysTime()> now;
};
// The hooks of the mail layer itself: syncing a mailbox, the IDLE watchers and the clock. The
// registry refresh belongs to the mailbox service and is left empty here.
SyncRoundHooks mail_layer_sync_hooks();

// Blocking; runs on the blocking pool with its own copy of the mail context. Exceptions escape only
// from outside the per-mailbox guards (a worker thread that cannot start).
void run_sync_round(const MailContext& mail, const SyncRoundHooks& hooks);

// One worker: takes the next account index until none is left, adding the new mails each pass
// stored to `stored`; a pass that throws is logged with the account's address and the worker
// goes on.
void sync_mailbox_worker(const std::vector<MailAccount>& accounts, std::atomic<std::size_t>& next,
                         std::atomic<std::size_t>& stored, const MailContext& mail,
                         const SyncRoundHooks& hooks);

}  // namespace corvane
