/*
 * Turns request parameters into an `InboxQuery` and that into filter variants, in two steps that
 * share no state. Parsing copies and cleans the parameters; `build_filter_variants` then calls
 * `variant_filters` once per label key and multiplies the result by label visibility and by reason
 * groups. Pairs go in through `lay_filter_pair`, so a later pair replaces an earlier one with the
 * same key. Parsing leaves `time_zone` at its default, so a caller that wants the organization's
 * zone has to store the result of `org_time_zone` in the query before building variants, or the
 * date bounds are cut in the default zone.
 */
#include "api/inbox/query.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "api/labels/visibility.h"
#include "base/text_filters.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"
#include "base/uuid.h"

namespace corvane {

namespace {

constexpr std::string_view kNilUuid = "00000000-0000-0000-0000-000000000000";
constexpr auto kZoneMemoAge = std::chrono::seconds(300);
constexpr std::size_t kMaxIds = 500;
constexpr std::size_t kMaxSearchChars = 80;

// A blank value counts as absent, so "tab=  " behaves as if no tab had been sent. The result is a
// copy because the trimmed view points into the map's own string.
std::optional<std::string> param(const std::map<std::string, std::string>& params,
                                 std::string_view key) {
    auto it = params.find(std::string(key));
    if (it == params.end()) return std::nullopt;
    std::string_view trimmed = trim_unicode_space(it->second);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// An unsigned decimal with an optional leading '+'; anything else (a sign, a blank inside, a
// value past 2^64 - 1) is no number.
std::optional<std::uint64_t> unsigned_decimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since unsigned arithmetic would wrap silently. With
        // 1844674407370955161 read so far, a next digit of 5 gives exactly 2^64 - 1 and passes,
        // while a 6 lowers the bound to 1844674407370955160 and is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// A malformed id keeps its condition instead of dropping it, so a bad id narrows the result to
// nothing and never widens it.
std::string uuid_or_nil(const std::string& id) { return is_uuid(id) ? id : std::string(kNilUuid); }

// The pieces are views into `text`, which must outlive them unchanged. Empty pieces are kept: "a,"
// gives "a" and "", and an empty text gives one empty piece, because the loop still runs when
// `start` equals the size.
std::vector<std::string_view> split_list(std::string_view text) {
    std::vector<std::string_view> items;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string_view::npos) end = text.size();
        items.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

std::string join_list(const std::vector<std::string_view>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ',';
        out += items[i];
    }
    return out;
}

// Points into `set`, so the result is good only while the set is not changed. The key includes the
// operator: looking for "importance.in" does not find "importance.eq".
const FilterSpec* find_spec(const FilterVariant& set, std::string_view key) {
    for (const auto& spec : set)
        if (spec.key == key) return &spec;
    return nullptr;
}

}  // namespace

// Built once on first use and kept for the life of the process, which is why `find_inbox_reason`
// can hand out pointers into it and queries can copy them freely. Completed mail of type fyi or
// noise is divided by importance: medium and low fall under "suggested", urgent and high under
// "needs_human".
const std::vector<InboxReason>& inbox_reasons() {
    static const std::vector<InboxReason> reasons = {
        {"suggested",
         "AI 建议无需处理",
         {{{"processing_status.eq", "completed"},
           {"action_type.in", "fyi,noise"},
           {"importance.in", "medium,low"}}}},
        {"needs_human",
         "需要人判断",
         {{{"processing_status.eq", "completed"}, {"action_type.is", "null"}},
          {{"processing_status.eq", "completed"},
           {"action_type.in", "fyi,noise"},
           {"importance.in", "urgent,high"}},
          {{"processing_status.eq", "completed"},
           {"action_type.in", "reply_required,action_required"}},
          {{"processing_status.eq", "ignored"}}}},
        {"analyzing", "等 AI 分析", {{{"processing_status.in", "pending,processing"}}}},
        {"failed", "AI 初筛失败", {{{"processing_status.eq", "failed"}}}},
    };
    return reasons;
}

const InboxReason* find_inbox_reason(std::string_view key) {
    for (const auto& reason : inbox_reasons())
        if (reason.key == key) return &reason;
    return nullptr;
}

InboxScope inbox_scope(const RequestContext& context) {
    return InboxScope{context.profile_id, context.organization_id, context.team_id};
}

std::vector<std::string> parse_uuid_list(std::string_view text, char separator, std::size_t max) {
    std::vector<std::string> ids;
    std::size_t start = 0;
    // `max` counts accepted ids, not pieces, so malformed pieces use up none of the allowance.
    // Setting `start` past the end after the last piece is what stops the loop.
    while (start <= text.size() && ids.size() < max) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view piece = trim_unicode_space(text.substr(start, end - start));
        if (is_uuid(piece)) ids.emplace_back(piece);
        start = end + 1;
    }
    return ids;
}

// Each parameter is read on its own and a bad one leaves the field's default. The only parameters
// that touch each other are "tab" and "owner", so the owner is read first.
InboxQuery parse_inbox_query(const std::map<std::string, std::string>& params) {
    InboxQuery query;
    query.owner = param(params, "owner");
    if (auto tab = param(params, "tab")) {
        if (*tab == "all" || *tab == "todo" || *tab == "triaging" || *tab == "no_action" ||
            *tab == "done") {
            query.tab = *tab;
        } else if (*tab == "mine") {
            if (!query.owner) query.owner = "me";
        }
    }
    if (auto q = param(params, "q")) {
        // The text later sits between '%' signs in a like condition, so the characters with a
        // meaning in such patterns are taken out here.
        std::string cleaned = strip_chars(unicode_lower(*q), '%', '_', '\\');
        // Trimmed again because stripping can expose blanks: "% Refund" becomes " refund", then
        // "refund". A search made only of stripped characters ends up empty and counts as no
        // search, so the tab applies again.
        query.q = first_chars(trim_unicode_space(cleaned), kMaxSearchChars);
    }
    query.flow = param(params, "flow");
    query.level = param(params, "level");
    query.mailbox_id = param(params, "mailboxId");
    query.label = param(params, "label");
    query.important = param(params, "important") == "1";
    query.failed_only = param(params, "filter") == "failed";
    if (auto ids = param(params, "ids")) query.ids = parse_uuid_list(*ids, ',', kMaxIds);
    query.archived = param(params, "archived") == "1";
    if (auto reason = param(params, "reason")) query.reason = find_inbox_reason(*reason);
    if (auto from = param(params, "from")) query.from = parse_calendar_date(*from);
    if (auto to = param(params, "to")) query.to = parse_calendar_date(*to);
    query.sort_by_deadline = param(params, "sort") == "deadline";
    if (auto offset = param(params, "offset")) query.offset = unsigned_decimal(*offset).value_or(0);
    if (auto limit = param(params, "limit")) {
        // An unreadable limit becomes 50 before the clamp: "abc" gives 50, "3" gives 10 and "9999"
        // gives 500.
        query.limit = std::clamp<std::uint64_t>(unsigned_decimal(*limit).value_or(50), 10, 500);
    }
    return query;
}

InboxQuery parse_inbox_query(const ApiRequest& request) { return parse_inbox_query(request.query); }

// The memo holds the raw zone value, null included, so an organization without a zone is not read
// again until the entry ages out. The name is checked on every call, after the memo, and the
// default is never stored.
ApiResult<std::string> org_time_zone(const RequestContext& context) {
    const std::string key = "organizations|" + context.organization_id;
    auto cached = gateway_cache_get(context.tables->cache, key, kZoneMemoAge);
    nlohmann::json zone;
    if (cached.value) {
        zone = *cached.value;
    } else {
        GatewayQuery query;
        query.query_param("select", "timezone").query_filter("id", "eq", context.organization_id);
        auto row = select_one_or_reply(context, "organizations", query);
        // Returns before the put, so a failed read is not remembered and the next call tries
        // again.
        if (!row) return refuse(std::move(row.error()));
        if (*row && row->value().is_object()) zone = row->value().value("timezone", nlohmann::json());
        gateway_cache_put(context.tables->cache, key, cached.generation, zone);
    }
    if (zone.is_string() && is_time_zone_name(zone.get_ref<const std::string&>()))
        return zone.get<std::string>();
    return std::string(kDefaultInboxTimeZone);
}

void lay_filter_pair(FilterVariant& set, std::string key, std::string value) {
    // Only the exact key is replaced. "processing_status.eq" and "processing_status.in" can stand
    // side by side, and then both must hold.
    std::erase_if(set, [&](const FilterSpec& spec) { return spec.key == key; });
    set.push_back(FilterSpec{std::move(key), std::move(value)});
}

FilterVariant scope_filters(const InboxScope& scope) {
    return {{"organization_id.eq", scope.organization_id}, {"team_id.eq", scope.team_id}};
}

// Starts from the scope and adds one condition after another, all of which must hold together. The
// label comes in as an argument so that `label_filter_spec_sets` can call this once per key with
// the same query.
FilterVariant variant_filters(const InboxQuery& query, const InboxScope& scope,
                              const std::optional<std::string>& label) {
    FilterVariant set = scope_filters(scope);
    auto add = [&](std::string key, std::string value) {
        lay_filter_pair(set, std::move(key), std::move(value));
    };
    add("is_merged_email.eq", "false");
    add("mail_workflow_is_merged.eq", "false");
    add("conversation_hidden.eq", "false");

    // The first of these that is present decides: explicit ids, then a search or the failed
    // filter, then the tab. A search therefore looks across all display states whichever tab is
    // open, and the tab "all" adds nothing.
    if (!query.ids.empty()) {
        std::string joined;
        for (const auto& id : query.ids) {
            if (!joined.empty()) joined += ',';
            joined += id;
        }
        add("email_id.in", std::move(joined));
        if (query.failed_only) add("processing_status.eq", "failed");
    } else if (!query.q.empty() || query.failed_only) {
        if (query.failed_only) add("processing_status.eq", "failed");
    } else if (query.tab == "todo") {
        add("effective_display_state.in", "todo,unassigned,in_progress,overdue");
    } else if (query.tab == "done") {
        add("effective_display_state.in", "done,cancelled");
    } else if (query.tab == "triaging") {
        add("effective_display_state.eq", "triaging");
    } else if (query.tab == "no_action") {
        add("effective_display_state.eq", "no_action");
    }

    if (query.archived) add("history_archived.eq", "true");

    if (query.flow) {
        if (*query.flow == "none") add("mail_workflow_run_id.is", "null");
        else add("mail_workflow_id.eq", uuid_or_nil(*query.flow));
    }

    if (query.owner) {
        // "unassigned" means no workflow run and a pending status. Together with flow "none" it
        // lays the same run condition a second time, which leaves a single pair.
        if (*query.owner == "unassigned") {
            add("mail_workflow_run_id.is", "null");
            add("mail_workflow_status.eq", "pending");
        } else {
            const std::string who =
                *query.owner == "me" ? uuid_or_nil(scope.profile_id) : uuid_or_nil(*query.owner);
            add("mail_workflow_assignee_profile_id.eq", who);
            add("mail_workflow_run_type.eq", "assignment");
        }
    }

    if (query.mailbox_id) add("mailbox_id.eq", uuid_or_nil(*query.mailbox_id));

    std::optional<std::string> mapped_level;
    if (query.level) {
        const std::string& level = *query.level;
        // An unknown level becomes "none" instead of being ignored, so it does not quietly show
        // every level.
        mapped_level = level == "P0"   ? "urgent"
                       : level == "P1" ? "high"
                       : level == "P2" ? "medium"
                       : level == "P3" ? "low"
                                       : "none";
    }
    // Level and the important flag share one key, so they are intersected here; laying them in
    // turn would let the second erase the first. P1 with important gives "high", P2 with important
    // gives "none".
    if (mapped_level && !query.important) {
        add("importance.in", *mapped_level);
    } else if (!mapped_level && query.important) {
        add("importance.in", "urgent,high");
    } else if (mapped_level && query.important) {
        add("importance.in",
            *mapped_level == "urgent" || *mapped_level == "high" ? *mapped_level : "none");
    }

    if (label) {
        if (*label == kUntaggedLabel) {
            add("labels_text.eq", ",,");
        } else {
            // The commas around the key make the match cover a whole entry of the comma-delimited
            // text: "invoice" becomes "%,invoice,%", which does not match "invoices". A comma
            // inside the key would break that framing, so it is stripped.
            std::string cleaned(trim_unicode_space(strip_chars(*label, '%', '\\', ',')));
            if (!cleaned.empty()) add("labels_text.like", "%," + cleaned + ",%");
        }
    }

    if (!query.q.empty()) add("thread_search_text.like", "%" + query.q + "%");

    if (query.from) {
        if (auto start = local_day_start_utc(query.time_zone, *query.from, 0))
            add("received_at.gte", std::move(*start));
    }
    if (query.to) {
        // The bound is the start of the day after `to`, exclusive, so the chosen last day is
        // included whole. With from and to both 2024-03-05 in Asia/Shanghai, the range runs from
        // 16:00 UTC on the 4th up to 16:00 UTC on the 5th.
        if (auto end = local_day_start_utc(query.time_zone, *query.to, 1))
            add("received_at.lt", std::move(*end));
    }
    return set;
}

std::vector<std::string> label_and_sublabel_keys(std::string_view key,
                                                 const std::vector<EmailLabel>& catalogue) {
    // The key itself goes in even when the catalogue lacks it, so the list is never empty and a
    // label filter always yields a variant. Only direct children are added; their own sub-labels
    // are not followed.
    std::vector<std::string> keys{std::string(key)};
    for (const auto& label : catalogue)
        if (label.parent_key && *label.parent_key == key) keys.push_back(label.key);
    return keys;
}

std::vector<FilterVariant> label_filter_spec_sets(const InboxQuery& query, const InboxScope& scope,
                                                  std::span<const std::string> keys) {
    std::vector<FilterVariant> sets;
    sets.reserve(keys.size());
    for (const auto& key : keys) sets.push_back(variant_filters(query, scope, key));
    return sets;
}

std::vector<FilterVariant> cross_spec_sets_with_variants(std::span<const FilterVariant> sets,
                                                         std::span<const FilterVariant> variants) {
    std::vector<FilterVariant> out;
    out.reserve(sets.size() * variants.size());
    for (const auto& set : sets) {
        for (const auto& variant : variants) {
            // Every combination starts from a fresh copy, so pairs of one variant do not leak into
            // the next. Two sets and four variants give eight results.
            FilterVariant combined = set;
            for (const auto& spec : variant) lay_filter_pair(combined, spec.key, spec.value);
            out.push_back(std::move(combined));
        }
    }
    return out;
}

std::vector<FilterVariant> split_spec_sets_by_alternatives(
    std::span<const FilterVariant> sets,
    std::span<const std::pair<std::string, std::string>> alternatives) {
    std::vector<FilterVariant> out;
    out.reserve(sets.size() * alternatives.size());
    for (const auto& set : sets) {
        for (const auto& [key, value] : alternatives) {
            FilterVariant combined = set;
            lay_filter_pair(combined, key, value);
            out.push_back(std::move(combined));
        }
    }
    return out;
}

std::vector<FilterVariant> add_label_visibility(std::vector<FilterVariant> variants,
                                                const std::vector<EmailLabel>& catalogue,
                                                std::string_view profile_id) {
    // No value means there is nothing to hide and the variants pass through; otherwise their
    // number is multiplied by the number of alternatives.
    auto alternatives = label_visibility_filter(catalogue, profile_id);
    if (!alternatives) return variants;
    return split_spec_sets_by_alternatives(variants, *alternatives);
}

std::vector<FilterVariant> reason_groups_over(const FilterVariant& set, const InboxReason& reason) {
    // Copied because the groups belong to the shared list of reasons and are narrowed below.
    std::vector<FilterVariant> groups = reason.groups;
    if (const FilterSpec* level = find_spec(set, "importance.in")) {
        // Laying a group over the set would replace the user's "importance.in", so the overlap is
        // worked out first. With level P0 the set holds "urgent": the "urgent,high" group of
        // "needs_human" becomes "urgent", and the "medium,low" of "suggested" becomes "none".
        // Groups without that key leave the user's level in place.
        const auto chosen = split_list(level->value);
        for (auto& group : groups) {
            for (auto& spec : group) {
                if (spec.key != "importance.in") continue;
                std::vector<std::string_view> shared;
                for (std::string_view value : split_list(spec.value))
                    if (std::find(chosen.begin(), chosen.end(), value) != chosen.end())
                        shared.push_back(value);
                spec.value = shared.empty() ? std::string("none") : join_list(shared);
            }
        }
    }
    return cross_spec_sets_with_variants(std::span(&set, 1), groups);
}

// Each stage multiplies the variants of the one before. A label with two sub-labels gives 3, two
// visibility alternatives make 6, and the four groups of "needs_human" make 24. Variants can
// overlap, since a mail tagged with both a label and its sub-label meets two of them. With
// `expand_labels` false the query's label is left out entirely.
std::vector<FilterVariant> build_filter_variants(const InboxQuery& query, const InboxScope& scope,
                                                 const std::vector<EmailLabel>& catalogue,
                                                 bool expand_labels, bool apply_reason) {
    std::vector<FilterVariant> variants;
    if (expand_labels && query.label) {
        if (*query.label == kUntaggedLabel) {
            variants.push_back(variant_filters(query, scope, std::string(kUntaggedLabel)));
        } else {
            variants = label_filter_spec_sets(query, scope,
                                              label_and_sublabel_keys(*query.label, catalogue));
        }
    } else {
        variants.push_back(variant_filters(query, scope, std::nullopt));
    }

    variants = add_label_visibility(std::move(variants), catalogue, scope.profile_id);

    // A reason splits only the triaging tab, and only when that tab is what `variant_filters`
    // actually filtered by. Ids, a search or the failed filter override the tab there, so they
    // switch the reason off here too.
    if (apply_reason && query.reason != nullptr && query.tab == "triaging" && query.q.empty() &&
        !query.failed_only && query.ids.empty()) {
        std::vector<FilterVariant> split;
        for (const auto& variant : variants) {
            auto groups = reason_groups_over(variant, *query.reason);
            split.insert(split.end(), std::make_move_iterator(groups.begin()),
                         std::make_move_iterator(groups.end()));
        }
        variants = std::move(split);
    }
    return variants;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    // Compares against the room left, because a + b itself could already have wrapped. Adding 5 to
    // the largest value minus 1 gives the largest value.
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

}  // namespace corvane
