// Crash records for fatal signals (a bad memory access, an abort, an illegal instruction): the
// handler runs in signal context, so it uses only async-signal-safe calls on memory prepared when
// crash capture started. Best effort: the record holds the signal, the thread's full name and the
// raw frame addresses, no log tail; then the signal's default action ends the process.
#pragma once

#include <filesystem>

namespace corvane {

// Prepares the handler for records in `folder` and installs it for SIGSEGV, SIGBUS, SIGFPE,
// SIGILL and SIGABRT (keeping what was installed before, for `restore_fatal_signal_handlers`).
void install_fatal_signal_handlers(const std::filesystem::path& folder);

// Marks the process as already recorded (the termination handler wrote its record), so the
// abort that follows writes no second one.
void mark_termination_recorded();

// Test-only: puts back the handlers that were installed before.
void restore_fatal_signal_handlers();

}  // namespace corvane
