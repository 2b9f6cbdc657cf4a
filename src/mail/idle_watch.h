// IDLE watchers: one thread per mailbox whose server offers IDLE keeps a session open on INBOX
// and wakes the sync supervisor whenever the server reports anything. Watchers only wake; they
// never fetch or store mail.
//
// The set of watchers follows the list of usable mailboxes handed to `reconcile_idle_watchers`
// (every sync round). Its lock is held for a whole reconcile, thread starts included, and never
// across a session's network I/O. Everything here may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mail/account_registry.h"
#include "runtime/wake_signal.h"

namespace corvane {

// The clock a watcher waits with. Tests inject one that only pretends to sleep.
struct IdleTiming {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
    // How long one IDLE waits for the server before it is renewed.
    std::chrono::milliseconds idle_wait{std::chrono::seconds(300)};
};

// The steady clock, real sleeps and 300-second IDLE waits.
IdleTiming real_idle_timing();

// A hash of the address, IMAP host, port, secure flag and password: a change of any of them
// restarts the mailbox's watcher; SMTP settings do not. Compared within one process only.
std::uint64_t idle_settings_fingerprint(const MailAccount& account);

// The body of a watcher thread; returns when the watcher ends: after it saw `stop`, or when the
// server lacks IDLE. Connect errors back off 30 s doubling to 600 s; a failure inside an IDLE
// round waits 30 s. Each (re)connect that reaches INBOX wakes `signal` once, each server
// notification once more.
void run_idle_watcher(const std::shared_ptr<WakeSignal>& signal, MailAccount account,
                      std::shared_ptr<std::atomic<bool>> stop,
                      const IdleTiming& timing = real_idle_timing());

// The process-wide record of started watchers, by mailbox id.
class IdleWatcherRegistry {
public:
    explicit IdleWatcherRegistry(IdleTiming timing = real_idle_timing())
        : timing_(std::move(timing)) {}

    struct Entry {
        std::shared_ptr<std::atomic<bool>> stop;
        std::uint64_t fingerprint = 0;
    };

    // Stops the watchers whose id left the list or whose fingerprint changed, then starts a
    // detached thread "imap-idle-<email>" for each listed id without an entry (the first of
    // repeated ids). An entry whose thread ended on its own, or could not start, stays until
    // its mailbox leaves the list or changes.
    void reconcile(const std::shared_ptr<WakeSignal>& signal,
                   const std::vector<MailAccount>& accounts);

    // Asks every watcher to stop and empties the registry.
    void stop_all();

    // A copy of the entries, for inspection.
    std::map<std::string, Entry> entries() const;

private:
    IdleTiming timing_;
    mutable std::mutex lock_;
    std::map<std::string, Entry> entries_;  // guarded by lock_
};

// The registry of the process, created empty on first use.
IdleWatcherRegistry& idle_watcher_registry();

// `idle_watcher_registry().reconcile(signal, accounts)`: the sync round's call.
void reconcile_idle_watchers(const std::shared_ptr<WakeSignal>& signal,
                             const std::vector<MailAccount>& accounts);

// `idle_watcher_registry().stop_all()`: sign-out, a refused session, nobody signed in.
void stop_idle_watchers();

}  // namespace corvane
