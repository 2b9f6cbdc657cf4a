/*
 * Turns the inbox filter into the figures shown around the list. Filter sets become JSON objects
 * for the facet procedure or go to the summing helper, and label groups tie a label to the keys
 * that count for it. The entry points that count through the gateway build their sets first, then
 * run the counts, in parallel where there are several lists, and a gateway failure ends the whole
 * call with that error instead of a partial answer. Jobs hold references to local vectors, so
 * those vectors must be complete before the jobs are made and must outlive the run. The mailbox
 * check stands apart: it walks rows of the local database and compares sync times with the given
 * instant.
 */
#include "api/inbox/counts.h"

#include <algorithm>
#include <unordered_set>

#include "api/inbox/feed.h"
#include "api/labels/facets.h"
#include "api/labels/visibility.h"
#include "api/remote/parallel_reads.h"
#include "mail/sync_status.h"

namespace corvane {

namespace {

// The limit sent with the id-list read in `inbox_label_facets`. The counts there are made from the
// returned rows, so no facet can exceed it.
constexpr std::size_t kFacetIdRows = 500;

// Keys compare exactly, operator suffix included: dropping "labels_text.like" leaves a
// "labels_text.eq" pair in place. Every occurrence of a listed key goes, and the rest keep their
// order.
FilterVariant without_keys(const FilterVariant& set, std::initializer_list<std::string_view> keys) {
    FilterVariant out;
    for (const auto& spec : set)
        if (std::find(keys.begin(), keys.end(), spec.key) == keys.end()) out.push_back(spec);
    return out;
}

// Tests length and alphabet, not where the hyphens stand. It spares a gateway read for values that
// cannot be ids; it does not prove that one is well formed.
bool is_focus_id(std::string_view value) {
    if (value.size() != 36) return false;
    return std::all_of(value.begin(), value.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
    });
}

}  // namespace

// The catalogue passed in decides which sub-labels become match keys, so a caller that must keep
// hidden labels out has to pass a filtered one. Groups follow the order of `labels`, which later
// gives the facet positions. The pointers are dereferenced unchecked and must not be null.
std::vector<LabelGroup> label_groups(std::span<const EmailLabel* const> labels,
                                     const std::vector<EmailLabel>& catalogue) {
    std::vector<LabelGroup> groups;
    groups.reserve(labels.size());
    for (const EmailLabel* label : labels)
        groups.push_back({label->key, label_and_sublabel_keys(label->key, catalogue)});
    return groups;
}

nlohmann::json label_groups_json(std::span<const LabelGroup> groups) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& group : groups)
        out.push_back({{"label", group.label}, {"matchKeys", group.match_keys}});
    return out;
}

// The JSON object sorts its members, so two sets with the same pairs in a different order give
// equal objects. `count_inbox_rows` relies on this when it drops duplicates.
nlohmann::json spec_set_json(const FilterVariant& set) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& spec : set) object[spec.key] = spec.value;
    return object;
}

// Without these pairs, merged and hidden rows are counted too, which turns a total of list entries
// into a total of mails.
FilterVariant spec_set_without_merge_filters(const FilterVariant& set) {
    return without_keys(set,
                        {"mail_workflow_is_merged.eq", "conversation_hidden.eq", "is_merged_email.eq"});
}

FilterVariant spec_set_without_label_text_filter(const FilterVariant& set) {
    return without_keys(set, {"labels_text.like"});
}

// The unsigned test comes first because the JSON library stores parsed non-negative integers as
// unsigned, so values above the signed range survive. The signed branch serves values built from
// signed integers. A float is refused even when whole: 3.0 gives 0.
std::uint64_t reply_count(const nlohmann::json& object, std::string_view member) {
    if (!object.is_object()) return 0;
    auto it = object.find(member);
    if (it == object.end()) return 0;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return 0;
}

std::vector<FacetEntry> facet_entries_from_counts(std::span<const LabelGroup> groups,
                                                  std::uint64_t first_position,
                                                  const nlohmann::json& reply) {
    // `value` throws on anything but an object, hence the check. A missing "counts" becomes null,
    // which `reply_count` reads as 0, so each group still gets an entry.
    const nlohmann::json counts =
        reply.is_object() ? reply.value("counts", nlohmann::json()) : nlohmann::json();
    std::vector<FacetEntry> entries;
    for (std::size_t i = 0; i < groups.size(); ++i)
        entries.push_back({groups[i].label, reply_count(counts, groups[i].label), first_position + i});
    return entries;
}

std::vector<FacetEntry> facet_entries_from_rows(std::span<const LabelGroup> groups,
                                                std::uint64_t first_position,
                                                const std::vector<nlohmann::json>& rows) {
    // Labels are extracted once per row, before the group loop, so they are not parsed again for
    // every group.
    std::vector<std::vector<std::string>> labels;
    labels.reserve(rows.size());
    for (const auto& row : rows)
        labels.push_back(unique_trimmed_strings(
            row.is_object() ? row.value("ai_labels", nlohmann::json()) : nlohmann::json()));
    std::vector<FacetEntry> entries;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const auto& keys = groups[i].match_keys;
        std::uint64_t count = 0;
        for (const auto& row_labels : labels) {
            // Stops at the first match. With keys {a, a1}, a row labelled a and a1 adds 1 to this
            // group. It can also add 1 to a separate group for a1, so the sum over groups may
            // exceed the number of rows.
            if (std::any_of(row_labels.begin(), row_labels.end(), [&](const std::string& label) {
                    return std::find(keys.begin(), keys.end(), label) != keys.end();
                }))
                ++count;
        }
        entries.push_back({groups[i].label, count, first_position + i});
    }
    return entries;
}

// The untagged entry has a position near the maximum, so it loses ties but can still lead on
// count. With a = 3 at 0, b = 5 at 1 and untagged = 3, the order is b, a, untagged.
void label_facet_order(std::vector<FacetEntry>& entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const FacetEntry& a, const FacetEntry& b) {
        if (a.count != b.count) return a.count > b.count;
        return a.position < b.position;
    });
}

nlohmann::json facet_entry_json(std::string_view key, std::uint64_t count) {
    return {{"label", key}, {"count", count}};
}

ApiResult<std::uint64_t> count_inbox_rows(const RequestContext& context, const InboxQuery& query,
                                          const std::vector<EmailLabel>& catalogue,
                                          std::span<const FilterVariant> variants, CountMode mode) {
    // Copied because the mails mode rewrites the sets, while the caller's span is read-only.
    std::vector<FilterVariant> sets(variants.begin(), variants.end());
    if (mode == CountMode::mails)
        for (auto& set : sets) set = spec_set_without_merge_filters(set);

    if (query.label && *query.label != kUntaggedLabel) {
        auto keys = label_and_sublabel_keys(*query.label, catalogue);
        // With a single key there is nothing to count twice, so the variants keep their label
        // filter and go to the plain sum below.
        if (keys.size() >= 2) {
            nlohmann::json objects = nlohmann::json::array();
            for (const auto& set : sets) {
                nlohmann::json object = spec_set_json(spec_set_without_label_text_filter(set));
                // Sets that differed only in the label text filter are now equal. For example, {s:
                // x, like A} and {s: x, like B} both become {s: x}, and it is sent once.
                if (std::find(objects.begin(), objects.end(), object) == objects.end())
                    objects.push_back(std::move(object));
            }
            const std::vector<LabelGroup> group{{*query.label, std::move(keys)}};
            auto reply = count_label_facets(context, objects, label_groups_json(group));
            if (!reply) return refuse(std::move(reply.error()));
            const nlohmann::json counts =
                reply->is_object() ? reply->value("counts", nlohmann::json()) : nlohmann::json();
            // The count is looked up under the same label key that was sent as the group's
            // "label".
            return reply_count(counts, *query.label);
        }
    }
    return sum_filter_set_counts(context, sets);
}

ApiResult<nlohmann::json> inbox_reason_counts(const RequestContext& context,
                                              const InboxQuery& query,
                                              const std::vector<EmailLabel>& catalogue) {
    // A different tab, a search text, the failed-only switch or an explicit id list answers with
    // an empty list before any gateway count is made.
    if (query.tab != "triaging" || !query.q.empty() || query.failed_only || !query.ids.empty())
        return nlohmann::json{{"reasonCounts", nlohmann::json::array()}, {"suggestedTotal", 0}};
    const auto base = build_filter_variants(query, inbox_scope(context), catalogue, true, false);
    // The four reasons are counted side by side: each is a whole round of counts of its own.
    std::vector<std::vector<FilterVariant>> reason_variants;
    std::vector<ParallelJob<std::uint64_t>> jobs;
    reason_variants.reserve(inbox_reasons().size());
    for (const auto& reason : inbox_reasons()) {
        std::vector<FilterVariant>& variants = reason_variants.emplace_back();
        for (const auto& set : base) {
            // Each base set is expanded by the reason, and the results are joined into one list.
            // If two base sets gave three groups each, the reason would hold six variants.
            auto groups = reason_groups_over(set, reason);
            variants.insert(variants.end(), groups.begin(), groups.end());
        }
    }
    // A second loop on purpose: the jobs capture elements of `reason_variants` by reference, so
    // the outer vector must have stopped growing and must live until `run_parallel_counts`
    // returns.
    for (const auto& variants : reason_variants)
        jobs.push_back([&context, &query, &catalogue, &variants] {
            return count_inbox_rows(context, query, catalogue, variants, CountMode::rows);
        });
    auto counts = run_parallel_counts(std::move(jobs));
    if (!counts) return refuse(std::move(counts.error()));
    nlohmann::json entries = nlohmann::json::array();
    std::uint64_t suggested = 0;
    // Results are paired with reasons by index, so the jobs must be built in the order of
    // `inbox_reasons()`.
    for (std::size_t i = 0; i < inbox_reasons().size(); ++i) {
        const auto& reason = inbox_reasons()[i];
        // The count of this reason is reported twice, in its own entry and as the total. The total
        // stays 0 if no reason has this key.
        if (reason.key == "suggested") suggested = (*counts)[i];
        entries.push_back({{"key", reason.key}, {"label", reason.label}, {"count", (*counts)[i]}});
    }
    return nlohmann::json{{"reasonCounts", std::move(entries)}, {"suggestedTotal", suggested}};
}

ApiResult<nlohmann::json> locate_focus_mail(const RequestContext& context, std::string_view value,
                                            const std::vector<EmailLabel>& catalogue) {
    if (!is_focus_id(value)) return nlohmann::json();
    // The scope filter is laid before the id, so an id belonging to another space finds no row and
    // answers null.
    GatewayQuery query = scope_filter(context);
    query.query_param("select", "email_id,run_id,ai_labels").query_filter("email_id", "eq", value);
    auto row = select_one_or_reply(context, kInboxFeedView, query);
    if (!row) return refuse(std::move(row.error()));
    if (!*row || !(*row)->is_object()) return nlohmann::json();
    const nlohmann::json& found = **row;
    // "ai_labels" is selected only for this check and is not part of the answer.
    if (!labels_visible_to(catalogue, found.value("ai_labels", nlohmann::json()), context.profile_id))
        return nlohmann::json();
    return nlohmann::json{{"emailId", found.value("email_id", nlohmann::json())},
                          {"runId", found.value("run_id", nlohmann::json())}};
}

ApiResult<std::vector<FacetEntry>> inbox_label_facets(const RequestContext& context,
                                                      const InboxQuery& query,
                                                      const std::vector<EmailLabel>& catalogue) {
    // Only visible labels make groups, and only their keys are match keys.
    std::vector<EmailLabel> visible;
    for (const EmailLabel* label : labels_visible_to_profile(catalogue, context.profile_id))
        visible.push_back(*label);
    // Pointers are taken only after `visible` is complete, since a further push_back could move
    // its elements and leave them dangling.
    std::vector<const EmailLabel*> refs;
    for (const auto& label : visible) refs.push_back(&label);
    const auto groups = label_groups(refs, visible);

    std::vector<FacetEntry> entries;
    std::uint64_t untagged = 0;
    // For an explicit id list the facets are counted here from the rows themselves. Only the scope
    // and the ids restrict that read; the query's other filters play no part.
    if (!query.ids.empty()) {
        GatewayQuery request = scope_filter(context);
        request.query_param("select", "email_id,ai_labels")
            .query_in_strings("email_id", query.ids)
            .query_param_number("limit", kFacetIdRows);
        auto rows = select_or_reply(context, kInboxFeedView, request);
        if (!rows) return refuse(std::move(rows.error()));
        entries = facet_entries_from_rows(groups, 0, *rows);
        // Untagged means no label at all. A row that carries only labels hidden from the caller
        // matches no group and is not counted here either.
        for (const auto& row : *rows)
            if (unique_trimmed_strings(row.is_object() ? row.value("ai_labels", nlohmann::json())
                                                       : nlohmann::json())
                    .empty())
                ++untagged;
    } else {
        const auto variants = build_filter_variants(query, inbox_scope(context), catalogue, false, true);
        nlohmann::json objects = nlohmann::json::array();
        for (const auto& set : variants) objects.push_back(spec_set_json(set));
        auto reply = count_label_facets(context, objects, label_groups_json(groups));
        if (!reply) return refuse(std::move(reply.error()));
        entries = facet_entries_from_counts(groups, 0, *reply);
        // The untagged total sits beside "counts" at the top level of the reply, not inside it.
        untagged = reply_count(*reply, "untagged");
    }
    // Added before sorting, so the untagged entry is ranked by its count like the others.
    entries.push_back({std::string(kUntaggedLabel), untagged, kUntaggedPosition});
    label_facet_order(entries);
    return entries;
}

ApiResult<nlohmann::json> inbox_stats(const RequestContext& context,
                                      const std::vector<EmailLabel>& catalogue,
                                      std::string_view time_zone, SysTime now) {
    const InboxScope scope = inbox_scope(context);
    auto today = local_date_in_zone(time_zone, now);
    if (!today) return refuse(internal_error_reply("时区不可用"));
    const auto today_start = local_day_start_utc(time_zone, *today, 0);
    // This week's Monday, local midnight: whole calendar days back, so a clock change inside the
    // week does not shift the bound by an hour.
    const int weekday = weekday_of(*today);  // 0 = Monday
    // On a Wednesday `weekday` is 2, so the offset is -2 days and lands on Monday; on a Monday it
    // is 0 and the bound equals today's start.
    const auto week_start = local_day_start_utc(time_zone, *today, -weekday);
    if (!today_start || !week_start) return refuse(internal_error_reply("时区不可用"));

    // Starts from a fresh copy of the scope filters, lays the extra pairs over them, then adds the
    // label visibility. The result is a list of sets, as the visibility step works on lists.
    auto with = [&](FilterVariant extra) {
        FilterVariant set = scope_filters(scope);
        for (auto& spec : extra) lay_filter_pair(set, std::move(spec.key), std::move(spec.value));
        return add_label_visibility({std::move(set)}, catalogue, context.profile_id);
    };
    const FilterVariant unmerged = {{"is_merged_email.eq", "false"},
                                    {"mail_workflow_is_merged.eq", "false"},
                                    {"conversation_hidden.eq", "false"}};
    auto plus = [&](FilterVariant extra) {
        FilterVariant set = unmerged;
        set.insert(set.end(), extra.begin(), extra.end());
        return with(std::move(set));
    };
    // The order is a contract with the `c[...]` indexes in the answer below: a list inserted in
    // the middle shifts every later figure. The lists built by `plus` exclude merged and hidden
    // rows. The one for today's arrivals has no such filter, and the one for the week's done mails
    // has only the workflow one.
    const std::vector<std::vector<FilterVariant>> lists = {
        plus({{"effective_display_state.in", "todo,unassigned,in_progress,overdue"}}),
        plus({{"effective_display_state.eq", "triaging"}}),
        with({{"received_at.gte", *today_start}}),
        with({{"effective_display_state.eq", "done"},
              {"has_run.eq", "false"},
              {"mail_workflow_is_merged.eq", "false"},
              {"state_changed_at.gte", *week_start}}),
        plus({{"effective_display_state.eq", "archived"}}),
        plus({{"effective_display_state.in", "todo,unassigned,in_progress,overdue"},
              {"mail_workflow_assignee_profile_id.eq", context.profile_id},
              {"mail_workflow_run_type.eq", "assignment"}}),
    };
    std::vector<ParallelJob<std::uint64_t>> tasks;
    // The jobs refer to the elements of `lists`, which is constant and outlives the run.
    for (const auto& sets : lists)
        tasks.push_back([&context, &sets] { return sum_filter_set_counts(context, sets); });
    auto counts = run_parallel_counts(std::move(tasks));
    if (!counts) return refuse(std::move(counts.error()));
    const auto& c = *counts;
    return nlohmann::json{{"todo", c[0]},     {"mine", c[5]},    {"overdue", 0},
                          {"triaging", c[1]}, {"todayNew", c[2]}, {"weekDone", c[3]},
                          {"unassigned", 0},  {"archived", c[4]}};
}

Result<nlohmann::json> mailbox_health(Db& db, const RequestContext& context, SysTime now,
                                      std::string_view lang) {
    const bool en = lang == "en";
    // Rows without a team match only when the second parameter is 1, that is, for a personal
    // context. Paused and pending mailboxes, and those being removed, are neither checked nor
    // counted.
    auto stmt = db.prepare(
        "SELECT id, email, status, last_synced_at, created_at FROM mailbox_connections "
        "WHERE status NOT IN ('paused', 'pending') AND removal_started_at IS NULL AND "
        "(team_id = ?1 OR (team_id IS NULL AND ?2)) ORDER BY email");
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto bound = stmt->bind_all(context.team_id, context.is_personal ? 1 : 0); !bound)
        return fail(std::move(bound.error()));
    nlohmann::json problems = nlohmann::json::array();
    std::uint64_t count = 0;
    for (;;) {
        auto step = stmt->step();
        if (!step) return fail(std::move(step.error()));
        if (*step == Stmt::Step::done) break;
        // Counts healthy mailboxes too, so "mailboxCount" can be larger than the number of
        // problems.
        ++count;
        const std::string status = stmt->column_text(2);
        const auto last_synced = stmt->column_optional_text(3);
        // A mailbox that has never synced is measured from its creation, which gives a new one two
        // hours before it is reported.
        const std::string reference = last_synced ? *last_synced : stmt->column_text(4);
        const auto at = parse_rfc3339(reference);
        // An unreadable time counts as stale. The bound itself does not: at 12:00:00 a sync at
        // 10:00:00 is 7200 seconds old and passes, one at 09:59:59 is reported.
        const bool stale = !at || now - *at > std::chrono::seconds(7200);
        // An error of an earlier run is not true now until this run's pass failed as well.
        const bool failing = status == "error" && sync_failures_this_run().failing(stmt->column_text(0));
        // Failing outranks stale, so a mailbox that is both gives one problem with the sync error
        // as its reason. A stored "error" status alone, with a recent sync, reports nothing.
        const char* reason = failing ? (en ? "sync failed" : "同步出错")
                             : stale ? (en ? "no successful sync for over 2 hours" : "超过 2 小时没有同步成功")
                                     : nullptr;
        if (reason == nullptr) continue;
        // Shows the real sync time, or null when there was none; the creation time used as a
        // substitute above is not passed on.
        problems.push_back({{"mailboxId", stmt->column_text(0)},
                            {"email", stmt->column_text(1)},
                            {"lastSyncedAt", last_synced ? nlohmann::json(*last_synced) : nlohmann::json()},
                            {"reason", reason}});
    }
    // Braced initialisers run left to right, so `problems.empty()` is read before `problems` is
    // moved. With the two members swapped, "ok" would be taken from the emptied value and come out
    // true.
    return nlohmann::json{{"ok", problems.empty()},
                          {"mailboxCount", count},
                          {"problems", std::move(problems)},
                          {"checkedAt", format_rfc3339_millis(now)}};
}

}  // namespace corvane
