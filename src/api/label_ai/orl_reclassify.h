// The reclassification queue and its round: after a catalogue change that can move mails between
// labels, the team's mail is to be labelled again. A change is not acted on at once; it is merged
// into the team's one row of the local table `orl_reclassify_jobs` (label keys, subjects, whether
// mail without labels counts too), and 5 seconds later the processing round is woken. Its step
// `run_reclassify_round` works the active team's job page by page through the ORL classifier and
// writes new labels back, never over labels a person set. The row survives a restart, and
// triggers close together end up in one job.
#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/api_result.h"
#include "api/labels/catalogue.h"
#include "core/app_state.h"
#include "base/database.h"
#include "base/time_text.h"
#include "gateway/query.h"
#include "gateway/request_context.h"

namespace corvane {

inline constexpr std::size_t kReclassifyLabelKeysMax = 200;
inline constexpr std::size_t kReclassifySubjectsMax = 100;

struct ReclassifyRequest {
    std::vector<std::string> label_keys;
    std::vector<std::string> subjects;
    bool include_untagged = false;
};

// One team's row as stored.
struct ReclassifyJob {
    std::string team_id;
    std::string organization_id;
    std::vector<std::string> label_keys;
    std::vector<std::string> subjects;
    bool include_untagged = false;
    std::optional<std::string> cursor;
    std::string created_at;
    std::string updated_at;
};

struct ReclassifyJobLists {
    std::string label_keys;
    std::string subjects;
    bool include_untagged = false;
};

// Merges the request into the context's team's row in one immediate transaction (inserting it
// when missing), resets the row's cursor and stamps it now; after the commit the processing
// round is woken 5 seconds later (`delayed_wake`). Nothing for an empty request or without a
// configured gateway. Never fails its caller: a failure rolls back and is logged
// "[ORL] 记重分类任务失败：…", and a wake-up thread that cannot start is dropped (the next
// scheduled round finds the job). Blocking (one short local transaction).
void record_reclassify_job(const AppState& state, const RequestContext& context,
                           const ReclassifyRequest& request);

// The stored JSON array of texts (anything else read as empty) with the non-empty new items
// added, as a byte-ordered set of at most `cap` entries (the smallest kept), in compact JSON.
std::string merge_capped_json_list(std::string_view stored, const std::vector<std::string>& items,
                                   std::size_t cap);

// The team's stored lists and flag, or none without a row.
Result<std::optional<ReclassifyJobLists>> query_reclassify_job_lists(Db& db,
                                                                     std::string_view team_id);

// --- The round ---

// How long a job rests after its last trigger before a round takes it.
inline constexpr std::chrono::seconds kReclassifyRest{5};
inline constexpr std::size_t kReclassifyPageSize = 15;
inline constexpr std::size_t kReclassifyRoundMax = 300;

// The columns a candidate row is read with.
inline constexpr const char* kReclassifyCandidateColumns =
    "id,sender_name,sender_address,subject,ai_summary,body_preview,ai_labels,labels_edited_at,"
    "processing_status";

// The team's job when its `updated_at` is at or before `cutoff` (the lists read as JSON arrays of
// texts, anything else as empty), with its `updated_at` from the same row: the version stamp
// every later write of the round is guarded by. None without a due row.
Result<std::optional<ReclassifyJob>> query_due_reclassify_jobs(Db& db, std::string_view team_id,
                                                               std::string_view cutoff);

// The team's processed mail not edited by hand and not deleted, by id ascending, 15 at a time,
// after `cursor` when given.
GatewayQuery build_reclassify_candidate_query(const RequestContext& context,
                                              const std::optional<std::string>& cursor);

// The text `email_id` values of feed rows, in order; others left out.
std::vector<std::string> collect_feed_email_ids(const std::vector<nlohmann::json>& rows);

// A job subject as a case-blind whole-subject pattern: white-space runs one blank, ends trimmed,
// and "%", "\", "_" and "*" each "_" (one character, whichever wildcards the gateway reads).
std::string reclassify_subject_pattern(std::string_view subject);

// "%," + the key without "%", "\" and "," + ",%": the key anywhere in a feed row's `labels_text`.
std::string reclassify_label_pattern(std::string_view key);

// One round for the active team (see the file comment); the number of mails whose labels were
// replaced. Never fails: failures are logged "[ORL] 重分类这一轮没跑成：{}" or
// "[ORL] 重分类暂停到下一轮：{}". `now` is the clock the 5-second rest is judged by. Blocking.
std::size_t run_reclassify_round(const AppState& state);
std::size_t run_reclassify_round(const AppState& state, const std::function<SysTime()>& now);

// --- One mail ---

// What the classifier made of one mail: label keys (one from ORL, up to three from the subject),
// nothing usable, or the classifier unreachable or not configured.
struct OrlReclassifyOutcome {
    enum class Kind { labels, no_result, unavailable };
    Kind kind = Kind::no_result;
    std::vector<std::string> keys;  // only for `labels`
};

// The local store's body text and preview of a mail; none without a row.
Result<std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>>>
query_body_text_preview(Db& db, std::string_view email_id);

// Labels for one candidate row (the columns above): enabled labels only; a subject equal to an
// example line wins without a call; else ORL with the local body (text, else preview, else the
// row's summary and preview joined by a line feed). A failure is logged
// "[ORL] 邮件 {} 重分类没结果，保持原样：{}". Never fails. Blocking.
OrlReclassifyOutcome classify_email_with_orl(const AppState& state, const RequestContext& context,
                                             const std::vector<EmailLabel>& labels,
                                             const nlohmann::json& candidate);
// The same with the mail's local body already read (`local_orl_body`; none: the row's own
// summary and preview), for a caller that reads a whole page's bodies on one connection.
OrlReclassifyOutcome classify_email_with_orl(const AppState& state, const RequestContext& context,
                                             const std::vector<EmailLabel>& labels,
                                             const nlohmann::json& candidate,
                                             const std::optional<std::string>& local_body);

// The body the classifier sends for a mail of the local store: its text, else its preview,
// whichever first holds more than blanks; none without a row or when a read fails.
std::optional<std::string> local_orl_body(Db& db, std::string_view email_id);

// Reclassifies one candidate and replaces its gateway row's `ai_labels` when the keys differ from
// the present ones; the write matches only a row still not edited by hand and not deleted. True
// when a row was changed; the mapped error when the write failed. Blocking.
ApiResult<bool> reclassify_one_email(const AppState& state, const RequestContext& context,
                                     const std::vector<EmailLabel>& labels,
                                     const nlohmann::json& candidate);

}  // namespace corvane
