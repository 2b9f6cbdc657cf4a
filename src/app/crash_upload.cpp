#include "app/crash_upload.h"

#include <fmt/format.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/app_state.h"
#include "app/background_services.h"
#include "app/crash_records.h"
#include "app/log_upload.h"
#include "base/logging.h"
#include "runtime/named_thread.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> crash_upload_read_record(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    if (in.bad()) return std::nullopt;
    return bytes;
}

}  // namespace

void upload_pending_crashes(const AppState& state, const fs::path& folder) {
    const auto files = list_crash_files(folder);
    std::size_t handled = 0;
    for (const fs::path& path : files) {
        if (handled++ == kCrashesPerPass) break;
        const auto bytes = crash_upload_read_record(path);
        if (!bytes) continue;
        const std::string name = path.filename().string();
        std::error_code ec;
        if (bytes->size() > kMaxCrashUploadBytes) {
            fs::remove(path, ec);
            log_line(
                fmt::format("[CRASH] {} 有 {} 字节，超过上传上限，删掉不传", name, bytes->size()));
            continue;
        }
        auto sent = upload_logs(state, false, *bytes);
        if (sent) {
            fs::remove(path, ec);
            log_line(fmt::format("[CRASH] 已上报 {}", name));
            continue;
        }
        if (sent.error().kind == UploadFailure::Kind::failed)
            log_line(fmt::format("[CRASH] 崩溃记录没传上，下次再试：{}", sent.error().message));
        return;
    }
}

namespace {

// One started upload thread. The thread keeps it alive; a stop marks it and waits for its end.
struct UploadRun {
    std::mutex lock;
    std::condition_variable changed;
    bool stopping = false;  // guarded by lock
    bool ended = false;     // guarded by lock

    bool is_stopping() {
        std::lock_guard hold(lock);
        return stopping;
    }
};

// The threads not stopped yet.
struct CrashUploadSlot {
    std::mutex lock;
    std::vector<std::shared_ptr<UploadRun>> runs;  // guarded by lock
};

CrashUploadSlot& crash_upload_slot() {
    // Never destroyed: a thread may still look at it while the process ends.
    static auto* kept = new CrashUploadSlot;
    return *kept;
}

// The thread copies the state, and the shell it names is gone once the program returns from
// its main loop: the thread ends before the process's objects do.
void crash_upload_stop_at_exit() { stop_crash_upload(std::chrono::seconds(5)); }

// The loop against the generation taken before the thread started, so a stop that came before
// its first wait ends it all the same.
void run_uploader(const AppState& state, const fs::path& folder, const CrashUploadTimings& timings,
                  std::uint64_t generation, UploadRun* run) {
    auto go_on = [&] {
        return crash_signal_generation() == generation && (run == nullptr || !run->is_stopping()) &&
               (!timings.keep_going || timings.keep_going());
    };
    wait_crash_signal(timings.first_wait, generation);
    while (go_on()) {
        upload_pending_crashes(state, folder);
        if (!go_on()) return;
        wait_crash_signal(timings.period, generation);
    }
}

}  // namespace

void run_crash_uploader(const AppState& state, const fs::path& folder,
                        const CrashUploadTimings& timings) {
    // Only a stop or a test resetting crash capture changes the generation; the loop then ends.
    run_uploader(state, folder, timings, crash_signal_generation(), nullptr);
}

void start_crash_upload_thread(const AppState& state, CrashUploadTimings timings) {
    const auto folder = crash_folder();
    if (!folder) return;
    auto run = std::make_shared<UploadRun>();
    const std::uint64_t generation = crash_signal_generation();
    {
        std::lock_guard hold(crash_upload_slot().lock);
        crash_upload_slot().runs.push_back(run);
        static const bool registered = std::atexit(crash_upload_stop_at_exit) == 0;
        (void)registered;
    }
    auto thread = spawn_named_thread(
        "crash-upload", [run, generation, state = std::optional<AppState>(state), folder = *folder,
                         timings = std::move(timings)]() mutable {
            {
                // The copies go before the thread counts as ended, so nothing of the state is
                // torn down after a stop returned.
                const AppState owned = std::move(*state);
                state.reset();
                const CrashUploadTimings owned_timings = std::move(timings);
                run_uploader(owned, folder, owned_timings, generation, run.get());
            }
            std::lock_guard hold(run->lock);
            run->ended = true;
            run->changed.notify_all();
        });
    if (thread) {
        thread->detach();
        return;
    }
    log_line(fmt::format("[CRASH] 起上传线程失败：{}", thread.error().full_text()));
    std::lock_guard hold(crash_upload_slot().lock);
    std::erase(crash_upload_slot().runs, run);
}

bool stop_crash_upload(std::chrono::milliseconds grace) {
    std::vector<std::shared_ptr<UploadRun>> runs;
    {
        std::lock_guard hold(crash_upload_slot().lock);
        runs = std::exchange(crash_upload_slot().runs, {});
    }
    if (runs.empty()) return true;
    for (const auto& run : runs) {
        std::lock_guard hold(run->lock);
        run->stopping = true;
    }
    end_crash_signal_waits();
    const auto deadline = std::chrono::steady_clock::now() + grace;
    bool all_ended = true;
    for (const auto& run : runs) {
        std::unique_lock hold(run->lock);
        all_ended = run->changed.wait_until(hold, deadline, [&] { return run->ended; }) && all_ended;
    }
    return all_ended;
}

void start_crash_upload(const AppState& state) { start_crash_upload_thread(state); }

}  // namespace corvane
