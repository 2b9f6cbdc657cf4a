// The running change feed: its channel, the watcher thread and, with a gateway, the subscription
// thread. Started once at start-up; the channel's one kept sender (the wake slot) lets the window's
// focus wake the watcher. Both threads hold the program's state (and so the shell), so they are
// stopped before the process ends, and tests of start-up stop them before their shell goes.
#pragma once

#include <chrono>

#include "core/app_state.h"

namespace corvane {

// Starts the feed unless one runs: creates the channel and the wake slot, starts the
// subscription when the state holds a gateway client (else logs that it polls only) and the
// watcher. Never blocks; a thread that cannot be started is logged and the feed runs without it.
void start_changes_feed(const AppState& state);

// Sends `Wake` through the wake slot; nothing while no feed runs.
void wake_changes_feed();

// Asks both threads to end (the watcher's channel closes, sleeps and open requests end) and waits
// for them up to `grace`; true when both ended. A later start begins a new feed. Done at process
// exit with 5 seconds of grace.
bool stop_changes_feed(std::chrono::milliseconds grace);

}  // namespace corvane
