// The inbox's shared filter grammar: the page's query parameters (tab, search, workflow, level,
// owner, mailbox, label, reason, dates, paging) parsed into an `InboxQuery`, and the resolver that
// turns it into filter variants, each a list of gateway filter conditions; a feed row is selected
// when it meets any variant. The list, the counts, the export and the relabel of untagged mail
// all resolve through here.
//
// Parsing never fails: an unknown or malformed value falls back to its default. Ids that reach
// gateway filters and are not UUIDs become the nil UUID, which names no row. Pure functions but
// `org_time_zone`, which reads the gateway (blocking).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/api_result.h"
#include "api/http.h"
#include "api/labels/catalogue.h"
#include "base/time_text.h"
#include "gateway/request_context.h"

namespace corvane {

// One gateway filter condition: "column.operator" and its operand.
struct FilterSpec {
    std::string key;
    std::string value;
    bool operator==(const FilterSpec&) const = default;
};

// Conditions that must all hold.
using FilterVariant = std::vector<FilterSpec>;

// A fixed reason filter: the reason matches when any of its groups does.
struct InboxReason {
    std::string_view key;
    std::string_view label;
    std::vector<FilterVariant> groups;
};

// The four reasons in their fixed order: "suggested", "needs_human", "analyzing", "failed".
const std::vector<InboxReason>& inbox_reasons();
const InboxReason* find_inbox_reason(std::string_view key);

inline constexpr std::string_view kDefaultInboxTimeZone = "Asia/Shanghai";
inline constexpr std::string_view kUntaggedLabel = "__none__";

struct InboxQuery {
    std::string tab = "todo";
    std::string q;
    std::vector<std::string> ids;
    std::optional<std::string> flow;
    std::optional<std::string> level;
    std::optional<std::string> owner;
    std::optional<std::string> mailbox_id;
    std::optional<std::string> label;
    const InboxReason* reason = nullptr;
    std::uint64_t offset = 0;
    std::uint64_t limit = 50;
    std::optional<CalendarDate> from;
    std::optional<CalendarDate> to;
    std::string time_zone = std::string(kDefaultInboxTimeZone);
    bool important = false;
    bool failed_only = false;
    bool archived = false;
    bool sort_by_deadline = false;
};

// Who the filters are confined to.
struct InboxScope {
    std::string profile_id;
    std::string organization_id;
    std::string team_id;
};
InboxScope inbox_scope(const RequestContext& context);

// The grammar over decoded parameters (a later duplicate already replaced an earlier one).
InboxQuery parse_inbox_query(const std::map<std::string, std::string>& params);
InboxQuery parse_inbox_query(const ApiRequest& request);

// Up to `max` pieces of `text` (split at `separator`, each trimmed) that are 36-character UUIDs,
// in order, as written, repeats kept; other pieces are skipped.
std::vector<std::string> parse_uuid_list(std::string_view text, char separator, std::size_t max);

// The organization's zone name through the 300-second memo "organizations|<id>"; a missing or
// unknown zone gives "Asia/Shanghai". A gateway failure is the reply of `map_gateway_error`.
ApiResult<std::string> org_time_zone(const RequestContext& context);

// Lays a pair over a set: every pair with the key goes and the new one is appended.
void lay_filter_pair(FilterVariant& set, std::string key, std::string value);

// "organization_id.eq", then "team_id.eq".
FilterVariant scope_filters(const InboxScope& scope);

// The conditions of one variant, restricted to `label` (the argument, not the query's label).
FilterVariant variant_filters(const InboxQuery& query, const InboxScope& scope,
                              const std::optional<std::string>& label);

// The label key followed by the keys of its sub-labels, in catalogue order.
std::vector<std::string> label_and_sublabel_keys(std::string_view key,
                                                 const std::vector<EmailLabel>& catalogue);

// One set per key: `variant_filters` restricted to that key.
std::vector<FilterVariant> label_filter_spec_sets(const InboxQuery& query, const InboxScope& scope,
                                                  std::span<const std::string> keys);

// For each set, for each variant: the set with the variant's pairs laid over it. Grouped by set;
// no variants give no sets.
std::vector<FilterVariant> cross_spec_sets_with_variants(std::span<const FilterVariant> sets,
                                                         std::span<const FilterVariant> variants);

// For each set, for each alternative: the set with that pair laid over it. Grouped by set.
std::vector<FilterVariant> split_spec_sets_by_alternatives(
    std::span<const FilterVariant> sets,
    std::span<const std::pair<std::string, std::string>> alternatives);

// Each variant split by the two label-visibility alternatives when the catalogue holds a
// members-only label; otherwise unchanged.
std::vector<FilterVariant> add_label_visibility(std::vector<FilterVariant> variants,
                                                const std::vector<EmailLabel>& catalogue,
                                                std::string_view profile_id);

// The groups of a reason laid over a set. A group's "importance.in" over a set that already
// filters importance keeps the values both lists share, in the group's order ("none" when they
// share none), so a reason never widens the user's level.
std::vector<FilterVariant> reason_groups_over(const FilterVariant& set, const InboxReason& reason);

// The resolver: label keys × visibility alternatives × reason groups, always at least one variant.
std::vector<FilterVariant> build_filter_variants(const InboxQuery& query, const InboxScope& scope,
                                                 const std::vector<EmailLabel>& catalogue,
                                                 bool expand_labels, bool apply_reason);

// a + b, the largest value instead of wrapping.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

}  // namespace corvane
