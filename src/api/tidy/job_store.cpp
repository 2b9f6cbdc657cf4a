/*
 * Maps TidyJob values to rows of mail_tidy_jobs and back, with steps, scope, counters and failed
 * ids kept as JSON text. Loads share one SELECT whose column order tidy_job_from_row depends on.
 * Changes to a stored job go through one UPDATE that matches only 'running' or 'paused' rows, so a
 * finished job is never altered by a late save. Functions taking the AppState open a connection
 * for the call, while the overloads taking a Db use the caller's and can join its transaction.
 */
#include "api/tidy/job_store.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include "base/uuid.h"

namespace corvane {

namespace {

// Present in every loaded job, as 0 when the stored JSON lacks them. Other keys, such as "emails",
// exist only once something sets them.
constexpr const char* kCounterKeys[] = {
    "changed", "unchanged",  "unmatched", "failed",       "skippedManual",
    "queuedAnalysis", "queuedGroup", "unavailable", "checked", "fetched",
    "fetchFailed", "fetchPlanned", "fetchTaken"};

constexpr int kFinishedJobsKept = 5;

std::optional<Db> open_store(const AppState& state) {
    if (!state.db_path) return std::nullopt;
    auto db = open_database(*state.db_path);
    if (!db) return std::nullopt;
    return std::move(*db);
}

// `sql_tail` is pasted into the statement, so it must be fixed text that takes the team id as ?1;
// outside values belong in bindings.
std::optional<TidyJob> load_one(const AppState& state, std::string_view sql_tail,
                                std::string_view team_id) {
    auto db = open_store(state);
    if (!db) return std::nullopt;
    auto stmt = db->prepare(fmt::format("SELECT {} FROM mail_tidy_jobs {}", kTidyJobColumns, sql_tail));
    if (!stmt || !stmt->bind(1, team_id)) return std::nullopt;
    auto step = stmt->step();
    if (!step || *step != Stmt::Step::row) return std::nullopt;
    return tidy_job_from_row(*stmt);
}

// The visit picks the `bind` overload for the type the variant holds at run time.
Result<> bind_value(Stmt& stmt, int index, const TidyValue& value) {
    return std::visit([&](const auto& v) { return stmt.bind(index, v); }, value);
}

// `ok` is only ever cleared, never set, so one flag can gather the outcome of all columns and be
// tested once. NULL is a valid absence here and leaves it alone.
std::optional<std::string> job_store_optional_text(const Stmt& row, int column, bool& ok) {
    // The type is asked for before the text, because SQLite may convert the value when text is
    // read and its type is then undefined.
    const int type = sqlite3_column_type(row.handle(), column);
    if (type == SQLITE_NULL) return std::nullopt;
    if (type != SQLITE_TEXT) ok = false;
    return row.column_text(column);
}

std::string text(const Stmt& row, int column, bool& ok) {
    auto value = job_store_optional_text(row, column, ok);
    // NULL in a required column spoils the row; the empty string only lets the caller read on to
    // its final check.
    if (!value) ok = false;
    return value.value_or("");
}

std::int64_t integer(const Stmt& row, int column, bool& ok) {
    if (sqlite3_column_type(row.handle(), column) != SQLITE_INTEGER) ok = false;
    return row.column_int64(column);
}

}  // namespace

bool is_final_tidy_state(std::string_view state) {
    // The counterpart of the 'running' and 'paused' lists in the SQL here; a new state has to be
    // placed on one side in both.
    return state == "done" || state == "failed" || state == "cancelled";
}

nlohmann::json default_tidy_counters() {
    nlohmann::json counters = nlohmann::json::object();
    for (const char* key : kCounterKeys) counters[key] = 0;
    return counters;
}

std::vector<std::string> collect_json_array_strings(const nlohmann::json& value) {
    std::vector<std::string> strings;
    if (!value.is_array()) return strings;
    // Entries that are not strings are dropped, the rest keep their order: ["a", 7, "b"] gives a,
    // b.
    for (const nlohmann::json& item : value)
        if (item.is_string()) strings.push_back(item.get<std::string>());
    return strings;
}

nlohmann::json read_json_column(const Stmt& row, int column, const nlohmann::json& fallback) {
    auto text = row.column_optional_text(column);
    if (!text) return fallback;
    // Parsing with exceptions off marks bad text as discarded, which selects the fallback. The
    // text "null" is valid JSON and comes back as null, so callers still have to check the type.
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    return parsed.is_discarded() ? fallback : parsed;
}

std::optional<TidyJob> tidy_job_from_row(const Stmt& row) {
    // Two levels of tolerance: a wrong type or NULL in a required plain column rejects the whole
    // row, while unreadable JSON only falls back to an empty value.
    bool ok = true;
    TidyJob job;
    job.id = text(row, 0, ok);
    job.profile_id = text(row, 1, ok);
    job.steps = collect_json_array_strings(read_json_column(row, 2, nlohmann::json::array()));
    job.scope = tidy_scope_from_json(read_json_column(row, 3, nlohmann::json::object()));
    job.state = text(row, 4, ok);
    job.phase = text(row, 5, ok);
    job.cursor_id = job_store_optional_text(row, 6, ok);
    job.total = integer(row, 7, ok);
    job.processed = integer(row, 8, ok);
    // Defaults first, stored values on top: {"changed": 4} gives "changed" 4 and 0 for the other
    // default keys, and stored keys outside the defaults, such as "groupOnlyIds", are kept.
    job.counters = default_tidy_counters();
    const nlohmann::json stored = read_json_column(row, 9, nlohmann::json::object());
    if (stored.is_object())
        for (const auto& [key, value] : stored.items()) job.counters[key] = value;
    job.failed_ids = collect_json_array_strings(read_json_column(row, 10, nlohmann::json::array()));
    job.note = job_store_optional_text(row, 11, ok);
    job.created_at = text(row, 12, ok);
    job.finished_at = job_store_optional_text(row, 13, ok);
    if (!ok) return std::nullopt;
    return job;
}

std::optional<TidyJob> load_active_tidy_job(const AppState& state, std::string_view team_id) {
    return load_one(state, "WHERE team_id = ?1 AND state IN ('running', 'paused')", team_id);
}

std::optional<TidyJob> load_current_tidy_job(const AppState& state, std::string_view team_id) {
    // An active job wins even over a finished one created later; the creation time decides only
    // when none is active.
    if (auto active = load_active_tidy_job(state, team_id)) return active;
    return load_one(state, "WHERE team_id = ?1 ORDER BY created_at DESC LIMIT 1", team_id);
}

ApiResult<TidyJob> insert_tidy_job(const AppState& state, const RequestContext& context,
                                   const std::vector<std::string>& steps, const TidyScope& scope,
                                   std::int64_t total, std::int64_t emails,
                                   std::int64_t fetch_planned, const TidyJobStart& start,
                                   const TidyClock& now) {
    const std::string id = new_uuid_v4();
    const std::string at = format_rfc3339_millis(now());
    nlohmann::json counters = default_tidy_counters();
    counters["emails"] = emails;
    counters["fetchPlanned"] = fetch_planned;
    // Applied last, so a key given in `start` overrides both the defaults and the two values set
    // above.
    if (start.counters.is_object())
        for (const auto& [key, value] : start.counters.items()) counters[key] = value;

    // Opened here rather than through open_store, which would lose the error text the reply needs.
    if (!state.db_path) return refuse(api_error_with_status(500, "读本机库失败：没有本机库"));
    auto db = open_database(*state.db_path);
    if (!db) return refuse(api_error_with_status(500, "读本机库失败：" + db.error().full_text()));

    // ?10 is used twice, so created_at and updated_at start out equal.
    auto insert = db->prepare(
        "INSERT INTO mail_tidy_jobs (id, team_id, organization_id, profile_id, steps, scope, state, "
        "phase, total, counters, created_at, updated_at, failed_ids) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'running', ?7, ?8, ?9, ?10, ?10, ?11)");
    // A failed prepare is carried on as the result, so the one check below covers prepare, bind
    // and run.
    Result<> ran = insert ? insert->bind_all(id, context.team_id, context.organization_id,
                                             context.profile_id, nlohmann::json(steps).dump(),
                                             tidy_scope_to_json(scope).dump(), start.phase, total,
                                             counters.dump(), at,
                                             nlohmann::json(start.failed_ids).dump())
                          : Result<>(fail(insert.error()));
    if (ran) ran = insert->run();
    if (!ran) {
        // The extended code separates a UNIQUE breach, answered as a job already in progress, from
        // other constraint errors, which stay a 500. It describes the latest call on this
        // connection and so must be read before any other statement runs.
        if (sqlite3_extended_errcode(db->handle()) == SQLITE_CONSTRAINT_UNIQUE)
            return refuse(api_error_with_status(409, "已经有一个整理任务在进行，请先看当前任务"));
        return refuse(api_error_with_status(500, "记整理任务失败：" + ran.error().full_text()));
    }

    // Retention: a team keeps its five newest finished jobs, and any older one whose grouping is
    // still under way; the group items of a dropped job go with it.
    if (auto retain = db->prepare(
            "DELETE FROM mail_tidy_jobs WHERE team_id = ?1 AND state NOT IN ('running', 'paused') "
            "AND id NOT IN (SELECT id FROM mail_tidy_jobs WHERE team_id = ?1 AND state NOT IN "
            "('running', 'paused') ORDER BY created_at DESC LIMIT ?2) AND NOT EXISTS (SELECT 1 FROM "
            "mail_tidy_group_items WHERE job_id = mail_tidy_jobs.id AND status = 'pending')");
        retain && retain->bind_all(context.team_id, kFinishedJobsKept))
        (void)retain->run();

    // Read back from the table, so the caller gets the job as later loads will see it, with
    // defaults and stored counters merged.
    auto job = load_active_tidy_job(state, context.team_id);
    if (!job) return refuse(api_error_with_status(500, "记整理任务失败"));
    return *job;
}

void update_tidy_job(const AppState& state, std::string_view job_id, TidyAssignments assignments,
                     const std::vector<TidyValue>& values, const TidyClock& now) {
    auto db = open_store(state);
    if (!db) return;
    update_tidy_job(*db, job_id, assignments, values, now);
}

void update_tidy_job(Db& db, std::string_view job_id, TidyAssignments assignments,
                     const std::vector<TidyValue>& values, const TidyClock& now) {
    // The values fill ?1 to ?n, so `assignments` must number its parameters that way. The time and
    // the job id follow: with the six values of save_tidy_progress they are ?7 and ?8.
    const int n = static_cast<int>(values.size());
    auto stmt = db.prepare(fmt::format(
        "UPDATE mail_tidy_jobs SET {}, updated_at = ?{} WHERE id = ?{} AND state IN ('running', "
        "'paused')",
        assignments.text(), n + 1, n + 2));
    if (!stmt) return;
    // A failed bind gives up the whole update, since an unbound parameter would be written as
    // NULL.
    for (int i = 0; i < n; ++i)
        if (!bind_value(*stmt, i + 1, values[static_cast<std::size_t>(i)])) return;
    if (!stmt->bind(n + 1, format_rfc3339_millis(now())) || !stmt->bind(n + 2, job_id)) return;
    (void)stmt->run();
}

void save_tidy_progress(const AppState& state, const TidyJob& job, const TidyClock& now) {
    auto db = open_store(state);
    if (!db) return;
    save_tidy_progress(*db, job, now);
}

void save_tidy_progress(Db& db, const TidyJob& job, const TidyClock& now) {
    // Phase, cursor, counts and failed ids go out in one statement, so a reader never finds a
    // cursor from one save with counters from another. The job's state is left out on purpose of
    // the column list: a pause set elsewhere survives this save.
    update_tidy_job(db, job.id,
                    "phase = ?1, cursor_id = ?2, processed = ?3, total = ?4, counters = ?5, "
                    "failed_ids = ?6",
                    {job.phase,
                     job.cursor_id ? TidyValue(*job.cursor_id) : TidyValue(std::nullopt),
                     job.processed, job.total, job.counters.dump(),
                     nlohmann::json(job.failed_ids).dump()},
                    now);
}

void set_tidy_job_state(const AppState& state, std::string_view job_id, std::string_view job_state,
                        const std::optional<std::string>& note, const TidyClock& now) {
    // Any state that is not final clears finished_at.
    const TidyValue finished = is_final_tidy_state(job_state)
                                   ? TidyValue(format_rfc3339_millis(now()))
                                   : TidyValue(std::nullopt);
    // The WHERE clause tests the state before the change, so 'running' to 'done' goes through,
    // while a job already 'done' cannot be set back to 'running'. Without a note, the previous one
    // is cleared.
    update_tidy_job(state, job_id, "state = ?1, note = ?2, finished_at = ?3",
                    {std::string(job_state), note ? TidyValue(*note) : TidyValue(std::nullopt),
                     finished},
                    now);
}

Result<std::string> read_tidy_job_state(const AppState& state, std::string_view job_id) {
    // Failures are returned with their text, unlike in the loaders, so a caller can tell an
    // unreadable database from a state.
    if (!state.db_path) return fail("没有本机库");
    auto db = open_database(*state.db_path);
    if (!db) return fail(std::move(db.error()));
    return read_tidy_job_state(*db, job_id);
}

Result<std::string> read_tidy_job_state(Db& db, std::string_view job_id) {
    auto stmt = db.prepare("SELECT state FROM mail_tidy_jobs WHERE id = ?1");
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto bound = stmt->bind(1, job_id); !bound) return fail(std::move(bound.error()));
    auto step = stmt->step();
    if (!step) return fail(std::move(step.error()));
    // A deleted job is an error too, never an empty state.
    if (*step != Stmt::Step::row) return fail("整理任务不在了");
    return stmt->column_text(0);
}

}  // namespace corvane
