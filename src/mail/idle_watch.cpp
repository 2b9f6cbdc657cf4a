/*
 * Turns server notifications on INBOX into wake-ups. `reconcile` compares the wanted accounts with
 * its entries by fingerprint, raises the stop flag of entries that no longer match and starts a
 * detached thread for each id without one. Each thread loops in `run_idle_watcher`:
 * `connect_and_watch` opens a session and repeats `idle_round` until an error or a stop, and
 * `WatchEnd` tells the loop whether to quit, restart the backoff or keep lengthening it. Registry
 * and thread share nothing but the stop flag, so a thread is asked to end and never joined.
 */
#include "mail/idle_watch.h"

#include <optional>
#include <thread>

#include "base/logging.h"
#include "mail/imap_commands.h"
#include "mail/imap_session.h"
#include "runtime/named_thread.h"
#include "base/unicode.h"

namespace corvane {

namespace {

using std::chrono::seconds;

constexpr seconds kFirstBackoff{30};
// Applied before the doubling, so the longest wait is twice this value.
constexpr seconds kDoublingCap{300};

// What ended one connected stretch of a watcher.
struct WatchEnd {
    bool finished = false;       // stop seen or no IDLE: the thread ends
    bool reset_backoff = false;  // the failure happened inside an IDLE round
    // Filled on each return that leaves `finished` false; the reconnect log line prints it.
    Error error;
};

// Folds one field into the running hash, XOR first and then multiply for each byte, so the order
// of the calls matters as well as their contents.
void fnv_mix(std::uint64_t& hash, std::string_view bytes) {
    // Length first, so that ("ab", "c") and ("a", "bc") differ.
    const std::uint64_t length = bytes.size();
    // Shifting takes the length lowest byte first whatever the machine's byte order: a length of 2
    // mixes in 2 and then seven zeros.
    for (int i = 0; i < 8; ++i) {
        hash ^= (length >> (8 * i)) & 0xff;
        hash *= 0x100000001b3ull;
    }
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
}

bool has_idle(const ImapReply& reply) {
    for (const auto& response : reply.untagged) {
        if (response.name != "CAPABILITY") continue;
        for (const auto& value : response.values) {
            if (value.is_atom() && value.text == "IDLE") return true;
        }
    }
    return false;
}

// One IDLE round. Returns whether the server reported something, or the round's error.
Result<bool> idle_round(ImapSession& session, const IdleTiming& timing, WatchEnd& end) {
    auto tag = session.send({{"IDLE", false}});
    if (!tag) {
        end.reset_backoff = true;
        return fail("开始 IDLE 失败", tag.error());
    }
    // The server must answer with a "+" line before the wait begins; any other answer is a
    // refusal, and its text becomes the error.
    auto first = session.read_raw_response();
    if (!first || !first->starts_with("+")) {
        end.reset_backoff = true;
        if (!first) return fail("开始 IDLE 失败", first.error());
        std::string answer = to_valid_utf8(*first);
        while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
        // The cut counts bytes and can split a multi-byte character, hence the second
        // `to_valid_utf8` below.
        if (answer.size() > 300) answer.resize(300);
        return fail("开始 IDLE 失败", make_error(to_valid_utf8(answer)));
    }
    // The long wait applies only once IDLE is running. The ordinary timeout returns before DONE is
    // sent, so that ending the round does not wait this long for a reply.
    if (auto ok = session.set_read_timeout(timing.idle_wait); !ok) {
        end.reset_backoff = true;
        return fail("IDLE 等待失败", ok.error());
    }
    bool changed = false;
    // The first line that is not chatter ends the wait, so a burst of notifications gives one
    // `true` for the round. A timeout gives `false`, which is a success: the caller simply starts
    // another round.
    for (;;) {
        auto line = session.read_raw_response();
        if (!line) {
            if (net::is_timeout(line.error())) break;  // quiet: renew the IDLE
            end.reset_backoff = true;
            return fail("IDLE 等待失败", line.error());
        }
        // Keep-alive chatter of some servers is no news.
        if (ascii_iequals(*line, "* OK Still here\r\n")) continue;
        changed = true;
        break;
    }
    // A failure of the ending shows up in the next round.
    if (session.set_read_timeout(kImapIoTimeout) && session.write_raw("DONE\r\n")) {
        (void)session.finish(*tag);
    }
    return changed;
}

// Connects, checks for IDLE, opens INBOX and watches until stop or an error.
WatchEnd connect_and_watch(const std::shared_ptr<WakeSignal>& signal, const MailAccount& account,
                           const std::atomic<bool>& stop, const IdleTiming& timing) {
    WatchEnd end;
    auto session = imap_connect(imap_connect_params(account.settings, account.email,
                                                    account.password));
    if (!session) {
        end.error = session.error();
        return end;
    }
    set_capability_in_flight(true);
    auto capabilities = session->command("CAPABILITY");
    // Cleared before the result is examined, so the error return leaves it off too.
    set_capability_in_flight(false);
    if (!capabilities) {
        end.error = wrap_error("查服务器能力失败", capabilities.error());
        return end;
    }
    if (!has_idle(*capabilities)) {
        (void)session->command("LOGOUT");
        log_line(fmt::format("[IDLE] {} 的服务器不支持 IDLE，靠定时同步", account.email));
        end.finished = true;
        return end;
    }
    if (auto inbox = imap_select_folder(*session, "INBOX"); !inbox) {
        end.error = inbox.error();
        return end;
    }
    // Whatever arrived while nobody watched is picked up by the round this starts.
    signal->notify();
    // The flag is read between rounds, so a round in progress runs to its end before a stop takes
    // effect.
    while (!stop.load()) {
        auto changed = idle_round(*session, timing, end);
        if (!changed) {
            end.error = changed.error();
            return end;
        }
        // Checked again because the stop may have come during the round; a stopped watcher should
        // not cause another sync.
        if (*changed && !stop.load()) signal->notify();
    }
    (void)session->command("LOGOUT");
    end.finished = true;
    return end;
}

}  // namespace

IdleTiming real_idle_timing() {
    return IdleTiming{[] { return std::chrono::steady_clock::now(); },
                      [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
                      std::chrono::seconds(300)};
}

std::uint64_t idle_settings_fingerprint(const MailAccount& account) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    fnv_mix(hash, account.email);
    fnv_mix(hash, account.settings.host);
    // Mixed as decimal text: port 993 contributes the length 3 and then its three digits.
    fnv_mix(hash, std::to_string(account.settings.port));
    fnv_mix(hash, account.settings.secure ? "1" : "0");
    fnv_mix(hash, account.password);
    return hash;
}

void run_idle_watcher(const std::shared_ptr<WakeSignal>& signal, MailAccount account,
                      std::shared_ptr<std::atomic<bool>> stop, const IdleTiming& timing) {
    seconds backoff = kFirstBackoff;
    for (;;) {
        if (stop->load()) return;
        WatchEnd end = connect_and_watch(signal, account, *stop, timing);
        if (end.finished) return;
        // Must precede the wait: an IDLE failure after a run of connect errors waits 30 s, not the
        // longer time they had built up.
        if (end.reset_backoff) backoff = kFirstBackoff;
        log_line(fmt::format("[IDLE] {} 守望断开，{} 秒后重连：{}", account.email, backoff.count(),
                             end.error.full_text()));
        // One-second steps let a stop cut the wait short.
        const auto began = timing.now();
        while (timing.now() - began < backoff && !stop->load()) timing.sleep(seconds(1));
        // Successive waits are 30, 60, 120, 240, 480 and 600 s: 480 is first lowered to 300 and
        // then doubled, and 600 stays 600.
        backoff = 2 * std::min(backoff, kDoublingCap);
    }
}

void IdleWatcherRegistry::reconcile(const std::shared_ptr<WakeSignal>& signal,
                                    const std::vector<MailAccount>& accounts) {
    std::lock_guard guard(lock_);
    // Changed settings count as not kept, so the old entry goes here and the loop below starts a
    // replacement with its own flag. The old thread still holds the old flag, which must be set
    // before the entry is erased.
    std::erase_if(entries_, [&](const auto& item) {
        const bool kept = std::any_of(accounts.begin(), accounts.end(), [&](const MailAccount& a) {
            return a.id == item.first && idle_settings_fingerprint(a) == item.second.fingerprint;
        });
        if (!kept) item.second.stop->store(true);
        return !kept;
    });
    for (const MailAccount& account : accounts) {
        if (entries_.contains(account.id)) continue;
        auto stop = std::make_shared<std::atomic<bool>>(false);
        entries_.emplace(account.id, Entry{stop, idle_settings_fingerprint(account)});
        // The closure holds copies of the account and timing and shares ownership of the signal
        // and flag, because the detached thread can outlive both this call and its entry.
        auto thread = spawn_named_thread(
            "imap-idle-" + account.email,
            [signal, account, stop, timing = timing_] { run_idle_watcher(signal, account, stop, timing); });
        if (!thread) {
            log_line(fmt::format("[IDLE] {} 开守望线程失败：{}", account.email,
                                 thread.error().full_text()));
            continue;
        }
        thread->detach();
    }
}

// An empty list matches no entry, so each is stopped and erased; the fresh signal is never used,
// since no thread starts.
void IdleWatcherRegistry::stop_all() { reconcile(std::make_shared<WakeSignal>(), {}); }

// The copied entries still point to the live stop flags, so setting one through the copy stops the
// real watcher.
std::map<std::string, IdleWatcherRegistry::Entry> IdleWatcherRegistry::entries() const {
    std::lock_guard guard(lock_);
    return entries_;
}

IdleWatcherRegistry& idle_watcher_registry() {
    static IdleWatcherRegistry registry;
    return registry;
}

void reconcile_idle_watchers(const std::shared_ptr<WakeSignal>& signal,
                             const std::vector<MailAccount>& accounts) {
    idle_watcher_registry().reconcile(signal, accounts);
}

void stop_idle_watchers() { idle_watcher_registry().stop_all(); }

}  // namespace corvane
