/*
 * Replaces label keys that left the catalogue by the keys that took them over, in memory and, when
 * asked to apply, in the gateway too. resolve_workflow_label_keys first tests whether any key is
 * missing, then loads the merge records into a map, walks each key through it and notes the
 * position of each row whose list came out different. The repair route loads the workflows and
 * labels and runs the same function with apply on.
 */
#include "api/mail_workflows/repair.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "api/mail_workflows/workflow_record.h"
#include "api/mail_workflows/writes.h"
#include "api/remote/parallel_reads.h"
#include "base/json_fields.h"

namespace corvane {

namespace {

// The non-empty texts of label_keys, in order.
std::vector<std::string> old_keys(const nlohmann::json& row) {
    std::vector<std::string> keys;
    const nlohmann::json& value = json_member(row, "label_keys");
    if (!value.is_array()) return keys;
    for (const nlohmann::json& key : value)
        if (key.is_string() && !key.get_ref<const std::string&>().empty()) keys.push_back(key.get<std::string>());
    return keys;
}

// Source key to target key, the newest record (the first received) winning.
ApiResult<std::unordered_map<std::string, std::string>> load_merge_map(const RequestContext& context) {
    GatewayQuery query;
    query.query_param("select", "changes")
        .query_filter("organization_id", "eq", context.organization_id)
        .query_filter("team_id", "eq", context.team_id)
        .query_filter("action", "eq", "email_label.merge")
        .query_order("created_at.desc")
        .query_param_number("limit", 200);
    auto rows = select_or_reply(context, "audit_logs", query);
    if (!rows) return refuse(std::move(rows.error()));
    std::unordered_map<std::string, std::string> merges;
    for (const nlohmann::json& row : *rows) {
        const nlohmann::json& changes = json_member(row, "changes");
        const auto source = json_text(json_member(changes, "source"));
        const auto target = json_text(json_member(changes, "target"));
        // try_emplace leaves an existing entry alone, so the descending order of the query
        // decides: a to c received before the older a to b keeps a to c.
        if (source && target) merges.try_emplace(*source, *target);
    }
    return merges;
}

// Walks the map until a catalogue key turns up: with a to b, b to c and only c existing, a gives
// c. A dead end or a circle gives back the starting key, not the last one reached, so an
// unresolved reference stays as it was stored.
std::string resolve_key(const std::string& key, const std::unordered_set<std::string>& existing,
                        const std::unordered_map<std::string, std::string>& merges) {
    std::string current = key;
    std::unordered_set<std::string> visited;
    while (true) {
        // Tested before the map, so a key in the catalogue is kept even if a record names it as
        // merged away.
        if (existing.contains(current)) return current;
        if (visited.contains(current)) return key;
        const auto next = merges.find(current);
        if (next == merges.end()) return key;
        visited.insert(current);
        current = next->second;
    }
}

}  // namespace

ApiResult<ResolvedWorkflowKeys> resolve_workflow_label_keys(const RequestContext& context,
                                                            const std::vector<EmailLabel>& catalogue,
                                                            std::vector<nlohmann::json> rows, bool apply,
                                                            SysTime now) {
    std::unordered_set<std::string> existing;
    for (const EmailLabel& label : catalogue) existing.insert(label.key);
    bool all_known = true;
    for (const nlohmann::json& row : rows)
        for (const std::string& key : old_keys(row))
            if (!existing.contains(key)) all_known = false;
    if (all_known) return ResolvedWorkflowKeys{std::move(rows), 0};

    auto merges = load_merge_map(context);
    if (!merges) return refuse(std::move(merges.error()));
    ResolvedWorkflowKeys resolved;
    std::vector<std::size_t> changed;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::vector<std::string> before = old_keys(rows[i]);
        std::vector<std::string> after;
        for (const std::string& key : before) {
            std::string repaired = resolve_key(key, existing, *merges);
            if (std::find(after.begin(), after.end(), repaired) == after.end()) after.push_back(std::move(repaired));
        }
        // Both lists leave out empty and non-text elements, so losing only those does not count as
        // a change. Two keys meeting in one does: [a, b] with a merged into b becomes [b].
        if (after != before) changed.push_back(i);
        if (rows[i].is_object()) rows[i]["label_keys"] = after;
    }
    resolved.changed = changed.size();
    resolved.rows = std::move(rows);
    // `changed` holds positions, which still fit because the rows were moved as a whole; the
    // writes take the new lists from resolved.rows.
    if (apply && !changed.empty()) {
        const std::string time_text = format_rfc3339_millis(now);
        auto written =
            run_parallel_writes(label_key_rewrite_tasks(resolved.rows, changed, context.team_id, context, time_text));
        if (!written) return refuse(std::move(written.error()));
    }
    return resolved;
}

ApiReply repair_workflow_label_references(const AppState& state, const ApiRequest& request, SysTime (*now)()) {
    auto context = workflow_request_context(state, request, true);
    if (!context) return std::move(context.error());
    auto rows = load_team_workflows(*context);
    if (!rows) return std::move(rows.error());
    auto labels = fetch_team_labels(*context);
    if (!labels) return std::move(labels.error());
    // now() is called once, so the rows of one repair share a time.
    auto resolved = resolve_workflow_label_keys(*context, *labels, std::move(*rows), true, now());
    if (!resolved) return std::move(resolved.error());
    return ApiReply::json({{"success", true}, {"repaired", resolved->changed}});
}

}  // namespace corvane
