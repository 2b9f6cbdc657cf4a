/*
 * Works out the setup checklist of a space by counting rows on the gateway. build_onboarding_steps
 * picks the personal or the team variant; each describes its counts as CountSpec values, runs them
 * through run_counts and reads the results back by position. summarize_onboarding then derives the
 * totals from the steps, and onboarding_progress reduces that status to what is still open. A
 * failed count reads as 0, so trouble while counting shows up as steps not done and not as an
 * error.
 */
#include "api/onboarding/onboarding.h"

#include <fmt/format.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "api/emails/event_writers.h"
#include "api/remote/parallel_reads.h"
#include "base/logging.h"
#include "gateway/failures.h"

namespace corvane {

namespace {

using nlohmann::json;

json step(const char* key, const char* href, bool done, bool optional) {
    return {{"key", key}, {"href", href}, {"done", done}, {"optional", optional}};
}

// Any one of the three roles is enough; the answer chooses between the manager's checklist and the
// member's single step.
bool is_manager(const RequestContext& context) {
    return context.role == "team_admin" || context.tenant_role == "owner" ||
           context.tenant_role == "admin";
}

// One count of the checklist: its table and the filters after the space's own.
struct CountSpec {
    // Borrowed, not owned: the builders below pass string literals, which stay valid while the
    // jobs run.
    const char* table;
    GatewayQuery query;
};

GatewayQuery onboarding_in_space(const RequestContext& context) { return scope_filter(context); }

// Connections in error are counted as well, since only "pending" is excluded; a broken mailbox
// still completes the mailbox step.
CountSpec onboarding_mailboxes(const RequestContext& c) {
    GatewayQuery q = onboarding_in_space(c);
    q.query_filter("status", "neq", "pending");
    return {"mailbox_connections", std::move(q)};
}
CountSpec mailbox_errors(const RequestContext& c) {
    GatewayQuery q = onboarding_in_space(c);
    q.query_filter("status", "eq", "error");
    return {"mailbox_connections", std::move(q)};
}
CountSpec labels(const RequestContext& c) {
    GatewayQuery q = onboarding_in_space(c);
    q.query_filter("enabled", "eq", "true");
    return {"email_labels", std::move(q)};
}
CountSpec members(const RequestContext& c) {
    GatewayQuery q;
    q.query_filter("team_id", "eq", c.team_id).query_filter("status", "eq", "active");
    return {"team_members", std::move(q)};
}
// Feeds the `unassigned` fact only; no step depends on it.
CountSpec unassigned(const RequestContext& c) {
    GatewayQuery q = onboarding_in_space(c);
    q.query_filter("status", "eq", "todo").query_filter("owner_profile_id", "is", "null");
    return {"works", std::move(q)};
}
CountSpec claimed(const RequestContext& c) {
    GatewayQuery q = onboarding_in_space(c);
    q.query_filter("kind", "eq", "assigned").query_filter("actor_id", "eq", c.profile_id);
    return {"work_events", std::move(q)};
}
CountSpec synced(const RequestContext& c) {
    GatewayQuery q = onboarding_in_space(c);
    q.query_filter("deleted_at", "is", "null");
    return {"email_messages", std::move(q)};
}
// Uses the table and deleted_at filter of `synced` plus one more condition, so it counts a subset
// of the same messages.
CountSpec analyzed(const RequestContext& c) {
    GatewayQuery q = onboarding_in_space(c);
    q.query_filter("deleted_at", "is", "null").query_filter("processing_status", "eq", "completed");
    return {"email_messages", std::move(q)};
}
CountSpec workflows(const RequestContext& c) {
    GatewayQuery q = onboarding_in_space(c);
    q.query_filter("enabled", "eq", "true");
    return {"mail_workflows", std::move(q)};
}
// Filtered by organization alone, unlike the counts that start from the space's own filter.
CountSpec im_apps(const RequestContext& c) {
    GatewayQuery q;
    q.query_filter("organization_id", "eq", c.organization_id).query_filter("enabled", "eq", "true");
    return {"organization_im_apps", std::move(q)};
}

// The counts side by side, in the order given; zeros when the runner fails as a whole.
std::vector<std::uint64_t> run_counts(const RequestContext& context, std::vector<CountSpec> specs) {
    std::vector<ParallelJob<std::uint64_t>> jobs;
    // Each job owns its query but only refers to the context, which must stay alive until
    // run_parallel_counts returns.
    for (CountSpec& spec : specs)
        jobs.emplace_back([&context, table = spec.table, query = std::move(spec.query)]()
                              -> ApiResult<std::uint64_t> {
            return count_onboarding_rows(context, table, query);
        });
    // Taken before the jobs are moved away. The fallback needs it to return one zero per count,
    // because callers index the result without checking its size.
    const std::size_t n = jobs.size();
    auto counts = run_parallel_counts(std::move(jobs));
    if (!counts) return std::vector<std::uint64_t>(n, 0);
    return std::move(*counts);
}

json personal_status(const RequestContext& c) {
    // The order of this list fixes the indexes below, so moving or adding a count shifts them:
    // labels are n[4] here but n[2] in team_status.
    const auto n = run_counts(c, {onboarding_mailboxes(c), mailbox_errors(c), synced(c),
                                  analyzed(c), labels(c), workflows(c), im_apps(c)});
    json facts = {{"mailboxes", n[0]}, {"mailboxErrors", n[1]}, {"synced", n[2]},
                  {"analyzed", n[3]},  {"labels", n[4]},        {"workflows", n[5]},
                  {"members", 1},      {"imApps", n[6]}};
    // The labels step needs a mailbox too: with 0 mailboxes and 3 enabled labels it stays open.
    json steps = json::array({
        step("mailbox", "/mailboxes", n[0] > 0, false),
        step("labels", "/onboarding/labels", n[0] > 0 && n[4] > 0, false),
        step("notifications", "/integrations?tab=messaging", n[6] > 0, true),
    });
    return summarize_onboarding(std::move(steps), std::move(facts));
}

json team_status(const RequestContext& c) {
    const bool manager = is_manager(c);
    const auto n = run_counts(c, {onboarding_mailboxes(c), mailbox_errors(c), labels(c), members(c),
                                  unassigned(c), claimed(c)});
    // Nothing counts synced, analyzed, workflows or imApps for a team, so their 0 means "not
    // measured"; the keys stay so that both variants carry them.
    json facts = {{"mailboxes", n[0]}, {"mailboxErrors", n[1]}, {"synced", 0},
                  {"analyzed", 0},     {"labels", n[2]},        {"workflows", 0},
                  {"members", n[3]},   {"imApps", 0},           {"unassigned", n[4]},
                  {"claimed", n[5]}};
    // The members step needs 2 active members, so a team of one leaves it open, but being optional
    // it doesn't hold back completion. A non-manager has one required step, done after a single
    // claim.
    json steps = manager ? json::array({
                               step("mailbox", "/teams?tab=mailboxes", n[0] > 0, false),
                               step("labels", "/onboarding/labels", n[0] > 0 && n[2] > 0, false),
                               step("members", "/teams?tab=members", n[3] >= 2, true),
                           })
                         : json::array({step("claim", "/dashboard", n[5] > 0, false)});
    return summarize_onboarding(std::move(steps), std::move(facts));
}

// Strict about the type: a missing key or a non-boolean value gives false here and in is_false, so
// neither is the negation of the other. A step without a boolean "optional" is therefore not
// counted as required.
bool is_true(const json& object, const char* key) {
    auto found = object.find(key);
    return found != object.end() && found->is_boolean() && found->get<bool>();
}

bool is_false(const json& object, const char* key) {
    auto found = object.find(key);
    return found != object.end() && found->is_boolean() && !found->get<bool>();
}

// A complete personal checklist leaves one audit record; an existing one (or a count that
// failed, logged by the mapping) means nothing is written.
void record_completion(const RequestContext& context) {
    GatewayQuery recorded = scope_filter(context);
    recorded.query_filter("action", "eq", "onboarding.completed").query_param("select", "id");
    auto count =
        gateway_select_with_total(*context.tables, context.access_token, "audit_logs", recorded);
    // The mapping is called for its log line and its result dropped. Without a count it is unknown
    // whether a record exists, so nothing is written and a later check can try again.
    if (!count) {
        (void)map_gateway_error(std::move(count.error()));
        return;
    }
    if (*count == 0)
        write_audit_log(context, "onboarding.completed", "team", context.team_id, json::object());
}

}  // namespace

std::uint64_t count_onboarding_rows(const RequestContext& context, std::string_view table,
                                    GatewayQuery query) {
    const char* column = table == "team_members"           ? "profile_id"
                         : table == "organization_im_apps" ? "provider"
                                                           : "id";
    query.query_param("select", column);
    auto total = gateway_select_with_total(*context.tables, context.access_token, table, query);
    // Past this point the failure is logged and becomes 0, which callers can't tell from a real
    // zero.
    if (total) return *total;
    const ApiError error = map_gateway_error(std::move(total.error()));
    log_line(fmt::format("[ONBOARDING] 数 {} 失败：{}", table, error.message));
    return 0;
}

json build_onboarding_steps(const RequestContext& context) {
    return context.is_personal ? personal_status(context) : team_status(context);
}

json summarize_onboarding(json steps, json facts) {
    std::uint64_t total = 0;
    std::uint64_t done = 0;
    for (const json& entry : steps) {
        // With a mailbox but no labels, the personal checklist has 2 required steps and 1 done, so
        // it is not complete. A list without required steps is complete, since 0 equals 0.
        if (!entry.is_object() || !is_false(entry, "optional")) continue;
        ++total;
        if (is_true(entry, "done")) ++done;
    }
    return {{"steps", std::move(steps)},
            {"facts", std::move(facts)},
            {"requiredDone", done},
            {"requiredTotal", total},
            {"complete", done == total}};
}

json onboarding_progress(const json& status) {
    if (is_true(status, "complete")) return nullptr;
    json next = nullptr;
    // The order of the steps decides `next`. `status` must be a JSON object here, because `value`
    // throws on other types.
    for (const json& entry : status.value("steps", json::array())) {
        if (entry.is_object() && is_false(entry, "optional") && !is_true(entry, "done")) {
            next = entry.value("key", json());
            break;
        }
    }
    return {{"done", status.value("requiredDone", json(0))},
            {"total", status.value("requiredTotal", json(0))},
            {"next", std::move(next)}};
}

json check_onboarding_completed(const AppState& state) {
    auto context = gateway_request_context(state);
    // The same null as for a finished checklist, so the caller can't tell the two apart.
    if (!context) return nullptr;
    const json status = build_onboarding_steps(*context);
    if (!is_true(status, "complete")) return onboarding_progress(status);
    // Attempted on each check that finds the personal checklist complete; record_completion itself
    // stops when a record exists.
    if (context->is_personal) record_completion(*context);
    return nullptr;
}

ApiReply get_onboarding_status(const AppState& state) {
    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    json status = build_onboarding_steps(*context);
    // Derived before `status` is moved into the reply. For a complete checklist it is null while
    // the full status is still sent.
    json progress = onboarding_progress(status);
    return ApiReply::json({{"progress", std::move(progress)}, {"status", std::move(status)}});
}

}  // namespace corvane
