// Rows of the inbox feed views ("inbox_mail_workflow_feed", and "inbox_mail_workflow_label_feed"
// for a variant that carries a label-visibility condition) selected for a resolved filter. One
// variant is one gateway request that orders and pages itself; several variants are read side by
// side, offset + limit rows each, then merged (first row per e-mail id), sorted stably exactly as
// the gateway orders and paged here, so the window is the one a single query would give.
// Blocking (gateway reads): call from the blocking pool.
#pragma once

#include <compare>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/api_result.h"
#include "api/inbox/query.h"
#include "api/labels/catalogue.h"
#include "api/remote/parallel_reads.h"
#include "base/time_text.h"
#include "gateway/request_context.h"

namespace corvane {

inline constexpr std::string_view kInboxFeedView = "inbox_mail_workflow_feed";
inline constexpr std::string_view kInboxLabelFeedView = "inbox_mail_workflow_label_feed";

// The 32 feed row columns of reads that fetch whole rows, in their fixed order.
inline constexpr std::string_view kFeedRowColumns =
    "email_id,mailbox_id,subject,sender_name,sender_address,received_at,body_preview,"
    "has_attachments,is_read,processing_status,ai_labels,importance,importance_score,ai_summary,"
    "ai_reason,action_type,ai_force_reason,handling_state,effective_display_state,done_source,"
    "snooze_until,state_changed_at,state_actor_type,state_reason,is_merged_email,history_archived,"
    "run_id,conversation_id,conversation_run_id,conversation_subject,conversation_latest_at,"
    "conversation_sort_at";

inline constexpr std::string_view kFeedOrder = "conversation_sort_at.desc,email_id.desc";
inline constexpr std::string_view kDeadlineOrder = "mail_workflow_deadline_sort_key.asc";

// The filters of a set: each key split at its last point into column and operator; a key
// without a point is skipped.
GatewayQuery apply_filter_specs(const FilterVariant& set);

// The label feed when a key begins with "label_viewers_text.", else the plain feed.
std::string_view feed_view_for(const FilterVariant& set);

// The feed order of two rows (less: `a` comes first). By deadline: "mail_workflow_deadline_sort_key"
// texts ascending, a missing key as the empty text. Otherwise the later "conversation_sort_at"
// instant first; when either has no instant, the greater raw text first; ties by the greater
// "email_id" text.
std::weak_ordering compare_feed_rows(const nlohmann::json& a, const nlohmann::json& b,
                                     bool by_deadline);
// "conversation_sort_at" as an instant; none when missing, not a text or not RFC 3339.
std::optional<SysTime> feed_sort_time(const nlohmann::json& row);
// Stable sort by `compare_feed_rows`.
void feed_row_sort(std::vector<nlohmann::json>& rows, bool by_deadline);

// One row list: the lists concatenated in order, first row per "email_id" text.
std::vector<nlohmann::json> merge_filter_set_rows(std::vector<JsonRows> lists);

// The "email_id" texts of every row of every list, in list order; rows without one skipped.
std::vector<std::string> email_ids_of_row_lists(std::span<const JsonRows> lists);

// The exact number of feed rows of a set ("select" "email_id", the total of Content-Range).
ApiResult<std::uint64_t> count_filter_set(const RequestContext& context, const FilterVariant& set);
std::vector<ParallelJob<std::uint64_t>> filter_set_count_tasks(const RequestContext& context,
                                                               std::span<const FilterVariant> sets);
// The sum over the sets through `run_parallel_counts`: 0 for none, else the first error.
ApiResult<std::uint64_t> sum_filter_set_counts(const RequestContext& context,
                                               std::span<const FilterVariant> sets);
// One boxed sum per prepared tab set, each first split by the label-visibility alternatives.
// The tasks borrow `context` and `catalogue`.
std::vector<ParallelJob<std::uint64_t>> tab_count_tasks(const RequestContext& context,
                                                        std::vector<FilterVariant> tab_sets,
                                                        const std::vector<EmailLabel>& catalogue);

// The first offset + limit rows (saturating) of a set under `select` and `order`, no offset.
ApiResult<JsonRows> select_filter_set_rows(const RequestContext& context, const FilterVariant& set,
                                           std::string_view select, std::string_view order,
                                           const InboxQuery& query);
std::vector<ParallelJob<JsonRows>> filter_set_row_tasks(const RequestContext& context,
                                                        std::span<const FilterVariant> sets,
                                                        std::string select, std::string order,
                                                        const InboxQuery& query);

// One page of feed rows for the variants (at least one) under the caller's select list; with
// `sort_by_deadline` ",mail_workflow_deadline_sort_key" is selected too. No request asks for a
// total.
ApiResult<JsonRows> select_feed_page(const RequestContext& context,
                                     std::span<const FilterVariant> variants,
                                     const InboxQuery& query, std::string_view select);

// One id-page task per set: "select" "email_id", order "email_id.asc", "limit" the page size,
// "email_id.gt" the cursor when given, on the set's view.
std::vector<ParallelJob<JsonRows>> email_id_page_tasks(std::span<const FilterVariant> sets,
                                                       const RequestContext& context,
                                                       std::uint64_t page_size,
                                                       const std::optional<std::string>& cursor);

struct UntaggedIdPage {
    std::vector<std::string> ids;  // ascending, each once
    bool done = false;             // no further page exists
};

// The next page of ids of unlabelled mail matching a form-encoded inbox query text, after
// `cursor`; the page size is kept within 1 to 100.
ApiResult<UntaggedIdPage> resolve_inbox_filter(const RequestContext& context,
                                               std::string_view query_text,
                                               const std::optional<std::string>& cursor,
                                               std::uint64_t page_size);

// Rows whose every "ai_labels" key is visible to the profile, order kept.
std::vector<nlohmann::json> retain_rows_with_visible_labels(std::vector<nlohmann::json> rows,
                                                            const std::vector<EmailLabel>& catalogue,
                                                            std::string_view profile_id);
// Rows whose "alert_id" is missing or null, order kept.
std::vector<nlohmann::json> retain_rows_without_alert_id(std::vector<nlohmann::json> rows);

}  // namespace corvane
