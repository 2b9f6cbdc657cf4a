/*
 * Writes to a stored scene in two ways: a direct save of edited fields, and a detached thread that
 * replaces a new scene's first definition with a later draft. `start_scene_refinement` counts the
 * run and starts the thread, which builds its own gateway context, drafts, validates and updates
 * the row under a condition. Both ways validate a new definition before storing it, while a save
 * without one writes the stored definition back unchecked. The threads share one process-wide
 * count of running refinements, guarded by a mutex.
 */
#include "api/user_scenes/refinement.h"

#include <condition_variable>
#include <fmt/format.h>
#include <mutex>

#include "api/user_scenes/drafting.h"
#include "api/user_scenes/records.h"
#include "api/user_scenes/row_fields.h"
#include "api/user_scenes/validate.h"
#include "base/logging.h"
#include "base/timing.h"
#include "runtime/named_thread.h"

namespace corvane {

namespace {

// Never destroyed: a detached refinement may still end after the program began to exit.
struct RefineCount {
    std::mutex lock;
    std::condition_variable changed;
    std::size_t running = 0;
};

RefineCount& refine_count() {
    static RefineCount* count = new RefineCount();
    return *count;
}

// The sum is done in signed numbers, so a delta of -1 takes 1 to 0. Waiters are notified after the
// lock is released, so a woken one need not block on it at once.
void add_running(int delta) {
    RefineCount& count = refine_count();
    {
        std::lock_guard<std::mutex> held(count.lock);
        count.running = static_cast<std::size_t>(static_cast<long long>(count.running) + delta);
    }
    count.changed.notify_all();
}

nlohmann::json text_or_null(const nlohmann::ordered_json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nlohmann::json() : nlohmann::json(*it);
}

}  // namespace

void start_scene_refinement(const AppState& state, SceneRefineJob job,
                            SceneThreadStarter start_thread) {
    AppState copy = state;
    copy.blocking_pool.reset();
    // Counted before the thread exists: otherwise its own countdown could come first and wrap the
    // unsigned count below 0, or a waiter could see 0 with a run about to start.
    add_running(1);
    auto body = [copy = std::move(copy), job = std::move(job)]() mutable {
        // Destroyed after the call below has returned and its by-value state and job are gone, so
        // a count of 0 means they are released too.
        struct Ended {
            ~Ended() { add_running(-1); }
        } ended;
        run_scene_refine_thread(std::move(copy), std::move(job));
    };
    auto thread = start_thread != nullptr ? start_thread("scene-refine", std::move(body))
                                          : spawn_named_thread("scene-refine", std::move(body));
    if (thread) {
        thread->detach();
        return;
    }
    // The body never ran, so no `Ended` takes this run off the count.
    add_running(-1);
    log_line(fmt::format("[USER_SCENES] 后台完善插件配置没有启动：{}", thread.error().message));
}

void run_scene_refine_thread(AppState state, SceneRefineJob job) {
    refine_scene_in_background(state, std::move(job));
}

void refine_scene_in_background(const AppState& state, SceneRefineJob job) {
    TimingSpan span("后台完善自定义插件");
    // The context is built anew on this thread, so the checks below judge the space as it is now,
    // not as it was at creation.
    auto context = gateway_request_context(state);
    if (!context) {
        log_line(fmt::format("[USER_SCENES] 后台完善插件配置连不上服务：{}", context.error().message));
        return;
    }
    record_stage_timing(span, "连接");
    // A team space keeps the rule-based definition; so does a creator who meanwhile moved to
    // another organisation.
    if (!context->is_personal || context->organization_id != job.organization_id ||
        !state.access.gateway)
        return;

    auto samples = drop_hidden_samples(*context, std::move(job.samples));
    if (!samples) {
        log_line(fmt::format("[USER_SCENES] 后台完善插件配置失败 {}：{}", job.id, samples.error().message));
        return;
    }
    DraftOutcome outcome = draft_scene_definition(state.access, *context, job.prompt, *samples,
                                                  job.sender_texts, {}, job.id);
    record_stage_timing(span, "模型起草");

    nlohmann::ordered_json definition = outcome.draft.is_object() && outcome.draft.contains("definition")
                                            ? outcome.draft["definition"]
                                            : nlohmann::ordered_json();
    // What the AI service proposed runs on every mail of the sender once stored: it passes the
    // same check as a definition the person saves, and a refused one leaves the saved scene alone.
    auto checked = validate_scene_definition(
        nlohmann::json(attach_scene_senders(std::move(definition), *samples, job.sender_texts)), false);
    if (!checked) {
        log_line(fmt::format("[USER_SCENES] 后台完善插件配置失败 {}：{}", job.id, checked.error()));
        return;
    }
    nlohmann::json write = {{"definition_json", std::move(*checked)},
                            {"updated_at", format_rfc3339_millis(job.now())}};
    // A supplied field is left out of the write and keeps its stored value; one not supplied takes
    // the draft's value, or null without one.
    if (!job.name_supplied) write["name"] = text_or_null(outcome.draft, "name");
    if (!job.description_supplied) write["description"] = text_or_null(outcome.draft, "description");
    if (!job.icon_supplied) write["icon"] = text_or_null(outcome.draft, "icon");

    // The comparison travels with the update, so no separate read can go stale: a scene created at
    // 10:00:00 and edited at 10:00:05 has a newer updated_at and is not matched.
    GatewayQuery query;
    query.query_filter("id", "eq", job.id)
        .query_filter("organization_id", "eq", job.organization_id)
        .query_filter("updated_at", "eq", job.created_at);
    // No row matches once the scene was edited, moved or deleted: the edit stands.
    auto written = update_or_reply(*context, kUserScenesTable, query, write);
    if (!written)
        log_line(fmt::format("[USER_SCENES] 后台完善插件配置失败 {}：{}", job.id, written.error().message));
    record_stage_timing(span, "写回");
}

std::size_t running_scene_refinements() {
    RefineCount& count = refine_count();
    std::lock_guard<std::mutex> held(count.lock);
    return count.running;
}

// Returns true at once when the count is already 0; on a timeout the result is whether it is 0 at
// that moment. The lock is released while waiting, so runs can still count down.
bool wait_for_scene_refinements(std::chrono::milliseconds limit) {
    RefineCount& count = refine_count();
    std::unique_lock<std::mutex> held(count.lock);
    return count.changed.wait_for(held, limit, [&] { return count.running == 0; });
}

ApiResult<nlohmann::json> save_scene_edit(const RequestContext& context, const nlohmann::json& row,
                                          const SceneEdit& edit, SysTime (*now)()) {
    // A given JSON null counts as given and reaches the normalisation; only an absent optional
    // falls back to the row.
    auto field = [&](const std::optional<nlohmann::json>& given, std::string_view column) {
        return given ? *given : row_member(row, column);
    };
    // The four fields are normalised together, so a stored text that fails here refuses the edit
    // even when only the definition changed.
    auto header = normalize_scene_header(field(edit.name, "name"), field(edit.description, "description"),
                                         field(edit.icon, "icon"), field(edit.prompt, "prompt"));
    if (!header) return refuse(api_error_with_status(400, header.error()));

    nlohmann::json definition = row_member(row, "definition_json");
    if (edit.definition) {
        auto checked = validate_scene_definition(*edit.definition, false);
        if (!checked) return refuse(api_error_with_status(400, checked.error()));
        definition = std::move(*checked);
    }
    nlohmann::json write = {{"name", header->name},
                            {"description", header->description},
                            {"icon", header->icon},
                            {"prompt", header->prompt},
                            {"definition_json", std::move(definition)},
                            {"updated_at", format_rfc3339_millis(now())}};
    if (edit.status) write["status"] = *edit.status;

    // A row without a text id gives an empty id filter instead of none, so the update is never
    // filtered by organisation alone.
    const std::string* id = row_text(row, "id");
    GatewayQuery query;
    query.query_filter("id", "eq", id == nullptr ? std::string_view() : std::string_view(*id))
        .query_filter("organization_id", "eq", context.organization_id);
    auto saved = update_or_reply(context, kUserScenesTable, query, write);
    if (!saved) return refuse(std::move(saved.error()));
    if (saved->empty()) return row;
    return with_normal_definition(saved->front());
}

}  // namespace corvane
