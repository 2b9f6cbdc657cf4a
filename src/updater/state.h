// Where the self-updater stands, as one process-wide record, and the count of mails in flight
// that holds installing back.
//
// The record (`UpdaterShared`) is installed once by the updater's start-up and never replaced;
// until then every reader answers the default status and the mail counter only counts. The
// counter lives outside the record's lock: it is changed by atomic add and subtract, and the
// decision to tell the page is taken on the value the atomic operation itself returns, so two
// overlapping sends give exactly one "sending" event each way. Any thread may call these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace corvane {

class Shell;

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
};

struct UpdaterShared {
    // The application handle through which page events go. Not owned; it outlives the record.
    Shell* shell = nullptr;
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

// One more / one less mail in flight; the 0 → 1 and 1 → 0 steps emit the status once a record
// is installed. Every begin is matched by exactly one end.
void begin_mail_send();
void end_mail_send();
std::size_t mails_in_flight();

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
