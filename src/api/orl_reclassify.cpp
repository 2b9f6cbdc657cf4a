/*
 * Collects reclassification requests into a stored job row per team. record_reclassify_job skips
 * requests with nothing to do, then merge_into_row looks up the team's row and inserts or updates
 * it within one transaction. The lists are stored as JSON text, and merge_capped_json_list
 * combines them as sorted, capped sets without repeats. A failed merge is logged and not reported
 * to the caller.
 */
#include "api/orl_reclassify.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "base/logging.h"
#include "base/time_text.h"

namespace corvane {

namespace {

Result<> merge_into_row(const std::filesystem::path& db_path, const RequestContext& context,
                        const ReclassifyRequest& request) {
    auto db = open_database(db_path);
    if (!db) return fail(std::move(db.error()));
    // Immediate: a deferred read that upgrades to a write fails at once under WAL when another
    // trigger wrote in between, and that trigger would be lost.
    auto transaction = begin_immediate(*db);
    if (!transaction) return fail(std::move(transaction.error()));
    // Read inside the transaction, so no other writer can change the row between this lookup and
    // the write that depends on it.
    auto stored = query_reclassify_job_lists(*db, context.team_id);
    if (!stored) return fail(std::move(stored.error()));
    const std::string now = now_rfc3339_millis();
    if (!*stored) {
        // Merging into "[]" gives a first request the same sorting, removal of repeats and cap as
        // later ones.
        auto insert = db->prepare(
            "INSERT INTO orl_reclassify_jobs (team_id, organization_id, label_keys, subjects, "
            "include_untagged, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)");
        if (!insert) return fail(std::move(insert.error()));
        if (auto bound = insert->bind_all(
                context.team_id, context.organization_id,
                merge_capped_json_list("[]", request.label_keys, kReclassifyLabelKeysMax),
                merge_capped_json_list("[]", request.subjects, kReclassifySubjectsMax),
                request.include_untagged ? 1 : 0, now);
            !bound)
            return fail(std::move(bound.error()));
        if (auto ran = insert->run(); !ran) return fail(std::move(ran.error()));
    } else {
        // Each merge clears `cursor`, even when the lists come out unchanged; organization_id and
        // created_at keep their values from the insert.
        auto update = db->prepare(
            "UPDATE orl_reclassify_jobs SET label_keys = ?2, subjects = ?3, include_untagged = ?4, "
            "cursor = NULL, updated_at = ?5 WHERE team_id = ?1");
        if (!update) return fail(std::move(update.error()));
        // include_untagged is sticky: once stored as true, a later request without it does not
        // switch it off.
        const ReclassifyJobLists& row = **stored;
        if (auto bound = update->bind_all(
                context.team_id,
                merge_capped_json_list(row.label_keys, request.label_keys, kReclassifyLabelKeysMax),
                merge_capped_json_list(row.subjects, request.subjects, kReclassifySubjectsMax),
                row.include_untagged || request.include_untagged ? 1 : 0, now);
            !bound)
            return fail(std::move(bound.error()));
        if (auto ran = update->run(); !ran) return fail(std::move(ran.error()));
    }
    // Reached only after the insert or update has run; the failures above return without
    // committing.
    return transaction->commit();
}

}  // namespace

void record_reclassify_job(const AppState& state, const RequestContext& context,
                           const ReclassifyRequest& request) {
    // Without this check, an empty request would still create a row or clear the cursor of an
    // existing one.
    if (request.label_keys.empty() && request.subjects.empty() && !request.include_untagged) return;
    if (!state.access.gateway || !state.db_path) return;
    if (auto merged = merge_into_row(*state.db_path, context, request); !merged)
        log_line(fmt::format("[ORL] 记重分类任务失败：{}", merged.error().full_text()));
}

std::string merge_capped_json_list(std::string_view stored, const std::vector<std::string>& items,
                                   std::size_t cap) {
    std::set<std::string> entries;
    const auto parsed = nlohmann::json::parse(stored, nullptr, false);
    // Parsing doesn't throw here: broken text, a non-array or an array with even one non-string
    // counts as an empty list, and only the new items are kept.
    if (parsed.is_array() &&
        std::all_of(parsed.begin(), parsed.end(), [](const auto& e) { return e.is_string(); }))
        for (const auto& entry : parsed) entries.insert(entry.get<std::string>());
    for (const auto& item : items)
        if (!item.empty()) entries.insert(item);
    nlohmann::json kept = nlohmann::json::array();
    // The set iterates in sorted order, so the cap keeps the smallest entries and not the oldest:
    // ["b","c"] plus "a" with a cap of 2 gives ["a","b"].
    for (const auto& entry : entries) {
        if (kept.size() >= cap) break;
        kept.push_back(entry);
    }
    return kept.dump();
}

Result<std::optional<ReclassifyJobLists>> query_reclassify_job_lists(Db& db,
                                                                     std::string_view team_id) {
    auto stmt = db.prepare(
        "SELECT label_keys, subjects, include_untagged FROM orl_reclassify_jobs WHERE team_id = ?1");
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto bound = stmt->bind(1, team_id); !bound) return fail(std::move(bound.error()));
    auto step = stmt->step();
    if (!step) return fail(std::move(step.error()));
    // No row is a normal answer, kept apart from an error; merge_into_row takes it as the sign to
    // insert.
    if (*step == Stmt::Step::done) return std::optional<ReclassifyJobLists>();
    return std::optional<ReclassifyJobLists>(
        ReclassifyJobLists{stmt->column_text(0), stmt->column_text(1), stmt->column_int64(2) != 0});
}

}  // namespace corvane
