// The two endless loops of background mail work. The sync loop runs a sync round, the processing
// loop a processing round (attachments, screening, reclassification, tidy, work-item jobs), each
// on the blocking pool; then each waits for its wake-up signal or 180 seconds and starts over. A
// round that crashes is logged and the loop goes on.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "mail/sync_round.h"
#include "runtime/wake_signal.h"

namespace corvane {

struct MailContext;

inline constexpr std::chrono::seconds kSupervisorPeriod{180};

// How a loop waits between rounds: for the signal or `period`, whichever comes first. It returns
// false to end the loop, which only tests do; the program's loops never end.
struct SupervisorWait {
    std::chrono::milliseconds period{kSupervisorPeriod};
    std::function<bool(WakeSignal&, std::chrono::milliseconds)> wait;
};
SupervisorWait real_supervisor_wait();

// The six steps of a processing round, each run under its own guard.
struct ProcessingSteps {
    std::function<void(const MailContext&, const std::vector<std::string>&)> attachments;
    std::function<bool(const MailContext&, const std::vector<std::string>&)> screening;
    std::function<void(const MailContext&)> reclassify;
    std::function<void(const MailContext&)> tidy;
    std::function<void(const MailContext&, const std::vector<std::string>&)> work_jobs;
    std::function<void(const MailContext&)> tidy_progress;
};

// Starts both loops on threads of their own, detached, with the program's sync hooks and
// processing steps (app/background_services.h); both begin with a round at once. At the
// end of the process the loops are stopped (`stop_mail_supervisors` with 5 seconds of grace).
void start_mail_supervisors(const MailContext& mail, SyncRoundHooks hooks, ProcessingSteps steps);

// Asks every started loop to end after its current round, wakes them, and waits up to `grace`
// for them to end. True when all ended. No loop starts after it.
bool stop_mail_supervisors(std::chrono::milliseconds grace);

// The loops themselves (they return only when `wait` says so).
void run_sync_supervisor(const MailContext& mail, const SupervisorWait& wait,
                         const SyncRoundHooks& hooks);
void run_processing_supervisor(const MailContext& mail, const SupervisorWait& wait,
                               const ProcessingSteps& steps);

// Signed out: false at once. Otherwise the usable mailboxes of the registry as it stands, then
// the six steps in order; returns screening's backlog flag (false when screening threw).
bool run_processing_round(const MailContext& mail, const ProcessingSteps& steps);

}  // namespace corvane
