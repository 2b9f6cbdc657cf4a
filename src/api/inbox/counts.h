// What the inbox list answers besides its page: the entry and mail totals of the filter, the
// reason counts of the triage tab, the label facets with the untagged entry, the space's fixed
// state counts, the focus lookup and the mailbox health banner. Counts never read rows (exact
// totals of "select" "email_id"), except the facets of an explicit id list (at most 500 rows).
// Odd reply values (a count of -1 or 2.5, a missing member) read as 0 and never fail the list.
// Blocking (gateway reads, the local database): call from the blocking pool.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/api_result.h"
#include "api/inbox/query.h"
#include "api/labels/catalogue.h"
#include "base/database.h"
#include "base/time_text.h"
#include "gateway/request_context.h"

namespace corvane {

// A label key and its match keys (the key, then its sub-labels' keys in catalogue order).
struct LabelGroup {
    std::string label;
    std::vector<std::string> match_keys;
};

std::vector<LabelGroup> label_groups(std::span<const EmailLabel* const> labels,
                                     const std::vector<EmailLabel>& catalogue);
// [{"label", "matchKeys"}…] in group order.
nlohmann::json label_groups_json(std::span<const LabelGroup> groups);
// One member per pair (the later value of a repeated key wins), members in name order.
nlohmann::json spec_set_json(const FilterVariant& set);
// The set without "is_merged_email.eq", "mail_workflow_is_merged.eq", "conversation_hidden.eq".
FilterVariant spec_set_without_merge_filters(const FilterVariant& set);
// The set without "labels_text.like".
FilterVariant spec_set_without_label_text_filter(const FilterVariant& set);

inline constexpr std::uint64_t kUntaggedPosition = UINT64_MAX - 1;

struct FacetEntry {
    std::string key;
    std::uint64_t count = 0;
    std::uint64_t position = 0;
};

// A reply member that is a non-negative integer, else 0.
std::uint64_t reply_count(const nlohmann::json& object, std::string_view member);
std::vector<FacetEntry> facet_entries_from_counts(std::span<const LabelGroup> groups,
                                                  std::uint64_t first_position,
                                                  const nlohmann::json& reply);
// Rows with `ai_labels`: a row counts once for each group one of its labels matches.
std::vector<FacetEntry> facet_entries_from_rows(std::span<const LabelGroup> groups,
                                                std::uint64_t first_position,
                                                const std::vector<nlohmann::json>& rows);
// Stable: the larger count first, equal counts by the smaller position.
void label_facet_order(std::vector<FacetEntry>& entries);
// {"count", "label"}.
nlohmann::json facet_entry_json(std::string_view key, std::uint64_t count);

enum class CountMode { rows, mails };

// List entries (rows) or mails of the variants. A label with sub-labels is counted by one call of
// the facet procedure over the label-free variants, so a mail with several of the keys counts once.
ApiResult<std::uint64_t> count_inbox_rows(const RequestContext& context, const InboxQuery& query,
                                          const std::vector<EmailLabel>& catalogue,
                                          std::span<const FilterVariant> variants, CountMode mode);

// {"reasonCounts": [{"count","key","label"}…], "suggestedTotal"}; empty outside the plain triage tab.
ApiResult<nlohmann::json> inbox_reason_counts(const RequestContext& context,
                                              const InboxQuery& query,
                                              const std::vector<EmailLabel>& catalogue);

// {"emailId", "runId"} of a feed row of the space, or null (a malformed value reads nothing; a mail
// with a label the caller may not see answers null as a missing one does).
ApiResult<nlohmann::json> locate_focus_mail(const RequestContext& context, std::string_view value,
                                            const std::vector<EmailLabel>& catalogue);

// The facets of every label visible to the caller, then "__none__", in `label_facet_order`.
ApiResult<std::vector<FacetEntry>> inbox_label_facets(const RequestContext& context,
                                                      const InboxQuery& query,
                                                      const std::vector<EmailLabel>& catalogue);

// {"archived","mine","overdue","todayNew","todo","triaging","unassigned","weekDone"}; `now` is the
// current instant (injected by tests).
ApiResult<nlohmann::json> inbox_stats(const RequestContext& context,
                                      const std::vector<EmailLabel>& catalogue,
                                      std::string_view time_zone, SysTime now);

// {"checkedAt","mailboxCount","ok","problems"} from the local mirror of the space's mailboxes;
// each problem's reason in the page's language (`lang` "en" or "zh").
Result<nlohmann::json> mailbox_health(Db& db, const RequestContext& context, SysTime now,
                                      std::string_view lang = "zh");

}  // namespace corvane
