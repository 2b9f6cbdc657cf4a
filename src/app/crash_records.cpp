#include "app/crash_records.h"

#include <execinfo.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "app/background_services.h"
#include "base/build_info.h"
#include "app/fatal_signals.h"
#include "base/logging.h"
#include "runtime/named_thread.h"
#include "runtime/panic_report.h"
#include "base/secret_mask.h"
#include "base/time_text.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"
#include "base/uuid.h"
#include "program/build_settings.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUnnamedThread = "未命名";

// Page report texts are cut to these many characters.
constexpr std::size_t kUiMessageChars = 4'000;
constexpr std::size_t kUiStackChars = 16'000;
constexpr std::size_t kUiRouteChars = 500;

// Set once and, outside tests, never freed: the panic hook reads it without a lock.
std::atomic<fs::path*> g_folder{nullptr};
std::atomic<PanicHook> g_previous_hook{nullptr};
std::atomic<bool> g_hook_installed{false};
std::terminate_handler g_previous_terminate = nullptr;

// The seen-crash set and the crash signal are never destroyed: the upload thread may still wait
// on the signal while the process exits (destroying a condition variable that has a waiter never
// returns), and a failing thread may use either meanwhile.
std::mutex& g_seen_lock = *new std::mutex;
std::set<std::string>& g_seen = *new std::set<std::string>;  // guarded by g_seen_lock

std::mutex& g_signal_lock = *new std::mutex;
std::condition_variable& g_signal_changed = *new std::condition_variable;
bool g_signal_set = false;              // guarded by g_signal_lock
std::uint64_t g_signal_generation = 0;  // guarded by g_signal_lock

// The thread name a record shows: the full name kept by the runtime, not the system's 15 bytes.
std::string thread_label() {
    const std::string& name = current_thread_name();
    return name.empty() ? kUnnamedThread : name;
}

void crash_panic_hook(const PanicReport& report) {
    const std::string backtrace = capture_backtrace();
    log_line_try(fmt::format("[CRASH] 线程 {} 出错：{}（{}）\n{}", report.thread, report.message,
                             report.location, backtrace));
    if (const fs::path* folder = g_folder.load(std::memory_order_acquire)) {
        write_crash_record(*folder, "panic", report.thread, report.message, report.location,
                           backtrace);
    }
    if (PanicHook previous = g_previous_hook.load()) previous(report);
}

// An exception nobody caught, or std::terminate called directly: the record is written before
// the previous handler ends the process.
[[noreturn]] void crash_terminate_handler() {
    try {
        PanicReport report;
        if (std::current_exception()) {
            try {
                throw;
            } catch (...) {
                report = describe_current_exception();
            }
        } else {
            report.thread = thread_label();
            report.message = "程序被终止（std::terminate）";
        }
        crash_panic_hook(report);
    } catch (...) {
    }
    // The abort that follows is this same failure: no second record for its signal.
    mark_termination_recorded();
    if (g_previous_terminate != nullptr) g_previous_terminate();
    std::abort();
}

bool write_whole_file(const fs::path& path, std::string_view bytes, std::error_code& ec) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        ec = std::error_code(errno, std::generic_category());
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            ec = std::error_code(errno, std::generic_category());
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    if (::close(fd) != 0) {
        ec = std::error_code(errno, std::generic_category());
        return false;
    }
    return true;
}

// Try-lock dedup: true when this failure was recorded before in this run. A busy lock skips the
// check (the record is written).
bool seen_before(std::string_view kind, std::string_view location, std::string_view message) {
    std::unique_lock hold(g_seen_lock, std::try_to_lock);
    if (!hold.owns_lock()) return false;
    std::string key = fmt::format("{} {} {}", kind, location, message);
    return !g_seen.insert(std::move(key)).second;
}

}  // namespace

void install_crash_capture(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!ec && !fs::is_directory(folder, ec) && !ec)
        ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) {
        log_line(fmt::format("[CRASH] 建崩溃记录目录失败：{}", ec.message()));
        return;
    }
    auto* path = new fs::path(folder);
    fs::path* none = nullptr;
    if (!g_folder.compare_exchange_strong(none, path, std::memory_order_acq_rel)) delete path;
    if (g_hook_installed.exchange(true)) return;
    g_previous_hook.store(set_panic_hook(&crash_panic_hook));
    g_previous_terminate = std::set_terminate(&crash_terminate_handler);
    install_fatal_signal_handlers(folder);
}

std::optional<fs::path> crash_folder() {
    const fs::path* folder = g_folder.load(std::memory_order_acquire);
    if (folder == nullptr) return std::nullopt;
    return *folder;
}

std::string capture_backtrace() {
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    char** symbols = ::backtrace_symbols(frames, count);
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (!text.empty()) text += '\n';
        text += fmt::format("  {}: {}", i, symbols != nullptr ? symbols[i] : "?");
    }
    std::free(symbols);
    return text;
}

void write_crash_record(const fs::path& folder, std::string_view kind, std::string_view thread,
                        std::string_view message, std::string_view location,
                        std::string_view backtrace) {
    try {
        if (seen_before(kind, location, message)) return;
        const SysTime now = std::chrono::system_clock::now();
        const std::string id = new_uuid_v4();
        // Keys in byte order, as the map form writes them; every text masked and made valid.
        auto text = [](std::string_view value) { return to_valid_utf8(mask_secrets(value)); };
        nlohmann::json record = {
            {"arch", kBuildArch},
            {"backtrace", text(backtrace)},
            {"id", id},
            {"kind", std::string(kind)},
            {"location", text(location)},
            {"log_tail", text(read_log_tail(kCrashLogTailBytes))},
            {"message", text(message)},
            {"os", kBuildOs},
            {"thread", text(thread)},
            {"time", format_rfc3339_local(now)},
            {"version", running_version()},
        };
        const std::string name =
            fmt::format("{}-{}.json", format_local_compact(now), id.substr(0, 8));
        const fs::path file = folder / name;
        const fs::path partial = folder / (name + ".partial");
        std::error_code ec;
        if (!write_whole_file(partial, record.dump(), ec) || (fs::rename(partial, file, ec), ec)) {
            fs::remove(partial, ec);
            log_line_try(fmt::format("[CRASH] 崩溃记录没存上：{}", ec.message()));
            return;
        }
        const auto files = list_crash_files(folder);
        if (files.size() > kMaxCrashRecords) {
            for (std::size_t i = 0; i < files.size() - kMaxCrashRecords; ++i)
                fs::remove(files[i], ec);
        }
        raise_crash_signal();
    } catch (...) {
        // Nothing here may raise a second failure on a failing thread.
    }
}

std::vector<fs::path> list_crash_files(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return files;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        if (it->path().extension() == ".json") files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

void raise_crash_signal() {
    std::unique_lock hold(g_signal_lock, std::try_to_lock);
    // A busy lock skips the signal: the upload thread finds the record at its next pass.
    if (!hold.owns_lock()) return;
    g_signal_set = true;
    g_signal_changed.notify_one();
}

bool wait_crash_signal(std::chrono::milliseconds limit, std::optional<std::uint64_t> since) {
    std::unique_lock hold(g_signal_lock);
    const std::uint64_t generation = since.value_or(g_signal_generation);
    const bool set = g_signal_changed.wait_for(
        hold, limit, [&] { return g_signal_set || g_signal_generation != generation; });
    if (g_signal_generation != generation) return false;
    g_signal_set = false;
    return set;
}

std::uint64_t crash_signal_generation() {
    std::lock_guard hold(g_signal_lock);
    return g_signal_generation;
}

void end_crash_signal_waits() {
    {
        std::lock_guard hold(g_signal_lock);
        ++g_signal_generation;
    }
    g_signal_changed.notify_all();
}

void ui_report(std::string_view level, std::string_view source, std::string_view message,
               const std::optional<std::string>& stack, const std::optional<std::string>& route) {
    const std::string message_cut =
        first_chars(trim_unicode_space(to_valid_utf8(message)), kUiMessageChars);
    const std::string stack_cut = first_chars(
        trim_unicode_space(to_valid_utf8(stack.value_or(std::string()))), kUiStackChars);
    const std::string route_cut = first_chars(route.value_or(std::string()), kUiRouteChars);
    const bool crash = level == "crash";
    std::string line = fmt::format("{} {}：{}（{}）", crash ? "[UI-CRASH]" : "[UI]", source,
                                   message_cut, route_cut);
    if (!stack_cut.empty()) line += "\n" + stack_cut;
    log_line(line);
    if (!crash) return;
    if (const fs::path* folder = g_folder.load(std::memory_order_acquire))
        write_crash_record(*folder, "ui", source, message_cut, route_cut, stack_cut);
}

namespace crash_testing {

void reset() {
    delete g_folder.exchange(nullptr);
    {
        std::lock_guard hold(g_seen_lock);
        g_seen.clear();
    }
    {
        std::lock_guard hold(g_signal_lock);
        g_signal_set = false;
    }
    end_crash_signal_waits();
    if (g_hook_installed.exchange(false)) {
        set_panic_hook(g_previous_hook.exchange(nullptr));
        std::set_terminate(g_previous_terminate);
        g_previous_terminate = nullptr;
        restore_fatal_signal_handlers();
    }
}

}  // namespace crash_testing

}  // namespace corvane
