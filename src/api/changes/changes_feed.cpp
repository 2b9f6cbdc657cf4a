#include "api/changes/changes_feed.h"

#include <fmt/format.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "api/changes/changes.h"
#include "api/changes/changes_subscription.h"
#include "base/logging.h"
#include "runtime/named_thread.h"

namespace corvane {

namespace {

// One started feed. The threads keep it alive; a stop marks it and waits for them.
struct FeedRun {
    std::shared_ptr<ChangesChannel> channel = std::make_shared<ChangesChannel>();
    std::mutex lock;
    std::condition_variable changed;
    bool stopping = false;  // guarded by lock
    int running = 0;        // guarded by lock

    bool is_stopping() {
        std::lock_guard hold(lock);
        return stopping;
    }
    // False when the feed stops meanwhile.
    bool sleep(std::chrono::milliseconds period) {
        std::unique_lock hold(lock);
        return !changed.wait_for(hold, period, [this] { return stopping; });
    }
};

// The wake slot: the running feed, set by the first start and cleared by a stop.
struct Slot {
    std::mutex lock;
    std::shared_ptr<FeedRun> run;  // guarded by lock
};

Slot& slot() {
    // Never destroyed: a thread may still look at it while the process ends.
    static auto* kept = new Slot;
    return *kept;
}

void stop_at_exit() { stop_changes_feed(std::chrono::seconds(5)); }

// Starts `body` counted as one of the run's threads.
template <class Body>
void start_counted(const std::shared_ptr<FeedRun>& run, const char* name, Body body) {
    {
        std::lock_guard hold(run->lock);
        ++run->running;
    }
    auto thread = spawn_named_thread(name, [run, body = std::move(body)]() mutable {
        struct Done {
            FeedRun& run;
            ~Done() {
                std::lock_guard hold(run.lock);
                --run.running;
                run.changed.notify_all();
            }
        } done{*run};
        // The body and its copy of the state go before the thread counts as ended, so nothing
        // of the state is torn down after a stop returned.
        Body owned = std::move(body);
        owned();
    });
    if (thread) {
        thread->detach();
        return;
    }
    log_line(fmt::format("[CHANGES] 线程没有启动：{}", thread.error().full_text()));
    std::lock_guard hold(run->lock);
    --run->running;
    run->changed.notify_all();
}

}  // namespace

void start_changes_feed(const AppState& state) {
    auto run = std::make_shared<FeedRun>();
    {
        std::lock_guard hold(slot().lock);
        if (slot().run) return;
        slot().run = run;
        static const bool registered = std::atexit(stop_at_exit) == 0;
        (void)registered;
    }
    if (state.access.gateway) {
        ChangesSubscriptionTiming timing;
        timing.sleep = [run](std::chrono::milliseconds period) { return run->sleep(period); };
        timing.stopping = [run] { return run->is_stopping(); };
        start_counted(run, "changes-feed",
                      [state, url = state.access.gateway->changes_url, channel = run->channel,
                       timing] { run_changes_subscription(state, url, channel, timing); });
    } else {
        log_line("[CHANGES] 没配网关：每 60 秒查一次有没有变化");
    }
    start_counted(run, "changes-watcher",
                  [state, channel = run->channel] { run_changes_watcher(state, channel); });
}

void wake_changes_feed() {
    std::lock_guard hold(slot().lock);
    if (slot().run) (void)slot().run->channel->send({ChangesMessage::Kind::wake, {}});
}

bool stop_changes_feed(std::chrono::milliseconds grace) {
    std::shared_ptr<FeedRun> run;
    {
        std::lock_guard hold(slot().lock);
        run = std::exchange(slot().run, nullptr);
    }
    if (!run) return true;
    run->channel->close_senders();
    std::unique_lock hold(run->lock);
    run->stopping = true;
    run->changed.notify_all();
    return run->changed.wait_for(hold, grace, [&] { return run->running == 0; });
}

}  // namespace corvane
