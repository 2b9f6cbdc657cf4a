// Where the self-updater stands, as one process-wide record, and the count of mails in flight
// that holds installing back.
//
// The record (`UpdaterShared`) is installed once by the updater's start-up and never replaced;
// until then every reader answers the default status, every operation does nothing and the mail
// counter only counts. Set-up, the update task and installing change the record only through the
// operations below: each holds the lock only while it touches fields, and emits the status, logs
// and wakes the task after releasing it. An exception while the lock is held is caught at the
// operation's edge and logged, so the record stays usable with the values as they stand.
//
// The mail counter lives outside the lock: it is changed by atomic add and subtract, and the
// decision to tell the page is taken on the value the atomic operation itself returns, so two
// overlapping sends give exactly one "sending" event each way. Any thread may call these.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "runtime/wake_signal.h"

namespace corvane {

class Shell;

// A newer release as the feed describes it.
struct UpdateDescriptor {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;        // the package's address
    std::string signature;  // base64 of the package's .minisig file
};

// A downloaded, verified package waiting for the user's restart. Moved, never copied: the bytes
// are the whole package.
struct ReadyPackage {
    UpdateDescriptor descriptor;
    std::string bytes;

    ReadyPackage() = default;
    ReadyPackage(UpdateDescriptor d, std::string b)
        : descriptor(std::move(d)), bytes(std::move(b)) {}
    ReadyPackage(ReadyPackage&&) = default;
    ReadyPackage& operator=(ReadyPackage&&) = default;
    ReadyPackage(const ReadyPackage&) = delete;
    ReadyPackage& operator=(const ReadyPackage&) = delete;
};

using UpdateClock = std::function<std::chrono::steady_clock::time_point()>;

// Every field is read and written only under `UpdaterShared::lock`.
struct UpdateState {
    std::optional<std::uint64_t> total;
    std::string current;  // the running program's own version
    std::optional<std::string> version;
    std::optional<std::string> notes;
    std::optional<std::string> error;
    std::optional<std::string> min_version;
    std::string state = "idle";  // "idle", "checking", "downloading", "ready", "error"
    std::uint64_t downloaded = 0;
    bool configured = false;
    bool required = false;
    bool later = false;
    std::optional<ReadyPackage> ready_package;  // never shown to the page
    std::optional<std::chrono::steady_clock::time_point> last_check_started;
};

struct UpdaterShared {
    // The application handle through which page events go. Not owned; it outlives the record.
    Shell* shell = nullptr;
    // The feed address template; none when updating is not configured.
    std::optional<std::string> endpoint;
    // The base64 of the minisign public-key file packages are verified against (when configured).
    std::string public_key;
    // Wakes the update task; without a task the permit is kept and never taken.
    std::shared_ptr<WakeSignal> update_wakeup = std::make_shared<WakeSignal>();
    // The monotonic clock of the focus re-check and the check start (tests inject their own).
    UpdateClock now = [] { return std::chrono::steady_clock::now(); };
    std::mutex lock;
    UpdateState state;
};

// Stores the record for the rest of the process; false (and the record dropped) when one is
// already installed.
bool install_updater_shared(std::unique_ptr<UpdaterShared> shared);
// The installed record, or nullptr.
UpdaterShared* updater_shared();

// The page's view of the record, twelve keys in their fixed order; without a record the default
// one (empty texts, nulls, 0, false: `sending` false even while mails are in flight).
nlohmann::ordered_json snapshot_update_status();

// Sends the snapshot to the page as "corvane:update-status"; a failure is logged
// "[UPDATE] 通知页面失败：{}" and nothing else happens. Nothing without a record.
void emit_update_status();

// --- The update task's steps; each changes only the fields named and then emits the status.
// State "checking", error cleared.
void mark_checking();
// State "idle".
void mark_idle();
// State "downloading" for `version`: downloaded 0, total and error cleared.
void mark_downloading(const std::string& version);
// Downloaded and total as given; the state stays.
void report_download_progress(std::uint64_t downloaded, std::optional<std::uint64_t> total);
// State "ready" holding `package` (a previous one is dropped): notes from the package unless they
// are only white space, downloaded := its length.
void mark_ready(ReadyPackage package);
// Without a held package: state "error" with `failure`. With one: state "ready" again naming the
// held package's version; the error text stays what it was.
void mark_download_failed(const std::string& failure);
// State "error" with `failure`.
void mark_check_failed(const std::string& failure);

// The start of a check cycle: none (and nothing changed) while a check or download is under way
// or without a record; otherwise the check's start time is noted and the answer is whether a
// package is held (a quiet cycle shows nothing while it checks).
std::optional<bool> begin_check_cycle();
// The held package's version, if one is held.
std::optional<std::string> held_package_version();

// --- Installing: takes the held package out (none when nothing is held), and puts a package
// back after a failed install. A package back into an empty slot is kept; when the task stored
// another one meanwhile, that newer one stays and the returned package is dropped, since the
// status already names the newer version. The status is emitted either way.
std::optional<ReadyPackage> take_ready_package();
void restore_ready_package(ReadyPackage package);

// --- Page commands and window events.
// Wakes the update task (the page's `update_check`).
void wake_update_task();
// The user puts the restart off: later := true, and the status is emitted every time.
void postpone_update_restart();
// On focus, wakes the task when the last check started 3600 s or more ago; nothing before any
// check or when the focus was lost.
void wake_update_on_focus(bool focused);

// The server's minimum desktop version (from the desktop shell data; none when missing or null):
// stored trimmed with any leading "v" kept, `required` when the running version ranks below it.
// A minimum that does not parse counts as none. While required and no package is held, the
// task is woken on every call; the status is emitted only when something changed.
void apply_min_desktop_version(const std::optional<std::string>& minimum);

// One more / one less mail in flight; the 0 → 1 and 1 → 0 steps emit the status once a record
// is installed. Every begin is matched by exactly one end.
void begin_mail_send();
void end_mail_send();
std::size_t mails_in_flight();
// Returns once no mail is in flight (at once when none is). Each send is bounded by its SMTP
// time-outs, so this does not wait for ever.
void wait_until_no_mails_in_flight();

// Holds one mail in flight for its lifetime, so an early return or an exception lowers the count
// too.
class MailSendGuard {
public:
    MailSendGuard() { begin_mail_send(); }
    ~MailSendGuard() { end_mail_send(); }
    MailSendGuard(const MailSendGuard&) = delete;
    MailSendGuard& operator=(const MailSendGuard&) = delete;
};

}  // namespace corvane
