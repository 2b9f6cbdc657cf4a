#include "api/inbox/feed.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "api/labels/visibility.h"
#include "base/row_order.h"
#include "base/uuid.h"
#include "gateway/failures.h"

namespace corvane {

namespace {

constexpr std::uint64_t kMaxIdPage = 100;

std::string_view feed_text_of(const nlohmann::json& row, const char* column) {
    if (!row.is_object()) return {};
    auto it = row.find(column);
    return it != row.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>())
                                              : std::string_view();
}

std::weak_ordering weak(std::strong_ordering order) {
    return order < 0 ? std::weak_ordering::less
                     : order > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent;
}

ApiResult<JsonRows> feed_select_rows(const RequestContext& context, const FilterVariant& set,
                                     GatewayQuery query) {
    return select_or_reply(context, feed_view_for(set), query);
}

}  // namespace

GatewayQuery apply_filter_specs(const FilterVariant& set) {
    GatewayQuery query;
    for (const auto& spec : set) {
        const std::size_t point = spec.key.rfind('.');
        if (point == std::string::npos) continue;
        query.query_filter_display(std::string_view(spec.key).substr(0, point),
                                   std::string_view(spec.key).substr(point + 1), spec.value);
    }
    return query;
}

std::string_view feed_view_for(const FilterVariant& set) {
    for (const auto& spec : set)
        if (spec.key.starts_with("label_viewers_text.")) return kInboxLabelFeedView;
    return kInboxFeedView;
}

std::optional<SysTime> feed_sort_time(const nlohmann::json& row) {
    if (!row.is_object()) return std::nullopt;
    auto it = row.find("conversation_sort_at");
    if (it == row.end() || !it->is_string()) return std::nullopt;
    return parse_rfc3339(it->get_ref<const std::string&>());
}

std::weak_ordering compare_feed_rows(const nlohmann::json& a, const nlohmann::json& b,
                                     bool by_deadline) {
    if (by_deadline) {
        return weak(feed_text_of(a, "mail_workflow_deadline_sort_key") <=>
                    feed_text_of(b, "mail_workflow_deadline_sort_key"));
    }
    const auto time_a = feed_sort_time(a);
    const auto time_b = feed_sort_time(b);
    std::weak_ordering order = std::weak_ordering::equivalent;
    if (time_a && time_b) {
        // The later instant first.
        order = *time_b <=> *time_a;
    } else {
        order = weak(feed_text_of(b, "conversation_sort_at") <=>
                     feed_text_of(a, "conversation_sort_at"));
    }
    if (order != 0) return order;
    return weak(feed_text_of(b, "email_id") <=> feed_text_of(a, "email_id"));
}

void feed_row_sort(std::vector<nlohmann::json>& rows, bool by_deadline) {
    // The keys of `compare_feed_rows`, read once per row instead of once per comparison: a deep
    // page sorts tens of thousands of rows.
    struct Keys {
        std::optional<SysTime> time;
        std::string_view sort_at;
        std::string_view email_id;
        std::string_view deadline;
        std::size_t index;
    };
    std::vector<Keys> keys;
    keys.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        if (by_deadline) {
            keys.push_back(
                {std::nullopt, {}, {}, feed_text_of(row, "mail_workflow_deadline_sort_key"), i});
        } else {
            keys.push_back({feed_sort_time(row),
                            feed_text_of(row, "conversation_sort_at"),
                            feed_text_of(row, "email_id"),
                            {},
                            i});
        }
    }
    std::stable_sort(keys.begin(), keys.end(), [by_deadline](const Keys& a, const Keys& b) {
        if (by_deadline) return a.deadline < b.deadline;
        if (a.time && b.time) {
            if (*a.time != *b.time) return *a.time > *b.time;
        } else if (a.sort_at != b.sort_at) {
            return a.sort_at > b.sort_at;
        }
        return a.email_id > b.email_id;
    });
    std::vector<nlohmann::json> sorted;
    sorted.reserve(rows.size());
    for (const auto& key : keys) sorted.push_back(std::move(rows[key.index]));
    rows = std::move(sorted);
}

std::vector<nlohmann::json> merge_filter_set_rows(std::vector<JsonRows> lists) {
    std::size_t total = 0;
    for (const auto& list : lists) total += list.size();
    std::vector<nlohmann::json> merged;
    merged.reserve(total);
    std::unordered_set<std::string> seen;
    seen.reserve(total);
    for (auto& list : lists) {
        for (auto& row : list)
            if (pick_email_id(seen, row)) merged.push_back(std::move(row));
    }
    return merged;
}

std::vector<std::string> email_ids_of_row_lists(std::span<const JsonRows> lists) {
    std::vector<std::string> ids;
    for (const auto& list : lists) {
        for (const auto& row : list) {
            if (!row.is_object()) continue;
            auto it = row.find("email_id");
            if (it != row.end() && it->is_string()) ids.push_back(it->get<std::string>());
        }
    }
    return ids;
}

ApiResult<std::uint64_t> count_filter_set(const RequestContext& context, const FilterVariant& set) {
    GatewayQuery query = apply_filter_specs(set);
    query.query_param("select", "email_id");
    auto total = gateway_select_with_total(*context.tables, context.access_token,
                                           feed_view_for(set), query);
    if (!total) return refuse(map_gateway_error(std::move(total.error())));
    return *total;
}

std::vector<ParallelJob<std::uint64_t>> filter_set_count_tasks(const RequestContext& context,
                                                               std::span<const FilterVariant> sets) {
    std::vector<ParallelJob<std::uint64_t>> tasks;
    tasks.reserve(sets.size());
    for (const auto& set : sets)
        tasks.push_back([&context, &set] { return count_filter_set(context, set); });
    return tasks;
}

ApiResult<std::uint64_t> sum_filter_set_counts(const RequestContext& context,
                                               std::span<const FilterVariant> sets) {
    auto counts = run_parallel_counts(filter_set_count_tasks(context, sets));
    if (!counts) return refuse(std::move(counts.error()));
    std::uint64_t sum = 0;
    for (std::uint64_t count : *counts) sum = saturating_add(sum, count);
    return sum;
}

std::vector<ParallelJob<std::uint64_t>> tab_count_tasks(const RequestContext& context,
                                                        std::vector<FilterVariant> tab_sets,
                                                        const std::vector<EmailLabel>& catalogue) {
    std::vector<ParallelJob<std::uint64_t>> tasks;
    tasks.reserve(tab_sets.size());
    for (auto& set : tab_sets) {
        tasks.push_back([&context, &catalogue, set = std::move(set)] {
            const auto split = add_label_visibility({set}, catalogue, context.profile_id);
            return sum_filter_set_counts(context, split);
        });
    }
    return tasks;
}

ApiResult<JsonRows> select_filter_set_rows(const RequestContext& context, const FilterVariant& set,
                                           std::string_view select, std::string_view order,
                                           const InboxQuery& query) {
    GatewayQuery request = apply_filter_specs(set);
    request.query_param("select", select)
        .query_order(order)
        .query_param_number("limit", saturating_add(query.offset, query.limit));
    return feed_select_rows(context, set, std::move(request));
}

std::vector<ParallelJob<JsonRows>> filter_set_row_tasks(const RequestContext& context,
                                                        std::span<const FilterVariant> sets,
                                                        std::string select, std::string order,
                                                        const InboxQuery& query) {
    std::vector<ParallelJob<JsonRows>> tasks;
    tasks.reserve(sets.size());
    for (const auto& set : sets) {
        tasks.push_back([&context, &set, &query, select, order] {
            return select_filter_set_rows(context, set, select, order, query);
        });
    }
    return tasks;
}

ApiResult<JsonRows> select_feed_page(const RequestContext& context,
                                     std::span<const FilterVariant> variants,
                                     const InboxQuery& query, std::string_view select) {
    std::string columns(select);
    std::string_view order = kFeedOrder;
    if (query.sort_by_deadline) {
        columns += ",mail_workflow_deadline_sort_key";
        order = kDeadlineOrder;
    }
    if (variants.empty()) return JsonRows{};
    if (variants.size() == 1) {
        GatewayQuery request = apply_filter_specs(variants.front());
        request.query_param("select", columns)
            .query_order(order)
            .query_param_number("limit", query.limit)
            .query_param_number("offset", query.offset);
        return feed_select_rows(context, variants.front(), std::move(request));
    }
    auto lists =
        join_all_boxed(filter_set_row_tasks(context, variants, columns, std::string(order), query));
    if (!lists) return refuse(std::move(lists.error()));
    JsonRows rows = merge_filter_set_rows(std::move(*lists));
    feed_row_sort(rows, query.sort_by_deadline);
    JsonRows page;
    if (query.offset < rows.size()) {
        const std::size_t start = static_cast<std::size_t>(query.offset);
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(query.limit, rows.size() - start));
        page.assign(std::make_move_iterator(rows.begin() + start),
                    std::make_move_iterator(rows.begin() + start + count));
    }
    return page;
}

std::vector<ParallelJob<JsonRows>> email_id_page_tasks(std::span<const FilterVariant> sets,
                                                       const RequestContext& context,
                                                       std::uint64_t page_size,
                                                       const std::optional<std::string>& cursor) {
    std::vector<ParallelJob<JsonRows>> tasks;
    tasks.reserve(sets.size());
    for (const auto& set : sets) {
        tasks.push_back([&context, &set, page_size, cursor] {
            GatewayQuery request = apply_filter_specs(set);
            request.query_param("select", "email_id")
                .query_order("email_id.asc")
                .query_param_number("limit", page_size);
            if (cursor) request.query_filter("email_id", "gt", *cursor);
            return feed_select_rows(context, set, std::move(request));
        });
    }
    return tasks;
}

ApiResult<UntaggedIdPage> resolve_inbox_filter(const RequestContext& context,
                                               std::string_view query_text,
                                               const std::optional<std::string>& cursor,
                                               std::uint64_t page_size) {
    std::map<std::string, std::string> params;
    for (auto& [key, value] : parse_form_urlencoded(query_text)) params[key] = std::move(value);
    InboxQuery query = parse_inbox_query(params);
    query.label = std::string(kUntaggedLabel);

    auto zone = org_time_zone(context);
    if (!zone) return refuse(std::move(zone.error()));
    auto catalogue = fetch_team_labels(context);
    if (!catalogue) return refuse(std::move(catalogue.error()));
    query.time_zone = std::move(*zone);

    // The cursor goes into a filter on an id column: one that is no id names no further row.
    if (cursor && !is_uuid(*cursor)) return UntaggedIdPage{{}, true};

    const auto variants = build_filter_variants(query, inbox_scope(context), *catalogue, true, true);
    const std::uint64_t size = std::clamp<std::uint64_t>(page_size, 1, kMaxIdPage);
    auto pages = join_all_boxed(email_id_page_tasks(variants, context, size, cursor));
    if (!pages) return refuse(std::move(pages.error()));

    const bool exhausted = std::all_of(pages->begin(), pages->end(),
                                       [size](const JsonRows& rows) { return rows.size() < size; });
    std::vector<std::string> ids = email_ids_of_row_lists(*pages);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    const bool cut = ids.size() > size;
    if (cut) ids.resize(static_cast<std::size_t>(size));
    return UntaggedIdPage{std::move(ids), exhausted && !cut};
}

std::vector<nlohmann::json> retain_rows_with_visible_labels(std::vector<nlohmann::json> rows,
                                                            const std::vector<EmailLabel>& catalogue,
                                                            std::string_view profile_id) {
    std::erase_if(rows, [&](const nlohmann::json& row) {
        const nlohmann::json labels =
            row.is_object() ? row.value("ai_labels", nlohmann::json()) : nlohmann::json();
        return !labels_visible_to(catalogue, labels, profile_id);
    });
    return rows;
}

std::vector<nlohmann::json> retain_rows_without_alert_id(std::vector<nlohmann::json> rows) {
    std::erase_if(rows, [](const nlohmann::json& row) {
        if (!row.is_object()) return false;
        auto it = row.find("alert_id");
        return it != row.end() && !it->is_null();
    });
    return rows;
}

}  // namespace corvane
