/*
 * Holds the updater's shared record and reports its changes to the page. Changes run under the
 * record's lock, and the status event goes out after the lock is released, because building the
 * snapshot takes that lock again. A finished package stays in the record until it is moved out for
 * use, and can be put back. The count of mails being sent is kept apart, in an atomic with its own
 * mutex and condition variable, so counting and waiting work without a record.
 */
#include "updater/state.h"

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <exception>

#include "program/shell_port.h"
#include "base/logging.h"
#include "base/unicode.h"
#include "updater/version.h"
#include "program/build_settings.h"

namespace corvane {

namespace {

// Set once and never replaced, so a reader holding the pointer never sees it go away.
std::atomic<UpdaterShared*> g_shared{nullptr};
// Changed without a lock; the mutex below serves the waiting alone.
std::atomic<std::size_t> g_mails_in_flight{0};
// Wakes `wait_until_no_mails_in_flight` when the count reaches 0.
std::mutex g_no_mails_lock;
std::condition_variable g_no_mails;

// An absent value becomes JSON null, so the key is still present for the page.
template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
    if (!value) return nullptr;
    return *value;
}

// Runs `change` on the state under the lock. A throw inside is logged and swallowed here, at the
// operation's edge, so the lock is released and later operations go on with the values as they
// stand. False without a record.
template <class F>
bool with_state(const char* operation, F&& change) {
    UpdaterShared* shared = updater_shared();
    if (shared == nullptr) return false;
    // Kept outside the locked block so that logging happens after the lock is released.
    std::string failure;
    {
        std::lock_guard hold(shared->lock);
        try {
            change(*shared, shared->state);
        } catch (const std::exception& error) {
            failure = error.what();
        } catch (...) {
            failure = "unknown error";
        }
    }
    if (!failure.empty()) log_line(fmt::format("[UPDATE] {} 出错：{}", operation, failure));
    // True even after a throw: it says that a record exists, not that the change succeeded.
    // `change_and_emit` therefore still sends the status, with whatever was changed before the
    // throw.
    return true;
}

// `with_state`, then the status to the page.
template <class F>
void change_and_emit(const char* operation, F&& change) {
    if (with_state(operation, std::forward<F>(change))) emit_update_status();
}

bool only_space(const std::string& text) {
    return trim_unicode_space(to_valid_utf8(text)).empty();
}

}  // namespace

// The first record wins. On a second call the exchange fails and `shared` still owns its record,
// which is freed on return; ownership is given up only after the pointer is published.
bool install_updater_shared(std::unique_ptr<UpdaterShared> shared) {
    UpdaterShared* expected = nullptr;
    if (!g_shared.compare_exchange_strong(expected, shared.get())) return false;
    shared.release();  // lives until the process ends
    return true;
}

UpdaterShared* updater_shared() { return g_shared.load(); }

// Both branches write the same keys in the same order, so the page can read the result without
// knowing whether a record exists.
nlohmann::ordered_json snapshot_update_status() {
    nlohmann::ordered_json status;
    UpdaterShared* shared = updater_shared();
    if (shared == nullptr) {
        // The default record has an empty state, not "idle". The running version is still
        // filled in: About shows this field whether or not the updater ever started.
        status["current"] = running_version();
        status["configured"] = false;
        status["state"] = "";
        status["version"] = nullptr;
        status["notes"] = nullptr;
        status["downloaded"] = 0;
        status["total"] = nullptr;
        status["error"] = nullptr;
        status["minVersion"] = nullptr;
        status["required"] = false;
        status["sending"] = false;
        status["later"] = false;
        return status;
    }
    // Field by field: the held package is never copied.
    std::lock_guard hold(shared->lock);
    const UpdateState& s = shared->state;
    status["current"] = s.current;
    status["configured"] = s.configured;
    status["state"] = s.state;
    status["version"] = or_null(s.version);
    status["notes"] = or_null(s.notes);
    status["downloaded"] = s.downloaded;
    status["total"] = or_null(s.total);
    status["error"] = or_null(s.error);
    status["minVersion"] = or_null(s.min_version);
    status["required"] = s.required;
    status["sending"] = g_mails_in_flight.load() > 0;
    status["later"] = s.later;
    return status;
}

void emit_update_status() {
    UpdaterShared* shared = updater_shared();
    // Without a record or a shell there is nobody to tell. A failed send is logged and the state
    // change stands.
    if (shared == nullptr || shared->shell == nullptr) return;
    auto sent = shared->shell->emit_event("corvane:update-status", snapshot_update_status());
    if (!sent) log_line(fmt::format("[UPDATE] 通知页面失败：{}", sent.error().full_text()));
}

void mark_checking() {
    change_and_emit("mark_checking", [](UpdaterShared&, UpdateState& s) {
        s.state = "checking";
        s.error.reset();
    });
}

void mark_idle() {
    change_and_emit("mark_idle", [](UpdaterShared&, UpdateState& s) { s.state = "idle"; });
}

void mark_downloading(const std::string& version) {
    change_and_emit("mark_downloading", [&](UpdaterShared&, UpdateState& s) {
        s.state = "downloading";
        s.version = version;
        s.downloaded = 0;
        // The size is unknown until a progress report brings one.
        s.total.reset();
        s.error.reset();
    });
}

void report_download_progress(std::uint64_t downloaded, std::optional<std::uint64_t> total) {
    change_and_emit("report_download_progress", [&](UpdaterShared&, UpdateState& s) {
        s.downloaded = downloaded;
        s.total = total;
    });
}

void mark_ready(ReadyPackage package) {
    change_and_emit("mark_ready", [&](UpdaterShared&, UpdateState& s) {
        // A reference into `package`, so the notes and the byte count must be read before the
        // package is moved into the state. Notes of nothing but white space count as none.
        const auto& notes = package.descriptor.notes;
        if (notes && !only_space(*notes))
            s.notes = *notes;
        else
            s.notes.reset();
        s.downloaded = package.bytes.size();
        s.state = "ready";
        s.ready_package = std::move(package);
    });
}

void mark_download_failed(const std::string& failure) {
    change_and_emit("mark_download_failed", [&](UpdaterShared&, UpdateState& s) {
        // A package from an earlier download is still usable, so the state returns to it and the
        // failure is not stored. The version must be put back because `mark_downloading` replaced
        // it: holding 1.2 while 1.3 fails shows 1.2 as ready again.
        if (s.ready_package) {
            s.state = "ready";
            s.version = s.ready_package->descriptor.version;
        } else {
            s.state = "error";
            s.error = failure;
        }
    });
}

// Unlike a failed download, this shows the error even when a package is held; the package itself
// stays.
void mark_check_failed(const std::string& failure) {
    change_and_emit("mark_check_failed", [&](UpdaterShared&, UpdateState& s) {
        s.state = "error";
        s.error = failure;
    });
}

// None when a check or download is already running or there is no record; otherwise whether a
// package is already held. The start time noted here is what `wake_update_on_focus` measures from.
std::optional<bool> begin_check_cycle() {
    std::optional<bool> quiet;
    with_state("begin_check_cycle", [&](UpdaterShared& shared, UpdateState& s) {
        if (s.state == "checking" || s.state == "downloading") return;
        s.last_check_started = shared.now();
        quiet = s.ready_package.has_value();
    });
    return quiet;
}

std::optional<std::string> held_package_version() {
    std::optional<std::string> version;
    with_state("held_package_version", [&](UpdaterShared&, UpdateState& s) {
        if (s.ready_package) version = s.ready_package->descriptor.version;
    });
    return version;
}

std::optional<ReadyPackage> take_ready_package() {
    std::optional<ReadyPackage> taken;
    with_state("take_ready_package", [&](UpdaterShared&, UpdateState& s) {
        taken = std::move(s.ready_package);
        // A moved-from optional still has a value, so without the reset the record would go on
        // claiming to hold a package.
        s.ready_package.reset();
    });
    return taken;
}

void restore_ready_package(ReadyPackage package) {
    change_and_emit("restore_ready_package", [&](UpdaterShared&, UpdateState& s) {
        // If another package has been stored since the taking, that one stays and the returned one
        // is dropped.
        if (!s.ready_package) s.ready_package = std::move(package);
    });
}

void wake_update_task() {
    if (UpdaterShared* shared = updater_shared()) shared->update_wakeup->notify();
}

void postpone_update_restart() {
    change_and_emit("update_later", [](UpdaterShared&, UpdateState& s) { s.later = true; });
}

void wake_update_on_focus(bool focused) {
    if (!focused) return;
    bool stale = false;
    UpdaterShared* shared = updater_shared();
    // False means no record, so `shared` is not null below this point.
    if (!with_state("recheck_update_on_focus", [&](UpdaterShared& record, UpdateState& s) {
            if (!s.last_check_started) return;
            const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
                record.now() - *s.last_check_started);
            // The cast drops fractions: 3599.9 seconds count as 3599 and are not stale, 3600 are.
            // Before the first check nothing is stale.
            stale = elapsed.count() >= 3600;
        }))
        return;
    if (stale) shared->update_wakeup->notify();
}

void apply_min_desktop_version(const std::optional<std::string>& minimum) {
    UpdaterShared* shared = updater_shared();
    if (shared == nullptr) return;
    std::optional<std::string> text;
    if (minimum) {
        std::string trimmed(trim_unicode_space(to_valid_utf8(*minimum)));
        // Text that does not parse as a version is treated like no minimum and clears an earlier
        // one.
        if (parse_version(trimmed)) text = std::move(trimmed);
    }
    bool changed = false;
    bool wake = false;
    with_state("apply_min_desktop_version", [&](UpdaterShared&, UpdateState& s) {
        if (!text) {
            changed = s.min_version.has_value() || s.required;
            s.min_version.reset();
            s.required = false;
            return;
        }
        const auto current = parse_version(s.current);
        const auto wanted = parse_version(*text);
        // If the running version cannot be parsed, nothing is required.
        const bool required = current && wanted && compare_versions(*current, *wanted) < 0;
        changed = !s.min_version || *s.min_version != *text || required != s.required;
        s.min_version = *text;
        s.required = required;
        // Independent of `changed`: the same minimum sent again wakes the task again while no
        // package is held.
        wake = required && !s.ready_package;
    });
    // Waking and emitting come after the lock is released; `wake` can be true only when a record
    // exists.
    if (wake) shared->update_wakeup->notify();
    if (changed) emit_update_status();
}

void begin_mail_send() {
    // `fetch_add` gives the count before: going from 0 to 1 changes `sending`, going from 1 to 2
    // does not and sends nothing.
    if (g_mails_in_flight.fetch_add(1) == 0 && updater_shared() != nullptr) emit_update_status();
}

void end_mail_send() {
    // Must pair with one `begin_mail_send`, as the count is unsigned. A previous value of 1 means
    // this was the last mail.
    if (g_mails_in_flight.fetch_sub(1) != 1) return;
    {
        // The count drops without the lock, so a waiter may have just read 1 and not be asleep
        // yet. Taking the lock holds the notification back until it sleeps; otherwise the wake-up
        // could be lost.
        std::lock_guard hold(g_no_mails_lock);
        g_no_mails.notify_all();
    }
    if (updater_shared() != nullptr) emit_update_status();
}

void wait_until_no_mails_in_flight() {
    std::unique_lock hold(g_no_mails_lock);
    // Returns at once when the count is 0, and tests it again after every wake-up. It does not
    // keep a new mail from starting afterwards.
    g_no_mails.wait(hold, [] { return g_mails_in_flight.load() == 0; });
}

std::size_t mails_in_flight() { return g_mails_in_flight.load(); }

}  // namespace corvane
