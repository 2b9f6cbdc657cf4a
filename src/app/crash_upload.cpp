#include "app/crash_upload.h"

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

#include "app/app_state.h"
#include "app/background_services.h"
#include "app/crash_records.h"
#include "app/log_upload.h"
#include "base/logging.h"
#include "runtime/named_thread.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_record(const fs::path& path) {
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
        const auto bytes = read_record(path);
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

void run_crash_uploader(const AppState& state, const fs::path& folder,
                        const CrashUploadTimings& timings) {
    // Only tests ever change the generation (resetting crash capture); the thread then ends.
    const std::uint64_t generation = crash_signal_generation();
    auto go_on = [&] {
        return crash_signal_generation() == generation &&
               (!timings.keep_going || timings.keep_going());
    };
    wait_crash_signal(timings.first_wait);
    while (go_on()) {
        upload_pending_crashes(state, folder);
        if (!go_on()) return;
        wait_crash_signal(timings.period);
    }
}

void start_crash_upload_thread(const AppState& state, CrashUploadTimings timings) {
    const auto folder = crash_folder();
    if (!folder) return;
    auto thread =
        spawn_named_thread("crash-upload", [state, folder = *folder, timings = std::move(timings)] {
            run_crash_uploader(state, folder, timings);
        });
    if (!thread) {
        log_line(fmt::format("[CRASH] 起上传线程失败：{}", thread.error().full_text()));
        return;
    }
    thread->detach();
}

void start_crash_upload(const AppState& state) { start_crash_upload_thread(state); }

}  // namespace corvane
