#include "mail/sync_supervisor.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "mail/mail_context.h"
#include "base/logging.h"
#include "mail/sync_services.h"
#include "runtime/named_thread.h"

namespace corvane {

namespace {

// Runs `round` on the blocking pool (inline when the context has none) and waits for it. The
// failure text when it ended abnormally.
template <class Round>
auto run_on_pool(const MailContext& mail, Round round) -> Result<std::invoke_result_t<Round&>> {
    if (mail.blocking_pool) return mail.blocking_pool->submit_task(std::move(round)).get();
    using Value = std::invoke_result_t<Round&>;
    std::optional<Result<Value>> result;
    auto panic = run_catching([&] {
        if constexpr (std::is_void_v<Value>) {
            round();
            result.emplace();
        } else {
            result.emplace(round());
        }
    });
    if (panic) return fail(panic->message);
    return std::move(*result);
}

// Runs `round` on the pool with its own copy of the context. The copy is dropped inside the task,
// before its result is handed back: the copy holds the pool, and a pool must never be destroyed
// by one of its own workers.
template <class Round>
auto run_with_copy(const MailContext& mail, Round round) {
    return run_on_pool(mail, [copy = std::optional<MailContext>(mail), round]() mutable {
        struct Drop {
            std::optional<MailContext>& mail;
            ~Drop() { mail.reset(); }
        } drop{copy};
        return round(*copy);
    });
}

// The loops started by `start_mail_supervisors` are detached, so at the end of the process they
// would still be running rounds while the process's static objects are destroyed: a crash at
// quit. At exit they are asked to stop and given a few seconds to finish the round they are in.
struct RunningLoops {
    std::mutex lock;
    std::condition_variable ended;
    int running = 0;                                  // guarded by lock
    bool stopping = false;                            // guarded by lock
    std::vector<std::shared_ptr<WakeSignal>> wakes;  // guarded by lock
};

RunningLoops& running_loops() {
    // Never destroyed: the loops may still look at it while the process ends.
    static auto* loops = new RunningLoops;
    return *loops;
}

bool loops_stopping() {
    auto& loops = running_loops();
    std::lock_guard hold(loops.lock);
    return loops.stopping;
}

void stop_loops_at_exit() { stop_mail_supervisors(std::chrono::seconds(5)); }

// Counts one loop as running until `run` returns.
template <class Run>
auto counted(Run run) {
    return [run = std::move(run)]() mutable {
        struct Done {
            ~Done() {
                auto& loops = running_loops();
                std::lock_guard hold(loops.lock);
                --loops.running;
                loops.ended.notify_all();
            }
        } done;
        run();
    };
}

template <class Step>
void guarded(const char* line, Step step) {
    try {
        step();
    } catch (...) {
        log_line(line);
    }
}

}  // namespace

SupervisorWait real_supervisor_wait() {
    SupervisorWait wait;
    wait.wait = [](WakeSignal& signal, std::chrono::milliseconds period) {
        if (loops_stopping()) return false;
        signal.wait_for(period);
        return !loops_stopping();
    };
    return wait;
}

bool run_processing_round(const MailContext& mail, const ProcessingSteps& steps) {
    if (!mail.session || !is_signed_in(*mail.session)) return false;
    if (!mail.mail_accounts) throw Panic("邮箱登记表不在");
    const std::vector<std::string> ids =
        collect_active_mailbox_configs(mail.mail_accounts->snapshot_mail_account_index());
    bool backlog = false;
    guarded("[附件] 附件识别异常中断，下一轮重试", [&] { steps.attachments(mail, ids); });
    guarded("[AI] 初筛异常中断，下一轮重试", [&] { backlog = steps.screening(mail, ids); });
    guarded("[ORL] 重分类异常中断，下一轮重试", [&] { steps.reclassify(mail); });
    guarded("[TIDY] 邮件整理异常中断，下一轮重试", [&] { steps.tidy(mail); });
    guarded("[工作] 后台任务异常中断，下一轮重试", [&] { steps.work_jobs(mail, ids); });
    guarded("[TIDY] 刷新归到一起的进度异常中断，下一轮重试", [&] { steps.tidy_progress(mail); });
    return backlog;
}

void run_sync_supervisor(const MailContext& mail, const SupervisorWait& wait,
                         const SyncRoundHooks& hooks) {
    for (;;) {
        auto ended =
            run_with_copy(mail, [&hooks](const MailContext& copy) { run_sync_round(copy, hooks); });
        if (!ended) log_line(fmt::format("[SYNC] 同步线程异常退出：{}", ended.error().message));
        if (!wait.wait(*mail.sync_wake, wait.period)) return;
    }
}

void run_processing_supervisor(const MailContext& mail, const SupervisorWait& wait,
                               const ProcessingSteps& steps) {
    for (;;) {
        auto ended = run_with_copy(
            mail, [&steps](const MailContext& copy) { return run_processing_round(copy, steps); });
        if (!ended) {
            log_line(fmt::format("[SYNC] 处理线程异常退出：{}", ended.error().message));
        } else if (*ended && !loops_stopping()) {
            continue;  // a screening backlog is worked off round after round
        }
        if (!wait.wait(*mail.process_wake, wait.period)) return;
    }
}

void start_mail_supervisors(const MailContext& mail, SyncRoundHooks hooks, ProcessingSteps steps) {
    if (!mail.sync_wake || !mail.process_wake) {
        log_line("[SYNC] 没有唤醒信号，邮件同步没有启动");
        return;
    }
    {
        auto& loops = running_loops();
        std::lock_guard hold(loops.lock);
        if (loops.stopping) return;
        static const bool registered = std::atexit(stop_loops_at_exit) == 0;
        (void)registered;
        loops.wakes.push_back(mail.sync_wake);
        loops.wakes.push_back(mail.process_wake);
        loops.running += 2;
    }
    auto sync = spawn_named_thread("sync-supervisor", counted([mail, hooks = std::move(hooks)] {
        run_sync_supervisor(mail, real_supervisor_wait(), hooks);
    }));
    if (sync) {
        sync->detach();
    } else {
        log_line(fmt::format("[SYNC] 同步线程没有启动：{}", sync.error().full_text()));
        counted([] {})();
    }
    auto processing = spawn_named_thread("processing-supervisor", counted([mail, steps = std::move(steps)] {
        run_processing_supervisor(mail, real_supervisor_wait(), steps);
    }));
    if (processing) {
        processing->detach();
    } else {
        log_line(fmt::format("[SYNC] 处理线程没有启动：{}", processing.error().full_text()));
        counted([] {})();
    }
}

bool stop_mail_supervisors(std::chrono::milliseconds grace) {
    auto& loops = running_loops();
    std::unique_lock hold(loops.lock);
    loops.stopping = true;
    for (const auto& wake : loops.wakes) wake->notify();
    return loops.ended.wait_for(hold, grace, [&] { return loops.running == 0; });
}

}  // namespace corvane
