// The local store of tidy jobs: the tables `mail_tidy_jobs` and `mail_tidy_group_items` (made by
// migrations 13 and 14), the records read from them, and every operation on a job. A job lives
// only on this computer, so that a restart loses none of its progress.
//
// Every operation opens its own connection and drops it before returning; they may run on any
// thread at once, the database serialising the writes. All of them block on the local database.
// The partial unique index `mail_tidy_jobs_active` keeps a team at one unfinished job, and every
// update is limited to running and paused jobs, so done, cancelled and failed stay final.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/tidy/mail_tidy.h"
#include "api/tidy/scope.h"
#include "core/app_state.h"
#include "base/api_result.h"
#include "base/database.h"
#include "base/error.h"
#include "gateway/request_context.h"

namespace corvane {

struct TidyJob {
    std::string id;
    std::string profile_id;
    std::vector<std::string> steps;
    TidyScope scope;
    std::string state;  // "running", "paused", "done", "cancelled" or "failed"
    std::string phase;  // "fetch", "wait", "relabel", "analyze", "group", "retry" or "done"
    std::optional<std::string> cursor_id;
    std::int64_t total = 0;
    std::int64_t processed = 0;
    nlohmann::json counters = nlohmann::json::object();
    std::vector<std::string> failed_ids;
    std::optional<std::string> note;
    std::string created_at;
    std::optional<std::string> finished_at;
};

struct TidyGroupItem {
    std::string job_id;
    std::string email_id;
    std::optional<std::int64_t> queue_job_id;
    std::string status;  // "pending", "completed", "failed" or "cancelled"
    std::optional<std::string> error;
    std::string created_at;
    std::string updated_at;
};

// True for the states no operation leaves: "done", "failed" and "cancelled".
bool is_final_tidy_state(std::string_view state);

// The thirteen counters every job has, each 0.
nlohmann::json default_tidy_counters();

// The string elements of a JSON array, in order; other elements are skipped, and a value that is
// not an array gives the empty list.
std::vector<std::string> collect_json_array_strings(const nlohmann::json& value);

// A text column parsed as JSON; NULL or text that is not JSON gives `fallback`.
nlohmann::json read_json_column(const Stmt& row, int column, const nlohmann::json& fallback);

// The columns every loader selects, in the order `tidy_job_from_row` reads them.
inline constexpr std::string_view kTidyJobColumns =
    "id, profile_id, steps, scope, state, phase, cursor_id, total, processed, counters, "
    "failed_ids, note, created_at, finished_at";

// One job of a row of `kTidyJobColumns`. Damaged JSON reads as the defaults (no steps, zero
// counters over which stored counters are written, all mailboxes and all time, no failed ids);
// a column of the wrong type fails the row.
std::optional<TidyJob> tidy_job_from_row(const Stmt& row);

// The team's running or paused job; none also when the database or the row cannot be read.
std::optional<TidyJob> load_active_tidy_job(const AppState& state, std::string_view team_id);
// The active job, else the team's newest job of any state; none as above.
std::optional<TidyJob> load_current_tidy_job(const AppState& state, std::string_view team_id);

// How a new job begins. The start request takes the defaults; the retry of failed mails records
// its job in phase "retry" with its failed ids and counters in the same statement.
struct TidyJobStart {
    std::string phase = "fetch";
    std::vector<std::string> failed_ids;
    // Keys written over the starting counters (the thirteen zeros, "emails" and "fetchPlanned").
    nlohmann::json counters = nlohmann::json::object();
};

// Records a running job for the context's team, drops the team's finished jobs beyond the five
// newest (but none with a group item still pending), and answers the job as re-read. Refusals:
// 500 "读本机库失败：{}", 409 "已经有一个整理任务在进行，请先看当前任务" while the team has an
// unfinished job, 500 "记整理任务失败：{}", and 500 "记整理任务失败" when it cannot be read back.
ApiResult<TidyJob> insert_tidy_job(const AppState& state, const RequestContext& context,
                                   const std::vector<std::string>& steps, const TidyScope& scope,
                                   std::int64_t total, std::int64_t emails,
                                   std::int64_t fetch_planned, const TidyJobStart& start = {},
                                   const TidyClock& now = system_tidy_clock());

// A SET list of `update_tidy_job`, fixed where the program is written: it can only be made from
// a string literal, so no request text ever reaches the SQL.
class TidyAssignments {
public:
    template <std::size_t N>
    consteval TidyAssignments(const char (&text)[N]) : text_(text, N - 1) {}
    std::string_view text() const { return text_; }

private:
    std::string_view text_;
};

// A value bound to one assignment: NULL, a text or an integer.
using TidyValue = std::variant<std::nullopt_t, std::string, std::int64_t>;

// "UPDATE mail_tidy_jobs SET {assignments}, updated_at = ?{n+1} WHERE id = ?{n+2} AND state IN
// ('running', 'paused')", the n values bound to ?1 … ?n. Failures are dropped: the row stays as
// it was.
void update_tidy_job(const AppState& state, std::string_view job_id, TidyAssignments assignments,
                     const std::vector<TidyValue>& values, const TidyClock& now = system_tidy_clock());
void update_tidy_job(Db& db, std::string_view job_id, TidyAssignments assignments,
                     const std::vector<TidyValue>& values, const TidyClock& now = system_tidy_clock());

// Writes the job's phase, cursor, processed, total, counters and failed ids; the second form on
// a connection the caller holds (the tidy round's, one for the whole round).
void save_tidy_progress(const AppState& state, const TidyJob& job,
                        const TidyClock& now = system_tidy_clock());
void save_tidy_progress(Db& db, const TidyJob& job, const TidyClock& now = system_tidy_clock());

// Sets state and note; finished_at becomes now for a final state and NULL for any other.
void set_tidy_job_state(const AppState& state, std::string_view job_id, std::string_view job_state,
                        const std::optional<std::string>& note,
                        const TidyClock& now = system_tidy_clock());

// The job's state column; an error when the database, the statement or the row fails.
Result<std::string> read_tidy_job_state(const AppState& state, std::string_view job_id);
Result<std::string> read_tidy_job_state(Db& db, std::string_view job_id);

}  // namespace corvane
