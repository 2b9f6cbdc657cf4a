#include "api/tidy/phases.h"

#include <iterator>

namespace corvane {

namespace {

bool has_fetched_mail(const TidyJob& job) {
    auto it = job.counters.find("fetchedIds");
    if (it == job.counters.end() || !it->is_array()) return false;
    for (const nlohmann::json& id : *it)
        if (id.is_string()) return true;
    return false;
}

// The first step of the fixed order, from `first` on, that the job has chosen.
bool search_steps_from(TidyJob& job, std::size_t first) {
    for (std::size_t i = first; i < std::size(kTidyStepOrder); ++i) {
        if (has_tidy_step(job.steps, kTidyStepOrder[i])) {
            job.phase = std::string(kTidyStepOrder[i]);
            return true;
        }
    }
    job.phase = "done";
    return false;
}

}  // namespace

bool advance_tidy_phase(TidyJob& job) {
    job.cursor_id.reset();
    const std::string from = job.phase;
    if (from == "fetch") {
        if ((has_tidy_step(job.steps, "analyze") || has_tidy_step(job.steps, "group")) &&
            has_fetched_mail(job)) {
            job.phase = "wait";
            return true;
        }
        return search_steps_from(job, 0);
    }
    if (from == "wait") return search_steps_from(job, 0);
    if (from == "relabel") return search_steps_from(job, 1);
    if (from == "analyze") return search_steps_from(job, 2);
    job.phase = "done";
    return false;
}

ApiResult<std::vector<nlohmann::json>> read_tidy_page(const RequestContext& context,
                                                      const GatewayQuery& filter,
                                                      const std::optional<std::string>& cursor) {
    GatewayQuery query = filter;
    query.query_param("select", kTidyPageColumns)
        .query_order("id.asc")
        .query_param_number("limit", kTidyPageSize);
    if (cursor) query.query_filter("id", "gt", *cursor);
    return select_or_reply(context, "email_messages", query);
}

}  // namespace corvane
