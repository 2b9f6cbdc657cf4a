/*
 * Turns the exception in flight into text on the thread that failed, then passes it to one
 * process-wide hook. The hook pointer is atomic, so it can be swapped while other threads report.
 */
#include "runtime/panic_report.h"

#include <fmt/format.h>

#include <atomic>
#include <exception>

#include "base/error.h"
#include "base/logging.h"
#include "runtime/named_thread.h"

namespace corvane {
namespace {

std::atomic<PanicHook> g_hook{nullptr};

void default_panic_hook(const PanicReport& report) {
    if (report.location.empty()) {
        log_line_try(fmt::format("[APP] 线程 {} 出错：{}", report.thread, report.message));
    } else {
        log_line_try(fmt::format("[APP] 线程 {} 出错：{}（{}）", report.thread, report.message,
                                 report.location));
    }
}

}  // namespace

PanicReport describe_current_exception() {
    PanicReport report;
    const std::string& name = current_thread_name();
    report.thread = name.empty() ? "未命名" : name;
    try {
        // Rethrows the exception being handled so the clauses below can sort it by type; with none
        // in flight this would end the process through std::terminate.
        throw;
    } catch (const Panic& panic) {
        report.message = panic.what();
        report.location = fmt::format("{}:{}:{}", panic.where().file_name(), panic.where().line(),
                                      panic.where().column());
    } catch (const std::exception& error) {
        report.message = error.what();
    } catch (...) {
        report.message = "（不是文字的出错信息）";
    }
    return report;
}

PanicHook set_panic_hook(PanicHook hook) { return g_hook.exchange(hook); }

void report_panic(const PanicReport& report) {
    try {
        // Loaded once, so the null test and the call use the same pointer even if another thread
        // swaps the hook between them.
        PanicHook hook = g_hook.load();
        (hook != nullptr ? hook : default_panic_hook)(report);
    } catch (...) {
    }
}

}  // namespace corvane
