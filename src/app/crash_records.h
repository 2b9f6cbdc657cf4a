// Crash records: one small JSON file per unexpected failure in the folder "crashes" of the log
// folder, written when a panic reaches a task or thread boundary, when the program terminates
// on an uncaught exception or a fatal signal, and when the page reports a crash of its own
// (`ui_report`). The "crash-upload" thread sends them to support storage and deletes them.
//
// Every text of a record passes through `mask_secrets` (the log writers' rule), so a record never
// holds a token or password, not even in the log tail it carries.
//
// Panic paths run on the failing thread, which may hold other locks: they only ever try locks
// (the log writer's, the seen-crash set's, the crash signal's) and never throw.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// At most this many record files stay in the crash folder.
inline constexpr std::size_t kMaxCrashRecords = 50;
// The log tail a record carries: at most this many bytes of today's day file.
inline constexpr std::uint64_t kCrashLogTailBytes = 65'536;

// `install_crash_capture` (declared with the start-up services) creates the folder, sets it once
// for the process and puts the crash hook in front of the panic hook installed before; it also
// records terminations and fatal signals. On failure "[CRASH] 建崩溃记录目录失败：…" is logged
// and there is no crash folder.

// The process-wide crash folder; none before `install_crash_capture` succeeded.
std::optional<std::filesystem::path> crash_folder();

// Writes one record (unless the same kind, location and message were recorded before in this
// run), prunes the folder to the newest 50 and wakes the upload thread. `kind` is "panic" or
// "ui". The record is written under a ".partial" name and renamed, so the upload thread and
// the log bundle never read half a record. A failure is logged "[CRASH] 崩溃记录没存上：…".
void write_crash_record(const std::filesystem::path& folder, std::string_view kind,
                        std::string_view thread, std::string_view message,
                        std::string_view location, std::string_view backtrace);

// The ".json" files of the folder, ascending by path (so oldest first); empty when the folder
// cannot be listed.
std::vector<std::filesystem::path> list_crash_files(const std::filesystem::path& folder);

// The calling thread's backtrace, one frame a line, "  N: symbol" (best effort: no file or line).
std::string capture_backtrace();

// The crash signal between the record writers and the upload thread. Writers only try its lock;
// `wait_crash_signal` waits until it is set or `limit` has passed (a wake-up without the flag
// does not end the wait), then clears it. True when it was set.
// With `generation` given, a wait begun after the generation moved on returns false at once.
void raise_crash_signal();
bool wait_crash_signal(std::chrono::milliseconds limit,
                       std::optional<std::uint64_t> generation = std::nullopt);
// Changes when the upload thread is stopped and when tests reset crash capture: a wait in
// progress then returns at once (false, the flag untouched), so the upload thread sees that it
// is to end.
std::uint64_t crash_signal_generation();
// Moves the generation on, ending every wait in progress.
void end_crash_signal_waits();

// Test-only: forgets the crash folder, the seen-crash set and the signal, and puts back the
// panic hook that was there before `install_crash_capture`.
namespace crash_testing {
void reset();
}

}  // namespace corvane
