// What happens to a panic (any exception, `Panic` above all) that reaches a task or thread
// boundary: the worker pool, the timer thread and named threads catch it there, describe it and
// hand it to the process-wide panic hook, then carry on with their next piece of work.
//
// The default hook logs one "[APP] 线程 … 出错：…" line with `log_line_try` (it runs on the failing
// thread, which may hold other locks, so it must never wait). Crash capture replaces the hook
// with one that also writes a crash record, and may call the hook it replaced.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace corvane {

struct PanicReport {
    std::string thread;  // the failing thread's full name, or "未命名"
    std::string message;  // the exception's text, or "（不是文字的出错信息）" when it has none
    std::string location;  // "file:line:column" of a `Panic`; empty for other exceptions
};

// Describes the exception being handled. Call only inside a catch block.
PanicReport describe_current_exception();

using PanicHook = void (*)(const PanicReport&);

// Installs `hook` (nullptr: the default hook) and returns the one installed before, which is
// nullptr while the default is in place. Safe from any thread.
PanicHook set_panic_hook(PanicHook hook);

// Runs the installed hook; whatever the hook throws is swallowed.
void report_panic(const PanicReport& report);

// The boundary catch-all: runs `body`; a thrown exception is described, reported and returned.
template <class F>
std::optional<PanicReport> run_catching(F&& body) {
    try {
        std::invoke(std::forward<F>(body));
        return std::nullopt;
    } catch (...) {
        PanicReport report = describe_current_exception();
        report_panic(report);
        return report;
    }
}

}  // namespace corvane
