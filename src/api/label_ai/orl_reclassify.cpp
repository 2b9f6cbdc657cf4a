/*
 * Queues relabelling work as one database row per team and works that row off in rounds. Recording
 * merges a request into the row; a round reads the row once it has rested, gathers candidate mail
 * from several gateway queries, runs a page of it through up to four worker threads and then moves
 * the stored cursor. The row's `updated_at` doubles as a version: cursor writes and the final
 * delete match only the stamp the round started with, so a trigger arriving mid-round keeps its
 * job. The order page, classify, write labels, move cursor matters, because an interrupted page
 * must be found again. The functions for a single mail share the classification path with the
 * workers.
 */
#include "api/label_ai/orl_reclassify.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include <atomic>
#include <mutex>
#include <thread>

#include "api/labels/visibility.h"
#include "api/tidy/mail_tidy.h"
#include "api/label_ai/orl.h"
#include "gateway/request_context.h"
#include "api/screening/screening_answer.h"
#include "base/logging.h"
#include "base/text_filters.h"
#include "base/time_text.h"
#include "base/unicode.h"
#include "runtime/named_thread.h"
#include "runtime/timer.h"

namespace corvane {

namespace {

// The row is read and written inside one transaction, so two triggers at once cannot both read the
// old lists and overwrite each other's additions. Each early return leaves before the commit, so
// the row then stays as it was.
Result<> merge_into_row(const std::filesystem::path& db_path, const RequestContext& context,
                        const ReclassifyRequest& request) {
    auto db = open_database(db_path);
    if (!db) return fail(std::move(db.error()));
    // Immediate: a deferred read that upgrades to a write fails at once under WAL when another
    // trigger wrote in between, and that trigger would be lost.
    auto transaction = begin_immediate(*db);
    if (!transaction) return fail(std::move(transaction.error()));
    auto stored = query_reclassify_job_lists(*db, context.team_id);
    if (!stored) return fail(std::move(stored.error()));
    const std::string now = now_rfc3339_millis();
    // An empty optional means the team has no row yet; a failed read has already returned above,
    // so it is never mistaken for a missing row.
    if (!*stored) {
        auto insert = db->prepare(
            "INSERT INTO orl_reclassify_jobs (team_id, organization_id, label_keys, subjects, "
            "include_untagged, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)");
        if (!insert) return fail(std::move(insert.error()));
        // Merging into "[]" puts a first request through the same clean-up as later ones:
        // duplicates and empty texts go, and the cap holds from the start. Both time columns share
        // parameter 6, so a new row has equal `created_at` and `updated_at`.
        if (auto bound = insert->bind_all(
                context.team_id, context.organization_id,
                merge_capped_json_list("[]", request.label_keys, kReclassifyLabelKeysMax),
                merge_capped_json_list("[]", request.subjects, kReclassifySubjectsMax),
                request.include_untagged ? 1 : 0, now);
            !bound)
            return fail(std::move(bound.error()));
        if (auto ran = insert->run(); !ran) return fail(std::move(ran.error()));
    } else {
        // The cursor goes back to NULL because the added keys or subjects may match mail with ids
        // the round has already passed. The new `updated_at` both restarts the rest period and
        // makes the guarded writes of a running round miss this row.
        auto update = db->prepare(
            "UPDATE orl_reclassify_jobs SET label_keys = ?2, subjects = ?3, include_untagged = ?4, "
            "cursor = NULL, updated_at = ?5 WHERE team_id = ?1");
        if (!update) return fail(std::move(update.error()));
        const ReclassifyJobLists& row = **stored;
        // The lists only grow and the flag is only ever switched on here, so a later request
        // without `include_untagged` does not cancel an earlier one that had it.
        if (auto bound = update->bind_all(
                context.team_id,
                merge_capped_json_list(row.label_keys, request.label_keys, kReclassifyLabelKeysMax),
                merge_capped_json_list(row.subjects, request.subjects, kReclassifySubjectsMax),
                row.include_untagged || request.include_untagged ? 1 : 0, now);
            !bound)
            return fail(std::move(bound.error()));
        if (auto ran = update->run(); !ran) return fail(std::move(ran.error()));
    }
    return transaction->commit();
}

}  // namespace

void record_reclassify_job(const AppState& state, const RequestContext& context,
                           const ReclassifyRequest& request) {
    // An empty request must stop here: merging it would add nothing, yet still reset the cursor
    // and restart the rest period of a waiting job.
    if (request.label_keys.empty() && request.subjects.empty() && !request.include_untagged) return;
    if (!state.access.gateway || !state.db_path) return;
    if (auto merged = merge_into_row(*state.db_path, context, request); !merged) {
        log_line(fmt::format("[ORL] 记重分类任务失败：{}", merged.error().full_text()));
        return;
    }
    // A wake-up that cannot start is dropped: the processing round's own timer finds the job.
    if (state.process_wake)
        (void)delayed_wake(state.process_wake,
                           std::chrono::duration_cast<std::chrono::milliseconds>(kReclassifyRest));
}

// With stored ["b","a"], items "c", "" and "a", and a cap of 2, the set becomes a, b, c and the
// result is ["a","b"]. The cap works on sorted order, not on age, so a new item can be the one
// left out.
std::string merge_capped_json_list(std::string_view stored, const std::vector<std::string>& items,
                                   std::size_t cap) {
    std::set<std::string> entries;
    // With exceptions switched off, text that is not JSON gives a discarded value, which fails the
    // `is_array` test like any other wrong shape. A single entry that is not a string drops the
    // whole stored list, not just that entry.
    const auto parsed = nlohmann::json::parse(stored, nullptr, false);
    if (parsed.is_array() &&
        std::all_of(parsed.begin(), parsed.end(), [](const auto& e) { return e.is_string(); }))
        for (const auto& entry : parsed) entries.insert(entry.get<std::string>());
    for (const auto& item : items)
        if (!item.empty()) entries.insert(item);
    nlohmann::json kept = nlohmann::json::array();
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
    if (*step == Stmt::Step::done) return std::optional<ReclassifyJobLists>();
    return std::optional<ReclassifyJobLists>(
        ReclassifyJobLists{stmt->column_text(0), stmt->column_text(1), stmt->column_int64(2) != 0});
}

// --- The round ---

namespace {

// Follows the same rule as `merge_capped_json_list`: one entry that is not a string empties the
// result, even if earlier entries were already collected. The round and the merge thus agree on
// what a damaged list holds.
std::vector<std::string> string_list(std::string_view stored) {
    std::vector<std::string> out;
    const auto parsed = nlohmann::json::parse(stored, nullptr, false);
    if (!parsed.is_array()) return out;
    for (const auto& entry : parsed) {
        if (!entry.is_string()) return {};
        out.push_back(entry.get<std::string>());
    }
    return out;
}

// A missing column, a JSON null and a value of another type all read as empty text, so callers
// need no separate checks.
std::string orl_reclassify_text_field(const nlohmann::json& row, const char* name) {
    if (!row.is_object()) return {};
    auto it = row.find(name);
    return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The repaired and trimmed copy serves only this test; the caller's text stays unchanged.
bool orl_reclassify_has_non_space(const std::optional<std::string>& text) {
    return text && !trim_unicode_space(to_valid_utf8(*text)).empty();
}

// What one candidate came to, for the round: the worker needs the unavailable case apart.
struct CandidateResult {
    // `unchanged` covers mail edited by hand, mail without a usable result, labels that are
    // already right and a write that matched no row. Both `unavailable` and `failed` make a worker
    // stop the page.
    enum class Kind { updated, unchanged, unavailable, failed };
    Kind kind = Kind::unchanged;
    std::string message;  // unavailable: the classifier's text; failed: the write's error
    ApiError error;
};

// `known_body`, when given, is the mail's local body read beforehand (`local_orl_body`), so a
// caller classifying a page reads the page's bodies on one connection; without it the body is
// read here.
OrlReclassifyOutcome classify_with_message(const AppState& state, const RequestContext& context,
                                           const std::vector<EmailLabel>& labels,
                                           const nlohmann::json& candidate, std::string* message,
                                           const std::optional<std::string>* known_body = nullptr) {
    // Disabled labels are left out of the example match and the classifier call alike. With none
    // enabled the default outcome, `no_result`, is returned.
    const std::vector<EmailLabel> enabled = clone_enabled_labels(labels);
    if (enabled.empty()) return {};
    const std::string subject = orl_reclassify_text_field(candidate, "subject");
    // Tried before the body is read, so a match saves the database read as well as the classifier
    // call.
    if (auto keys = find_labels_by_example(subject, enabled); !keys.empty())
        return {OrlReclassifyOutcome::Kind::labels, std::move(keys)};

    const std::string id = orl_reclassify_text_field(candidate, "id");
    std::optional<std::string> local_body;
    // The pointer separates two cases: null means nobody has looked for the body yet, while a
    // pointer to an empty optional means it was looked for and not found, and no second read
    // follows. If the database cannot be opened, `local_body` stays empty and the row's own
    // columns are used.
    if (known_body)
        local_body = *known_body;
    else if (state.db_path)
        if (auto db = open_database(*state.db_path)) local_body = local_orl_body(*db, id);
    std::string body;
    const bool local = local_body.has_value();
    if (local) body = std::move(*local_body);
    if (!local) {
        const std::string summary = orl_reclassify_text_field(candidate, "ai_summary");
        const std::string preview = orl_reclassify_text_field(candidate, "body_preview");
        // Summary "A" and preview "B" give "A\nB"; if one is empty the other stands alone, without
        // a stray line feed, and if both are empty the body is empty.
        body = summary.empty() ? preview : preview.empty() ? summary : summary + "\n" + preview;
    }

    const std::string request_id = build_orl_request_id(id, enabled);
    const std::string sender = orl_reclassify_text_field(candidate, "sender_address");
    auto got = orl_classify_email(state, OrlClassifyInput{request_id, sender, subject, body, ""},
                                  enabled, context.profile_id);
    if (got) return {OrlReclassifyOutcome::Kind::labels, {got->key}};
    log_line(fmt::format("[ORL] 邮件 {} 重分类没结果，保持原样：{}", id, got.error()));
    const std::string& text = got.error();
    // The error is known only by its text: `rfind` at position 0 is a prefix test, the other two
    // search anywhere. If the classifier's wording changes, these tests must follow, or an outage
    // would count as `no_result` and the round would move its cursor past mail it never
    // classified.
    const bool unavailable = text.rfind("调用失败", 0) == 0 ||
                             text.find("ORL_UNAVAILABLE") != std::string::npos ||
                             text.find("ORL_NOT_CONFIGURED") != std::string::npos;
    if (message) *message = text;
    return {unavailable ? OrlReclassifyOutcome::Kind::unavailable
                        : OrlReclassifyOutcome::Kind::no_result,
            {}};
}

// Classifies first and writes only on a difference, so working a page a second time does not
// rewrite mail that already carries the resulting labels.
CandidateResult reclassify_candidate(const AppState& state, const RequestContext& context,
                                     const std::vector<EmailLabel>& labels,
                                     const nlohmann::json& candidate) {
    // The round's query already filters on this column, but `reclassify_one_email` passes in rows
    // from its own callers, so the check is needed here too. It also spares the classifier call.
    if (candidate.is_object())
        if (auto edited = candidate.find("labels_edited_at");
            edited != candidate.end() && !edited->is_null())
            return {};
    std::string message;
    OrlReclassifyOutcome outcome =
        classify_with_message(state, context, labels, candidate, &message);
    if (outcome.kind == OrlReclassifyOutcome::Kind::unavailable)
        return {CandidateResult::Kind::unavailable, std::move(message), {}};
    if (outcome.kind != OrlReclassifyOutcome::Kind::labels) return {};

    // `value` throws on anything but an object, hence the guard; a missing column becomes null.
    const nlohmann::json present =
        candidate.is_object() ? candidate.value("ai_labels", nlohmann::json()) : nlohmann::json();
    // The lists are compared in order, so present labels ["a","b"] against new keys ["b","a"]
    // count as a change and are written.
    if (unique_trimmed_strings(present) == outcome.keys) return {};

    // The filters on `labels_edited_at` and `deleted_at` are repeated in the write because a
    // person may edit or delete the mail while the classifier is working. The database then
    // decides at the moment of writing, and such a row is simply not matched.
    GatewayQuery query;
    query.query_filter("organization_id", "eq", context.organization_id)
        .query_filter("team_id", "eq", context.team_id)
        .query_param("select", "id")
        .query_filter("id", "eq", orl_reclassify_text_field(candidate, "id"))
        .query_filter("labels_edited_at", "is", "null")
        .query_filter("deleted_at", "is", "null");
    auto written =
        update_or_reply(context, "email_messages", query, {{"ai_labels", outcome.keys}});
    if (!written) {
        // The message is copied out before the error is moved into the result; the other way round
        // it would be read from a moved-from object.
        CandidateResult failed{CandidateResult::Kind::failed, written.error().message, {}};
        failed.error = std::move(written.error());
        return failed;
    }
    // An empty reply means that no row matched any more, so the mail is not counted as updated.
    return {written->empty() ? CandidateResult::Kind::unchanged : CandidateResult::Kind::updated,
            {}, {}};
}

// One page's shared worker state.
struct PageWork {
    const AppState* state;
    const RequestContext* context;
    const std::vector<EmailLabel>* labels;
    const std::vector<nlohmann::json>* rows;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> updated{0};
    std::atomic<bool> stop{false};
};

void reclassify_worker(PageWork& work) {
    // The flag is checked between mails only, so a mail that another worker has already begun is
    // still finished, written and counted.
    while (!work.stop.load()) {
        // `fetch_add` hands each index to exactly one worker. The counter may run past the end:
        // with 15 rows and 4 workers it finishes at 19, one extra step for each worker that finds
        // nothing left.
        const std::size_t index = work.next.fetch_add(1);
        if (index >= work.rows->size()) return;
        const CandidateResult result =
            reclassify_candidate(*work.state, *work.context, *work.labels, (*work.rows)[index]);
        switch (result.kind) {
            case CandidateResult::Kind::updated:
                work.updated.fetch_add(1);
                break;
            case CandidateResult::Kind::unchanged:
                break;
            case CandidateResult::Kind::unavailable:
            case CandidateResult::Kind::failed:
                // The first to stop the page says why; the others end at their next check.
                if (!work.stop.exchange(true))
                    log_line(fmt::format("[ORL] 重分类暂停到下一轮：{}", result.message));
                return;
        }
    }
}

void run_page_workers(PageWork& work) {
    // A page of 2 rows gets 2 threads and a page of 15 gets 4, so no thread is started without a
    // row to take.
    const std::size_t count = std::min<std::size_t>(work.rows->size(), 4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < count; ++i) {
        auto started = spawn_named_thread(fmt::format("orl-reclassify-{}", i),
                                          [&work] { reclassify_worker(work); });
        if (!started) break;  // the round's own thread works what is left
        threads.push_back(std::move(*started));
    }
    // One started thread is enough, since the shared counter lets it take every row. Only when
    // none could start does the calling thread work the page itself.
    if (threads.empty()) reclassify_worker(work);
    // Joining here makes `updated` and `stop` final for the caller and ends all use of `work`
    // before it goes out of scope.
    for (auto& thread : threads) thread.join();
}

// The result points into `row`, so it is valid only while that row is neither moved nor destroyed.
const nlohmann::json* row_id(const nlohmann::json& row) {
    if (!row.is_object()) return nullptr;
    auto it = row.find("id");
    return it != row.end() && it->is_string() ? &*it : nullptr;
}

// Rows without a text id sort first and count as equal to each other, which keeps this a valid
// ordering for the sort. It also means the last row of a sorted page has an id whenever any row
// has one. Ids compare byte by byte, so paging relies on the gateway ordering them the same way.
bool id_less(const nlohmann::json& a, const nlohmann::json& b) {
    const nlohmann::json* x = row_id(a);
    const nlohmann::json* y = row_id(b);
    if (x == nullptr) return y != nullptr;
    if (y == nullptr) return false;
    return x->get_ref<const std::string&>() < y->get_ref<const std::string&>();
}

// One page's candidates from every source, and the smallest last id of the sources that came
// back full: nothing past it is known to be complete yet.
struct PageRows {
    std::vector<nlohmann::json> rows;
    std::optional<std::string> full_limit;
};

// Say two sources return 15 rows each, ending at "m40" and "m25", and a third returns 6 rows
// ending at "m90". The limit becomes "m25": the third source is exhausted and sets none, and past
// "m25" the second may hold mail not yet fetched.
void note_full(PageRows& page, std::size_t raw_count, const std::optional<std::string>& last_id) {
    if (raw_count < kReclassifyPageSize || !last_id) return;
    if (!page.full_limit || *last_id < *page.full_limit) page.full_limit = *last_id;
}

// The queries sort ascending, so the last row holds the highest id its source has reached. The
// column name varies because feed rows call it `email_id`.
std::optional<std::string> last_text_id(const std::vector<nlohmann::json>& rows, const char* name) {
    if (rows.empty() || !rows.back().is_object()) return std::nullopt;
    auto it = rows.back().find(name);
    if (it == rows.back().end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Asks every source for up to one page after the same cursor and appends the results unsorted, so
// one mail can appear several times; the round sorts and removes repeats. Any failed read fails
// the whole page, because a page lacking one source would let the cursor pass that source's mail.
ApiResult<PageRows> collect_page(const RequestContext& context, const ReclassifyJob& job,
                                 const std::optional<std::string>& cursor) {
    PageRows page;
    const auto add_rows = [&](GatewayQuery query) -> ApiResult<void> {
        auto rows = select_or_reply(context, "email_messages", query);
        if (!rows) return tl::unexpected(std::move(rows.error()));
        // The size and last id must be taken before the loop below moves the rows out.
        note_full(page, rows->size(), last_text_id(*rows, "id"));
        for (auto& row : *rows) page.rows.push_back(std::move(row));
        return {};
    };
    if (job.include_untagged) {
        GatewayQuery query = build_reclassify_candidate_query(context, cursor);
        // Only this source asks for a completed status; mail found by label or subject is taken
        // whatever its status.
        query.query_filter("ai_labels", "eq", "[]").query_filter("processing_status", "eq", "completed");
        if (auto added = add_rows(std::move(query)); !added) return tl::unexpected(added.error());
    }
    for (const std::string& key : job.label_keys) {
        if (key.empty()) continue;
        GatewayQuery feed;
        feed.query_filter("organization_id", "eq", context.organization_id)
            .query_filter("team_id", "eq", context.team_id)
            .query_param("select", "email_id")
            .query_filter("labels_text", "like", reclassify_label_pattern(key))
            .query_order("email_id.asc")
            .query_param_number("limit", kReclassifyPageSize);
        if (cursor) feed.query_filter("email_id", "gt", *cursor);
        auto raw = select_or_reply(context, "inbox_mail_workflow_feed", feed);
        if (!raw) return tl::unexpected(std::move(raw.error()));
        // The row query drops hand-labelled and deleted mail, so fullness is judged on the raw ids.
        note_full(page, raw->size(), last_text_id(*raw, "email_id"));
        const std::vector<std::string> ids = collect_feed_email_ids(*raw);
        // Skipping is fine for paging because `note_full` has already recorded how far the feed
        // was read.
        if (ids.empty()) continue;
        GatewayQuery rows = build_reclassify_candidate_query(context, cursor);
        // The feed query returns at most 15 ids, so the row query's own limit of 15 cannot cut off
        // any of them.
        rows.query_in_strings("id", ids);
        auto found = select_or_reply(context, "email_messages", rows);
        if (!found) return tl::unexpected(std::move(found.error()));
        for (auto& row : *found) page.rows.push_back(std::move(row));
    }
    for (const std::string& subject : job.subjects) {
        if (subject.empty()) continue;
        GatewayQuery query = build_reclassify_candidate_query(context, cursor);
        query.query_filter("subject", "ilike", reclassify_subject_pattern(subject));
        if (auto added = add_rows(std::move(query)); !added) return tl::unexpected(added.error());
    }
    return page;
}

// Errors are dropped because the row itself is the record of what remains. A lost cursor write
// means pages are worked again, and a lost delete means a later round finds the job once more.
// `third` stays empty for statements with two parameters.
void write_job(Db& db, std::string_view sql, std::string_view team_id, std::string_view second,
               std::optional<std::string_view> third) {
    auto stmt = db.prepare(sql);
    if (!stmt) return;
    if (!stmt->bind(1, team_id) || !stmt->bind(2, second)) return;
    if (third && !stmt->bind(3, *third)) return;
    (void)stmt->run();
}

}  // namespace

Result<std::optional<ReclassifyJob>> query_due_reclassify_jobs(Db& db, std::string_view team_id,
                                                               std::string_view cutoff) {
    // The stamps are compared as text, so `cutoff` must have the same format as the stored values
    // for text order to be time order.
    auto stmt = db.prepare(
        "SELECT label_keys, subjects, include_untagged, cursor, updated_at, organization_id, "
        "created_at FROM orl_reclassify_jobs WHERE team_id = ?1 AND updated_at <= ?2");
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto bound = stmt->bind_all(team_id, cutoff); !bound) return fail(std::move(bound.error()));
    auto step = stmt->step();
    if (!step) return fail(std::move(step.error()));
    if (*step == Stmt::Step::done) return std::optional<ReclassifyJob>();
    ReclassifyJob job;
    job.team_id = std::string(team_id);
    job.label_keys = string_list(stmt->column_text(0));
    job.subjects = string_list(stmt->column_text(1));
    job.include_untagged = stmt->column_int64(2) != 0;
    job.cursor = stmt->column_optional_text(3);
    job.updated_at = stmt->column_text(4);
    job.organization_id = stmt->column_text(5);
    job.created_at = stmt->column_text(6);
    return std::optional<ReclassifyJob>(std::move(job));
}

// Paging goes by "id greater than the cursor" instead of an offset, so mail added, deleted or
// edited between pages does not shift the rows still to come. Callers add their own filters to the
// returned query.
GatewayQuery build_reclassify_candidate_query(const RequestContext& context,
                                              const std::optional<std::string>& cursor) {
    GatewayQuery query;
    query.query_filter("organization_id", "eq", context.organization_id)
        .query_filter("team_id", "eq", context.team_id)
        .query_filter("deleted_at", "is", "null")
        .query_filter("labels_edited_at", "is", "null")
        .query_param("select", kReclassifyCandidateColumns)
        .query_order("id.asc")
        .query_param_number("limit", kReclassifyPageSize);
    if (cursor) query.query_filter("id", "gt", *cursor);
    return query;
}

std::vector<std::string> collect_feed_email_ids(const std::vector<nlohmann::json>& rows) {
    std::vector<std::string> ids;
    for (const auto& row : rows) {
        if (!row.is_object()) continue;
        if (auto it = row.find("email_id"); it != row.end() && it->is_string())
            ids.push_back(it->get<std::string>());
    }
    return ids;
}

// For example, "  50%   off " becomes "50_ off", which also matches "50x off"; the pattern may
// find slightly more than the exact subject. The replaced characters are ASCII and never occur
// inside a multi-byte UTF-8 character, so working byte by byte is sound.
std::string reclassify_subject_pattern(std::string_view subject) {
    std::string pattern = collapse_white_space(subject);
    for (char& c : pattern)
        if (c == '%' || c == '\\' || c == '_' || c == '*') c = '_';
    return pattern;
}

// The key "work" becomes "%,work,%". The commas keep it from matching inside "homework", which
// relies on `labels_text` having a comma on both sides of each label.
std::string reclassify_label_pattern(std::string_view key) {
    std::string pattern = "%,";
    for (char c : key)
        if (c != '%' && c != '\\' && c != ',') pattern += c;
    pattern += ",%";
    return pattern;
}

std::size_t run_reclassify_round(const AppState& state) {
    return run_reclassify_round(state, [] { return std::chrono::system_clock::now(); });
}

// Takes up the job at its stored cursor and works pages until the sources run dry, a limit is
// reached or something fails. Only the first case leaves `finished` true and removes the row;
// otherwise the row remains with its last saved cursor for a later round.
std::size_t run_reclassify_round(const AppState& state, const std::function<SysTime()>& now) {
    if (!state.access.gateway || !state.db_path) return 0;
    auto built = gateway_request_context(state);
    if (!built) {
        log_line(fmt::format("[ORL] 重分类这一轮没跑成：{}", built.error().message));
        return 0;
    }
    const RequestContext& context = *built;

    // One connection for the round, whose commits only write the log (synchronous=NORMAL): a
    // connection per cursor write paid a log sync and, closing as the file's last connection, a
    // checkpoint with its syncs, for every page. A power cut can only undo the latest cursor
    // moves, and those pages are worked again.
    auto db = open_database(*state.db_path);
    if (!db || !db->exec("PRAGMA synchronous = NORMAL")) return 0;

    // Lists, cursor and stamp come from one row read, so the stamp always belongs to the lists
    // that are worked.
    std::optional<ReclassifyJob> job;
    {
        // At 12:00:10.000 the cutoff is 12:00:05.000: a row stamped exactly then is due, one
        // stamped a millisecond later is not. Each new trigger moves the stamp and so postpones
        // the job.
        auto due = query_due_reclassify_jobs(
            *db, context.team_id,
            format_rfc3339_millis(now() - std::chrono::duration_cast<SysTime::duration>(kReclassifyRest)));
        if (!due || !*due) return 0;
        job = std::move(**due);
    }
    // Returns with the row untouched, so the job waits for a later round.
    if (tidy_relabel_pending(state, context.team_id)) return 0;
    const std::string stamp = job->updated_at;

    auto catalogue = fetch_team_labels(context);
    if (!catalogue) {
        log_line(fmt::format("[ORL] 重分类这一轮没跑成：{}", catalogue.error().message));
        return 0;
    }
    // With no label enabled the pages are still walked, without any classifier call, so the job
    // reaches its end and is deleted instead of being picked up for ever.
    const bool any_enabled = std::any_of(catalogue->begin(), catalogue->end(),
                                         [](const EmailLabel& l) { return l.enabled; });

    std::optional<std::string> cursor = job->cursor;
    std::size_t processed = 0, updated = 0, pages = 0;
    bool finished = true;
    // 300 / 15 allows 20 pages. The separate count is needed because pages can be short or even
    // empty after filtering, and then `processed` alone would hardly advance and not bound the
    // loop.
    const std::size_t max_pages = kReclassifyRoundMax / kReclassifyPageSize;
    while (processed < kReclassifyRoundMax) {
        if (pages == max_pages) {
            finished = false;
            break;
        }
        ++pages;
        auto page = collect_page(context, *job, cursor);
        if (!page) {
            log_line(fmt::format("[ORL] 重分类这一轮没跑成：{}", page.error().message));
            // The cursors of earlier pages are already stored, so a later round resumes at the
            // page that failed.
            return updated;
        }
        std::vector<nlohmann::json>& rows = page->rows;
        // `unique` removes only neighbours, so the sort has to come first. Otherwise a mail found
        // by both label and subject would be classified twice, perhaps by two workers at the same
        // time.
        std::stable_sort(rows.begin(), rows.end(), id_less);
        rows.erase(std::unique(rows.begin(), rows.end(),
                               [](const nlohmann::json& a, const nlohmann::json& b) {
                                   return a.value("id", nlohmann::json()) ==
                                          b.value("id", nlohmann::json());
                               }),
                   rows.end());
        // A full source may hold more mail right after its last id; candidates past it would move
        // the cursor over mail not seen yet.
        if (page->full_limit)
            rows.erase(std::remove_if(rows.begin(), rows.end(),
                                      [&](const nlohmann::json& row) {
                                          const nlohmann::json* id = row_id(row);
                                          return id != nullptr &&
                                                 id->get_ref<const std::string&>() >
                                                     *page->full_limit;
                                      }),
                       rows.end());
        // Rows cut off here are not lost: the cursor becomes the last id kept, so the next page
        // fetches them again.
        if (rows.size() > kReclassifyPageSize) rows.resize(kReclassifyPageSize);
        if (rows.empty() && !page->full_limit) break;

        std::optional<std::string> next;
        // If the page is filled, rows may have been cut just above, so only the last kept id is a
        // correct cursor. If it is short while a source was full, everything up to the limit has
        // been seen. For instance, a feed gives 15 ids up to "m25" but only 4 usable rows up to
        // "m20"; moving to "m25" avoids reading the other 11 again.
        if (rows.size() == kReclassifyPageSize || !page->full_limit) {
            if (!rows.empty())
                if (const nlohmann::json* id = row_id(rows.back()))
                    next = id->get<std::string>();
        } else {
            next = page->full_limit;
        }
        processed += rows.size();

        if (any_enabled && !rows.empty()) {
            PageWork work{&state, &context, &*catalogue, &rows};
            run_page_workers(work);
            updated += work.updated.load();
            // Leaving before the cursor write keeps the whole page for the next round. Labels
            // already written are counted above and stay in place.
            if (work.stop.load()) {
                finished = false;
                break;
            }
        }
        if (next) {
            // If a trigger has changed the stamp meanwhile, this matches no row and the trigger's
            // reset of the cursor stands. The round itself carries on with its own copy of the
            // lists and cursor.
            write_job(*db,
                      "UPDATE orl_reclassify_jobs SET cursor = ?2 WHERE team_id = ?1 AND "
                      "updated_at = ?3",
                      context.team_id, *next, std::string_view(stamp));
            cursor = next;
        }
        // A short page with no full source means that every source is exhausted, so the job is
        // done.
        if (rows.size() < kReclassifyPageSize && !page->full_limit) break;
        if (!next) {  // nothing to move past: the page would only repeat
            finished = false;
            break;
        }
        // A job of exactly 300 mails also ends unfinished here, as nothing has yet shown that no
        // more follow. The next round gets an empty page and deletes the row.
        if (processed >= kReclassifyRoundMax) finished = false;
    }

    if (finished)
        write_job(*db, "DELETE FROM orl_reclassify_jobs WHERE team_id = ?1 AND updated_at = ?2",
                  context.team_id, stamp, std::nullopt);
    if (updated > 0)
        log_line(fmt::format("[ORL] 重分类 {} 封（{} 封过了 ORL）{}", updated, processed,
                             finished ? "" : "，还有，下一轮接着跑"));
    return updated;
}

// --- One mail ---

Result<std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>>>
query_body_text_preview(Db& db, std::string_view email_id) {
    using Pair = std::pair<std::optional<std::string>, std::optional<std::string>>;
    auto stmt = db.prepare("SELECT body_text, body_preview FROM email_messages WHERE id = ?1");
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto bound = stmt->bind(1, email_id); !bound) return fail(std::move(bound.error()));
    auto step = stmt->step();
    if (!step) return fail(std::move(step.error()));
    // The two levels of optional differ in meaning: an empty outer one means no such mail, an
    // empty inner one a NULL column.
    if (*step == Stmt::Step::done) return std::optional<Pair>();
    return std::optional<Pair>(Pair{stmt->column_optional_text(0), stmt->column_optional_text(1)});
}

OrlReclassifyOutcome classify_email_with_orl(const AppState& state, const RequestContext& context,
                                             const std::vector<EmailLabel>& labels,
                                             const nlohmann::json& candidate) {
    // Without a message pointer the error text reaches only the log; the outcome's kind still
    // tells an unavailable classifier from a missing result.
    return classify_with_message(state, context, labels, candidate, nullptr);
}

OrlReclassifyOutcome classify_email_with_orl(const AppState& state, const RequestContext& context,
                                             const std::vector<EmailLabel>& labels,
                                             const nlohmann::json& candidate,
                                             const std::optional<std::string>& local_body) {
    // The address is passed even when `local_body` is empty, which tells the shared function not
    // to open the database again.
    return classify_with_message(state, context, labels, candidate, nullptr, &local_body);
}

std::optional<std::string> local_orl_body(Db& db, std::string_view email_id) {
    auto read = query_body_text_preview(db, email_id);
    if (!read || !*read) return std::nullopt;
    // A text of blanks only does not hide the preview: body "  " with preview "Hi" gives "Hi". The
    // chosen text is returned as stored, untrimmed.
    if (orl_reclassify_has_non_space((*read)->first)) return std::move((*read)->first);
    if (orl_reclassify_has_non_space((*read)->second)) return std::move((*read)->second);
    return std::nullopt;
}

ApiResult<bool> reclassify_one_email(const AppState& state, const RequestContext& context,
                                     const std::vector<EmailLabel>& labels,
                                     const nlohmann::json& candidate) {
    // Only a failed write becomes an error. An unavailable classifier gives false, just like
    // labels that were already right, so callers cannot tell the two apart from the result.
    CandidateResult result = reclassify_candidate(state, context, labels, candidate);
    if (result.kind == CandidateResult::Kind::failed) return tl::unexpected(std::move(result.error));
    return result.kind == CandidateResult::Kind::updated;
}

}  // namespace corvane
