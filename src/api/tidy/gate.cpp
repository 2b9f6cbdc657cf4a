#include "api/tidy/gate.h"

#include <algorithm>

#include "api/labels/catalogue.h"
#include "api/screening/smart_inbox.h"

namespace corvane {

namespace {

constexpr std::size_t kShownChangedIds = 500;

}  // namespace

ApiResult<RequestContext> require_tidy_admin(const AppState& state) {
    auto context = gateway_request_context(state);
    if (!context) return context;
    if (context->role != "team_admin")
        return refuse(api_error_with_status(403, "只有团队管理者可以整理邮件"));
    return context;
}

ApiResult<> check_tidy_prerequisites(const RequestContext& context,
                                     std::span<const std::string> steps) {
    auto enabled = smart_inbox_enabled(context);
    if (!enabled) return refuse(std::move(enabled.error()));
    if (!*enabled)
        return refuse(api_error_with_status(
            403, "「智能分类」还没启用。请账户管理员在「应用中心」启用后再使用。"));
    if (!has_tidy_step(steps, "relabel")) return {};
    auto labels = fetch_team_labels(context);
    if (!labels) return refuse(std::move(labels.error()));
    if (std::none_of(labels->begin(), labels->end(), [](const EmailLabel& l) { return l.enabled; }))
        return refuse(api_error_with_status(409, "还没有启用的分类，请先在智能分类里建分类"));
    return {};
}

nlohmann::json tidy_job_json(const TidyJob& job, const nlohmann::json& group_progress) {
    const bool final_state = is_final_tidy_state(job.state);
    nlohmann::json counters = job.counters.is_object() ? job.counters : nlohmann::json::object();
    counters.erase("fetchedIds");
    counters.erase("groupOnlyIds");

    std::vector<std::string> changed;
    if (final_state) {
        auto it = job.counters.find("changedIds");
        if (it != job.counters.end()) changed = collect_json_array_strings(*it);
        if (changed.size() > kShownChangedIds) changed.resize(kShownChangedIds);
    }
    return {{"id", job.id},
            {"state", job.state},
            {"phase", job.phase},
            {"steps", job.steps},
            {"range", tidy_scope_to_json(job.scope)},
            {"total", job.total},
            {"processed", job.processed},
            {"counters", std::move(counters)},
            {"failedCount", job.failed_ids.size()},
            {"failedIds", final_state ? nlohmann::json(job.failed_ids) : nlohmann::json::array()},
            {"changedIds", changed},
            {"note", job.note ? nlohmann::json(*job.note) : nlohmann::json()},
            {"createdAt", job.created_at},
            {"finishedAt", job.finished_at ? nlohmann::json(*job.finished_at) : nlohmann::json()},
            {"groupProgress", group_progress}};
}

}  // namespace corvane
