/*
 * Reads the viewer's notification rows through the gateway, shapes them for the page and marks
 * them read. Reads, counts and writes all start from notification_owner_filters, which yields one
 * filter set in a team space and two in a personal one; rows are concatenated and counts added up
 * across the sets. The listing runs the page read and the unread count as parallel jobs, while
 * marking patches the sets one after another and then counts again. Both handlers go through
 * refresh_unread_notification_count, so the tray follows either request.
 */
#include "api/notifications/notifications.h"

#include <algorithm>
#include <set>

#include "base/api_error.h"
#include "api/remote/parallel_reads.h"
#include "gateway/request_context.h"
#include "core/tray_status.h"
#include "base/json_record.h"
#include "base/time_text.h"
#include "base/uuid.h"
#include "gateway/failures.h"
#include "gateway/table_client.h"

namespace corvane {

namespace {

constexpr std::string_view kNotificationsTable = "notifications";
constexpr std::string_view kRowColumns = "id,kind,title,body,link,read_at,created_at";
// Serves as the limit of each filter set and as the size of the merged page, so the merge can't
// miss a newer row: a personal space reads at most 60 rows and keeps 30.
constexpr std::size_t kPageSize = 30;
constexpr std::size_t kRecentPerOwner = 5;
constexpr std::size_t kMaxMarkedIds = 100;

ApiError bad_body() { return api_error_with_status(400, "请求参数不正确"); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The zone of a cursor as the gateway compares it: "Z", or a sign with hours and minutes.
std::optional<std::string> rebuilt_zone(std::string_view zone) {
    // Three spellings of an offset get one form: "+08" and "+0800" become "+08:00", and "+08:00"
    // stays as it is. Only the shape is checked, so "+99:99" passes here and is left to the
    // caller's parse of the whole time.
    if (zone == "Z") return std::string(zone);
    if (zone.empty() || (zone[0] != '+' && zone[0] != '-')) return std::nullopt;
    const std::string_view digits = zone.substr(1);
    const auto all_digits = [](std::string_view text) {
        return std::all_of(text.begin(), text.end(), is_digit);
    };
    if (digits.size() == 2 && all_digits(digits)) return std::string(zone) + ":00";
    if (digits.size() == 4 && all_digits(digits))
        return fmt::format("{}{}:{}", zone[0], digits.substr(0, 2), digits.substr(2));
    if (digits.size() == 5 && digits[2] == ':' && all_digits(digits.substr(0, 2)) &&
        all_digits(digits.substr(3)))
        return std::string(zone);
    return std::nullopt;
}

// Runs `read` once per owner filter set and concatenates the rows, first set first.
template <class Read>
ApiResult<std::vector<nlohmann::json>> rows_of_every_owner(const RequestContext& context,
                                                           Read&& read) {
    // A refused set ends the loop and drops the rows already read, so the caller gets every set or
    // an error. The sets can't overlap, since one asks for the team's id and the other for a null
    // team, so no row comes back twice.
    std::vector<nlohmann::json> rows;
    for (const GatewayQuery& owner : notification_owner_filters(context)) {
        auto got = read(owner);
        if (!got) return refuse(map_gateway_error(std::move(got.error())));
        std::move(got->begin(), got->end(), std::back_inserter(rows));
    }
    return rows;
}

// The limit applies to each filter set, which leaves the concatenated rows ordered only within
// their set. They are sorted again before the cut to `keep`; otherwise older rows of the first set
// would push out newer ones of the second.
ApiResult<std::vector<nlohmann::json>> newest_rows(const RequestContext& context,
                                                   std::size_t per_owner, std::size_t keep,
                                                   const std::optional<std::string>& after) {
    auto rows = rows_of_every_owner(context, [&](GatewayQuery query) {
        query.query_param("select", kRowColumns)
            .query_order("created_at.desc")
            .query_param_number("limit", per_owner);
        // Strictly greater: a row created at exactly the cursor's time is not returned.
        if (after) query.query_filter("created_at", "gt", *after);
        return gateway_select(*context.tables, context.access_token, kNotificationsTable, query);
    });
    if (!rows) return rows;
    newest_notification_first(*rows);
    if (rows->size() > keep) rows->resize(keep);
    return rows;
}

// The result refers into `row` or to a static null, so `row` must outlive it. A missing key and a
// stored null look the same to the caller.
const nlohmann::json& notifications_member_or_null(const nlohmann::json& row, const char* key) {
    static const nlohmann::json null_value;
    if (!row.is_object()) return null_value;
    const auto it = row.find(key);
    return it == row.end() ? null_value : *it;
}

// The ids to mark from a body, or none for {"all": true}; a refusal for anything else.
ApiResult<std::optional<std::vector<std::string>>> marked_ids(std::string_view body) {
    auto parsed = parse_json_text(body);
    if (!parsed || !parsed->value.is_object()) return refuse(bad_body());
    const nlohmann::json& value = parsed->value;
    // Only the boolean true selects everything, and it wins even when "ids" is present; {"all":
    // false} or {"all": 1} goes on to the ids.
    if (const auto all = value.find("all"); all != value.end() && *all == true)
        return std::optional<std::vector<std::string>>();
    const auto ids = value.find("ids");
    if (ids == value.end() || !ids->is_array()) return refuse(bad_body());
    std::vector<std::string> distinct;
    std::set<std::string> seen;
    // One entry that is not a UUID string refuses the whole body. The set finds repeats by exact
    // text, and the vector keeps the order of first appearance.
    for (const nlohmann::json& id : *ids) {
        if (!id.is_string() || !is_uuid(id.get_ref<const std::string&>())) return refuse(bad_body());
        if (seen.insert(id.get<std::string>()).second) distinct.push_back(id.get<std::string>());
    }
    // The limit counts distinct ids: 150 entries with 60 different values pass. An empty array is
    // refused.
    if (distinct.empty() || distinct.size() > kMaxMarkedIds) return refuse(bad_body());
    return std::optional<std::vector<std::string>>(std::move(distinct));
}

}  // namespace

std::vector<GatewayQuery> notification_owner_filters(const RequestContext& context) {
    GatewayQuery owner;
    owner.query_filter("profile_id", "eq", context.profile_id)
        .query_filter("organization_id", "eq", context.organization_id);
    // Copied before `owner` gets its null-team filter below; a later copy would ask for a team id
    // and a null team at once and match nothing.
    GatewayQuery team = owner;
    team.query_filter("team_id", "eq", context.team_id);
    if (!context.is_personal) return {team};
    owner.query_filter("team_id", "is", "null");
    return {team, owner};
}

ApiResult<std::uint64_t> count_unread_notifications(const RequestContext& context) {
    std::uint64_t total = 0;
    for (GatewayQuery query : notification_owner_filters(context)) {
        query.query_filter("read_at", "is", "null");
        auto count = gateway_select_with_total(*context.tables, context.access_token,
                                               kNotificationsTable, query);
        // A failed set discards the partial total, so a number that is too low never reaches the
        // tray.
        if (!count) return refuse(map_gateway_error(std::move(count.error())));
        total += *count;
    }
    return total;
}

ApiResult<std::uint64_t> refresh_unread_notification_count(const RequestContext& context) {
    auto count = count_unread_notifications(context);
    if (count) set_tray_unread_count(*count);
    return count;
}

ApiResult<std::vector<nlohmann::json>> fetch_notifications_by_ids(
    const RequestContext& context, std::span<const std::string> ids, std::string_view select) {
    if (ids.empty()) return std::vector<nlohmann::json>();
    // The views borrow the strings behind `ids`, which works because the reads run before this
    // function returns.
    const std::vector<std::string_view> views(ids.begin(), ids.end());
    return rows_of_every_owner(context, [&](GatewayQuery query) {
        query.query_param("select", select);
        return gateway_select_in_chunks_str(*context.tables, context.access_token,
                                            kNotificationsTable, "id", views, query);
    });
}

ApiResult<std::vector<nlohmann::json>> fetch_recent_notifications(const RequestContext& context,
                                                                  std::size_t count) {
    // The limit per set also bounds the result: a `count` of 8 gives at most 5 rows in a team
    // space, and 8 out of up to 10 in a personal one.
    return newest_rows(context, kRecentPerOwner, count, std::nullopt);
}

ApiResult<std::vector<nlohmann::json>> fetch_notification_page(
    const RequestContext& context, const std::optional<std::string>& after) {
    return newest_rows(context, kPageSize, kPageSize, after);
}

// Timestamps are compared as text, which matches time order only while they share one format and
// zone.
void newest_notification_first(std::vector<nlohmann::json>& rows) {
    const auto created = [](const nlohmann::json& row) -> const std::string* {
        const nlohmann::json& value = notifications_member_or_null(row, "created_at");
        return value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
    };
    std::stable_sort(rows.begin(), rows.end(), [&](const nlohmann::json& a, const nlohmann::json& b) {
        const std::string* left = created(a);
        const std::string* right = created(b);
        // Two rows without a text timestamp must compare as equal both ways, or the ordering would
        // be inconsistent for std::stable_sort.
        if (left == nullptr || right == nullptr) return left != nullptr && right == nullptr;
        return *left > *right;
    });
}

nlohmann::ordered_json notification_item_json(const nlohmann::json& row) {
    const nlohmann::json& read_at = notifications_member_or_null(row, "read_at");
    nlohmann::ordered_json item;
    item["id"] = notifications_member_or_null(row, "id");
    item["kind"] = notifications_member_or_null(row, "kind");
    item["title"] = notifications_member_or_null(row, "title");
    item["body"] = notifications_member_or_null(row, "body");
    item["link"] = notifications_member_or_null(row, "link");
    // A missing or null read_at means unread; the time itself is not passed on.
    item["read"] = !read_at.is_null();
    item["createdAt"] = notifications_member_or_null(row, "created_at");
    return item;
}

nlohmann::ordered_json notification_items_json(const nlohmann::json& rows) {
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    if (!rows.is_array()) return items;
    for (const nlohmann::json& row : rows) items.push_back(notification_item_json(row));
    return items;
}

std::optional<std::string> normalize_notification_cursor(std::string_view after) {
    // The text is read by position: 0 to 9 date, 10 separator, 11 to 18 time, then an optional
    // fraction and the zone. This length check makes the access to index 10 valid.
    if (after.size() < 19) return std::nullopt;
    for (const char c : after)
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    // Starting at 19 skips the hyphens of the date. A time without a zone is refused.
    const std::size_t zone = after.find_first_of("+-Z", 19);
    if (zone == std::string_view::npos) return std::nullopt;
    if (after[10] != 'T' && after[10] != ' ') return std::nullopt;
    // For a time ending in ".123+0800" the point is at 19 and the zone at 23, so the fraction has
    // 23 - 20 = 3 digits. The zone is at least 20 here, so the subtraction can't wrap; a bare
    // point gives 0 and is refused.
    if (zone > 19) {
        const std::size_t fraction = zone - 20;
        if (after[19] != '.' || fraction < 1 || fraction > 6) return std::nullopt;
    }
    const auto rebuilt = rebuilt_zone(after.substr(zone));
    if (!rebuilt) return std::nullopt;
    std::string cursor = fmt::format("{}T{}{}", after.substr(0, 10),
                                     after.substr(11, zone - 11), *rebuilt);
    if (!parse_rfc3339(cursor)) return std::nullopt;
    return cursor;
}

ApiReply list_notifications(const AppState& state, const ApiRequest& request) {
    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    std::optional<std::string> cursor;
    if (auto after = query_param(request, "after")) cursor = normalize_notification_cursor(*after);
    const RequestContext& ctx = *context;
    std::vector<ParallelJob<nlohmann::json>> reads;
    // Both jobs refer to locals of this function, so they must finish before it returns. Their
    // order matters too: results are read by position, the page first and the count second.
    reads.emplace_back([&ctx, &cursor]() -> ApiResult<nlohmann::json> {
        auto page = fetch_notification_page(ctx, cursor);
        if (!page) return refuse(std::move(page.error()));
        return nlohmann::json(std::move(*page));
    });
    reads.emplace_back([&ctx]() -> ApiResult<nlohmann::json> {
        auto count = refresh_unread_notification_count(ctx);
        if (!count) return refuse(std::move(count.error()));
        return nlohmann::json(*count);
    });
    auto results = run_parallel_reads(std::move(reads));
    if (!results) return std::move(results.error());
    nlohmann::ordered_json answer;
    answer["items"] = notification_items_json((*results)[0]);
    answer["unreadCount"] = std::move((*results)[1]);
    answer["serverTime"] = now_rfc3339_millis();
    return ApiReply::json_record(std::move(answer));
}

ApiReply mark_notifications_read(const AppState& state, const ApiRequest& request) {
    auto ids = marked_ids(request.body);
    if (!ids) return std::move(ids.error());
    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    const nlohmann::json body = {{"read_at", now_rfc3339_millis()}};
    // The patches are separate requests: if the second set fails, the first stays marked and the
    // caller still gets the error. A repeat then touches only rows that are still unread.
    for (GatewayQuery query : notification_owner_filters(*context)) {
        query.query_filter("read_at", "is", "null");
        // The ids narrow the owner filters without replacing them, so another profile's id matches
        // nothing. Without ids, every unread row of the set is patched.
        if (*ids) query.query_in_strings("id", **ids);
        auto written = gateway_write(*context->tables, context->access_token, "PATCH",
                                     kNotificationsTable, query, body);
        if (!written) return map_gateway_error(std::move(written.error()));
    }
    auto count = refresh_unread_notification_count(*context);
    if (!count) return std::move(count.error());
    return ApiReply::json(nlohmann::json{{"success", true}, {"unreadCount", *count}});
}

}  // namespace corvane
