#include "updater/state.h"

#include <fmt/format.h>

#include <atomic>

#include "app/shell_port.h"
#include "base/logging.h"

namespace corvane {

namespace {

// Set once and never replaced, so a reader holding the pointer never sees it go away.
std::atomic<UpdaterShared*> g_shared{nullptr};
std::atomic<std::size_t> g_mails_in_flight{0};

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
    if (!value) return nullptr;
    return *value;
}

}  // namespace

bool install_updater_shared(std::unique_ptr<UpdaterShared> shared) {
    UpdaterShared* expected = nullptr;
    if (!g_shared.compare_exchange_strong(expected, shared.get())) return false;
    shared.release();  // lives until the process ends
    return true;
}

UpdaterShared* updater_shared() { return g_shared.load(); }

nlohmann::ordered_json snapshot_update_status() {
    UpdaterShared* shared = updater_shared();
    UpdateState copy;
    bool sending = false;
    if (shared != nullptr) {
        std::lock_guard hold(shared->lock);
        copy = shared->state;
        sending = g_mails_in_flight.load() > 0;
    } else {
        copy.state.clear();  // the default record has an empty state, not "idle"
    }
    // Without an update feed nothing fills in the running version, and About shows this field.
    if (copy.current.empty()) copy.current = CORVANE_VERSION;
    nlohmann::ordered_json status;
    status["current"] = copy.current;
    status["configured"] = copy.configured;
    status["state"] = copy.state;
    status["version"] = or_null(copy.version);
    status["notes"] = or_null(copy.notes);
    status["downloaded"] = copy.downloaded;
    status["total"] = or_null(copy.total);
    status["error"] = or_null(copy.error);
    status["minVersion"] = or_null(copy.min_version);
    status["required"] = copy.required;
    status["sending"] = sending;
    status["later"] = copy.later;
    return status;
}

void emit_update_status() {
    UpdaterShared* shared = updater_shared();
    if (shared == nullptr || shared->shell == nullptr) return;
    auto sent = shared->shell->emit_event("corvane:update-status", snapshot_update_status());
    if (!sent) log_line(fmt::format("[UPDATE] 通知页面失败：{}", sent.error().full_text()));
}

void begin_mail_send() {
    if (g_mails_in_flight.fetch_add(1) == 0 && updater_shared() != nullptr) emit_update_status();
}

void end_mail_send() {
    if (g_mails_in_flight.fetch_sub(1) == 1 && updater_shared() != nullptr) emit_update_status();
}

std::size_t mails_in_flight() { return g_mails_in_flight.load(); }

}  // namespace corvane
