// The "crash-upload" thread: sends the crash records to support storage (kind "crash") and
// deletes each one that was sent. A first pass shortly after start, then one whenever a record is
// written or ten minutes have passed. Without a signed-in user the records stay for later.
// `start_crash_upload` (declared with the start-up services) starts it with the default timings.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>

namespace corvane {

struct AppState;

// A record above this many bytes is deleted without upload.
inline constexpr std::size_t kMaxCrashUploadBytes = 2'097'152;
// Records handled per pass, oldest first.
inline constexpr std::size_t kCrashesPerPass = 10;

struct CrashUploadTimings {
    std::chrono::milliseconds first_wait{std::chrono::seconds(30)};
    std::chrono::milliseconds period{std::chrono::seconds(600)};
    // Asked after every pass; the thread ends when it answers false. Empty: run for ever.
    std::function<bool()> keep_going;
};

// Starts the thread over the crash folder; nothing when crash capture is off. A thread that
// cannot be started is logged "[CRASH] 起上传线程失败：…". The thread holds a copy of the state
// (the shell among it) until `stop_crash_upload`, which the process also runs at exit.
void start_crash_upload_thread(const AppState& state, CrashUploadTimings timings = {});

// Ends every upload thread started so far: a wait ends at once, a pass ends after the record it
// is sending. True when each thread, and its copy of the state, was gone within `grace`.
bool stop_crash_upload(std::chrono::milliseconds grace);

// The thread's loop (returns only when `keep_going` says so).
void run_crash_uploader(const AppState& state, const std::filesystem::path& folder,
                        const CrashUploadTimings& timings);

// One pass: up to 10 records, oldest first; stops at the first failed upload.
void upload_pending_crashes(const AppState& state, const std::filesystem::path& folder);

}  // namespace corvane
