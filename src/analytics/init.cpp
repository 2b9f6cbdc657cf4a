#include "analytics/init.h"

#include "analytics/queue.h"
#include "base/logging.h"
#include "base/read_file.h"
#include "base/uuid.h"
#include "runtime/named_thread.h"

namespace corvane {

namespace {

struct Loaded {
    Persisted persisted;
    bool first_launch = false;
};

Loaded load_or_create(const std::filesystem::path& file, std::string_view app_identifier) {
    Loaded loaded;
    std::optional<Persisted> read;
    if (auto text = read_whole_file(file))
        if (auto parsed = parse_analytics_json(*text)) read = std::move(*parsed);
    if (read && !read->install_id.empty()) {
        loaded.persisted = std::move(*read);
        return loaded;
    }
    if (read) loaded.persisted = std::move(*read);  // keeps landing page, switch and mailboxes
    loaded.persisted.install_id = new_install_id(app_identifier);
    loaded.first_launch = true;
    save_analytics_state(file, loaded.persisted);
    return loaded;
}

Result<> set_up(const std::filesystem::path& data_folder, std::string_view app_identifier,
                UploaderContext context, AnalyticsSlots& slots, MonotonicClock monotonic) {
    const std::filesystem::path state_file = data_folder / "analytics.json";
    Loaded loaded = load_or_create(state_file, app_identifier);

    auto db = open_analytics_queue(data_folder / "analytics.db");
    if (!db) return fail(std::move(db.error()));
    auto [sender, receiver] = make_bounded_channel<TrackedEvent>(kAnalyticsChannelCapacity);

    auto shared = std::make_shared<SharedAnalytics>();
    if (monotonic) shared->monotonic = std::move(monotonic);
    shared->state.state_file = state_file;
    shared->state.persisted = std::move(loaded.persisted);
    shared->state.session_id = new_uuid_v4();
    // The run's first usage session starts here, while no other thread can hold the state lock:
    // the start-up's own session call only tries that lock, and the analytics thread takes it at
    // once for its first state check, which would leave the run without its session start.
    shared->state.last_activity = shared->monotonic();
    if (!slots.set_state(shared)) return fail("重复初始化");
    if (!slots.set_sender(std::move(sender))) return fail("重复初始化");
    // Queued before the analytics thread exists, so that neither waits on nor skips for its lock.
    if (loaded.first_launch)
        send_analytics_event(kAppFirstLaunch, landing_page_properties(slots), slots);
    send_analytics_event(kAppSessionStarted, nlohmann::json::object(), slots);

    auto thread = spawn_named_thread(
        "analytics", [receiver = std::make_shared<ChannelReceiver<TrackedEvent>>(std::move(receiver)),
                      db = std::make_shared<Db>(std::move(*db)), shared,
                      context = std::move(context)]() mutable {
            run_analytics_uploader(std::move(*receiver), std::move(*db), std::move(shared),
                                   std::move(context));
        });
    if (!thread) return fail(std::move(thread.error()));
    thread->detach();

    return {};
}

}  // namespace

void init_analytics(const std::filesystem::path& data_folder, std::string_view app_identifier,
                    UploaderContext context, AnalyticsSlots& slots, MonotonicClock monotonic) {
    try {
        if (auto done = set_up(data_folder, app_identifier, std::move(context), slots,
                               std::move(monotonic));
            !done)
            log_line("[ANALYTICS] 初始化失败，本次运行不采集：" + done.error().full_text());
    } catch (...) {
        log_line("[ANALYTICS] 初始化出错，本次运行不采集");
    }
}

}  // namespace corvane
