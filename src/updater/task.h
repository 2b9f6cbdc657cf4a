// The update task: after start, hourly and when woken, it checks the feed, downloads a newer
// release with progress, verifies its signature and the version it names, and keeps the verified
// package for the user's restart. It never installs anything. Every step goes through the
// record's operations, so the page sees each state in turn.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "updater/state.h"

namespace corvane {

class HttpAgent;

struct UpdateTaskOptions {
    std::shared_ptr<const HttpAgent> agent;  // none: one with the 900 s limit is made
    std::string version;                     // the running version, sent and compared
    std::optional<std::string> ca_file;      // tests only: their feed host's CA
    std::chrono::seconds first_wait{10};
    std::chrono::seconds period{3600};
    std::chrono::milliseconds progress_interval{500};
    // The clock of the progress rule (tests inject their own).
    UpdateClock now = [] { return std::chrono::steady_clock::now(); };
    // Waits for the record's wake-up or the time-out; true when woken. Tests inject their own.
    std::function<bool(UpdaterShared&, std::chrono::seconds)> wait =
        [](UpdaterShared& shared, std::chrono::seconds timeout) {
            return shared.update_wakeup->wait_for(timeout);
        };
};

// One check cycle (nothing while a check or download is under way, or without an endpoint).
// Every path ends in a mark operation: a throw after `mark_checking` / `mark_downloading` ends in
// `mark_check_failed` / `mark_download_failed` with its text.
void run_update_cycle(UpdaterShared& shared, const UpdateTaskOptions& options);

// The task body: the first wait, then a cycle and the hourly wait, for ever.
[[noreturn]] void run_update_loop(UpdaterShared& shared, UpdateTaskOptions options);

// Starts `run_update_loop` on the detached thread "updater"; logged when no thread can start.
void start_update_task(UpdaterShared& shared, UpdateTaskOptions options);

}  // namespace corvane
