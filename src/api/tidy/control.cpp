#include "api/tidy/control.h"

#include <algorithm>

#include <fmt/format.h>

#include "api/emails/event_writers.h"
#include "api/screening/smart_inbox.h"
#include "api/tidy/gate.h"
#include "api/tidy/group_progress.h"
#include "base/logging.h"

namespace corvane {

namespace {

constexpr std::string_view kNoActiveJob = "现在没有进行中的整理任务";

std::uint64_t non_negative(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return 0;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    return it->get<std::int64_t>() < 0 ? 0 : static_cast<std::uint64_t>(it->get<std::int64_t>());
}

// The job's view after a state change, as the current job reads now.
ApiReply current_job_reply(const AppState& state, const RequestContext& context) {
    auto job = load_current_tidy_job(state, context.team_id);
    return ApiReply::json(
        {{"job", job ? tidy_job_view_with_progress(state, context, *job) : nlohmann::json()}});
}

}  // namespace

std::uint64_t tidy_ai_mail_count(std::span<const std::string> steps, const RemoteCount& remote) {
    if (!has_tidy_step(steps, "analyze") && !has_tidy_step(steps, "group")) return 0;
    return remote.missing + remote.timed_out;
}

void finish_tidy_job(const AppState& state, const RequestContext& context, TidyJob job) {
    job.cursor_id.reset();
    job.phase = "done";
    save_tidy_progress(state, job);
    set_tidy_job_state(state, job.id, "done", std::nullopt);
    write_audit_log(context, "mail_tidy.finish", "team", context.team_id,
                    {{"job_id", job.id}, {"processed", job.processed}, {"counters", job.counters}});
    log_line(fmt::format("[TIDY] 整理完成：处理 {} 封，分类变了 {} 封", job.processed,
                         tidy_counter_value(job.counters, "changed")));
}

ApiReply start_mail_tidy(const AppState& state, const ApiRequest& request) {
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    const auto flag = [&body](const char* key) {
        return body.is_object() && body.contains(key) && body[key] == true;
    };
    if (!flag("confirm"))
        return ApiReply::error(api_error_with_status(400, "请先看一下要整理的数量，再确认开始"));
    auto context = require_tidy_admin(state);
    if (!context) return ApiReply::error(std::move(context.error()));
    auto steps = parse_tidy_steps(body.is_object() && body.contains("steps") ? body["steps"]
                                                                              : nlohmann::json());
    if (!steps) return ApiReply::error(std::move(steps.error()));
    auto scope = parse_tidy_scope(body, system_tidy_clock());
    if (!scope) return ApiReply::error(std::move(scope.error()));
    if (auto ready = check_tidy_prerequisites(*context, *steps); !ready)
        return ApiReply::error(std::move(ready.error()));
    if (load_active_tidy_job(state, context->team_id))
        return ApiReply::error(api_error_with_status(409, "已经有一个整理任务在进行，请先看当前任务"));
    if (auto settled = ensure_tidy_group_settled(state, *context); !settled)
        return ApiReply::error(std::move(settled.error()));
    auto estimate = build_tidy_estimate(state, *context, *steps, *scope);
    if (!estimate) return ApiReply::error(std::move(estimate.error()));
    const RemoteCount remote = count_remote_unfetched_mails(state, *context, *scope, false, true);

    const std::uint64_t total = non_negative(*estimate, "total");
    if (total == 0 && remote.missing == 0 && remote.timed_out == 0)
        return ApiReply::error(api_error_with_status(409, "范围内没有可整理的邮件"));
    const std::uint64_t ai = non_negative(*estimate, "aiEmails") + tidy_ai_mail_count(*steps, remote);
    if (ai > 0 && !flag("confirmCost"))
        return ApiReply::error(
            api_error_with_status(400, "有邮件要交给 AI 分析，会用 AI 额度，请确认后再开始"));

    // The job's range: the scope's mails, or more when the group step takes open mail that
    // carries labels while only untagged mail is relabelled. The page said the tidy would
    // process "emails"; the finished card's count in range must not come out smaller.
    const std::uint64_t in_range =
        std::max(non_negative(*estimate, "scope"), non_negative(*estimate, "emails"));
    auto job = insert_tidy_job(state, *context, *steps, *scope, static_cast<std::int64_t>(total),
                               static_cast<std::int64_t>(in_range),
                               static_cast<std::int64_t>(remote.missing));
    if (!job) return ApiReply::error(std::move(job.error()));
    forget_team_remote_counts(state, context->team_id);
    write_audit_log(*context, "mail_tidy.start", "team", context->team_id,
                    {{"job_id", job->id},
                     {"steps", job->steps},
                     {"range", tidy_scope_to_json(job->scope)},
                     {"estimate", *estimate},
                     {"toFetch", remote.missing}});
    if (state.process_wake) state.process_wake->notify();
    return ApiReply::json({{"job", tidy_job_json(*job)},
                           {"estimate", *estimate},
                           {"toFetch", remote_count_to_json(remote)}});
}

ApiReply get_current_mail_tidy(const AppState& state) {
    auto context = require_tidy_admin(state);
    if (!context) return ApiReply::error(std::move(context.error()));
    auto job = load_current_tidy_job(state, context->team_id);
    const nlohmann::json view =
        job ? tidy_job_view_with_progress(state, *context, *job) : nlohmann::json();
    auto sorting = smart_inbox_enabled(*context);
    if (!sorting) return ApiReply::error(std::move(sorting.error()));
    return ApiReply::json({{"job", view}, {"sortingEnabled", *sorting}});
}

namespace {

// Pause and cancel: the team's running or paused job takes the state and note.
ApiReply change_active_job(const AppState& state, std::string_view job_state, const char* note) {
    auto context = require_tidy_admin(state);
    if (!context) return ApiReply::error(std::move(context.error()));
    auto job = load_active_tidy_job(state, context->team_id);
    if (!job) return ApiReply::error(api_error_with_status(409, kNoActiveJob));
    set_tidy_job_state(state, job->id, job_state, std::string(note));
    return current_job_reply(state, *context);
}

}  // namespace

ApiReply pause_mail_tidy(const AppState& state) { return change_active_job(state, "paused", "已暂停"); }

ApiReply cancel_mail_tidy(const AppState& state) {
    return change_active_job(state, "cancelled", "已取消");
}

ApiReply resume_mail_tidy(const AppState& state) {
    auto context = require_tidy_admin(state);
    if (!context) return ApiReply::error(std::move(context.error()));
    auto job = load_active_tidy_job(state, context->team_id);
    if (!job) return ApiReply::error(api_error_with_status(409, kNoActiveJob));
    if (job->state != "paused") return ApiReply::error(api_error_with_status(409, "任务没有暂停"));
    update_tidy_job(state, job->id, "state = ?1, note = ?2, finished_at = ?3",
                    {std::string("running"), std::nullopt, std::nullopt});
    ApiReply reply = current_job_reply(state, *context);
    if (state.process_wake) state.process_wake->notify();
    return reply;
}

}  // namespace corvane
