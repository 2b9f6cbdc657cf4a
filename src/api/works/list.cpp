/*
 * Answers the works list and the separate mail summaries request. A list request is parsed into a
 * query, which decides between one full read of the open works sorted in memory and a paged read
 * that may span two differently ordered segments. The rows then become items, which are filled in
 * with owner names, app names, scene wording and, unless deferred, mail summaries. Both requests
 * share the summary loader, but a failure there only costs the list its summaries, while it fails
 * the summaries request.
 */
#include "api/works/list.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "api/inbox/query.h"
#include "gateway/request_context.h"
#include "api/works/work_records.h"
#include "base/json_fields.h"
#include "base/logging.h"
#include "base/timing.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"
#include "base/uuid.h"

namespace corvane {

namespace {

constexpr std::uint64_t kMaxOffset = 10'000;
constexpr std::uint64_t kMaxLimit = 50;
constexpr std::size_t kListMaxSearchChars = 50;
constexpr std::size_t kListMaxSummaryChars = 300;
constexpr std::size_t kMaxSummaryIds = 200;
constexpr std::int64_t kFocusWindowMs = 259'200'000;  // 72 hours

ApiError list_bad_request(const char* text) { return api_error_with_status(400, text); }

// Decimal digits with an optional leading "+"; none for anything else or a value past 2^64.
std::optional<std::uint64_t> unsigned_param(std::string_view text) {
    // Only one sign is dropped, so "+5" gives 5, while "++5" and a lone "+" give none.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = std::uint64_t(c - '0');
        // Tests before multiplying, since unsigned overflow would wrap silently. With
        // 1844674407370955161 read so far, a next digit 5 reaches exactly UINT64_MAX and passes; a
        // 6 is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// An app id of the catalogue: 1 to 64 of a-z, 0-9 and "-", not starting with "-".
bool is_app_id(std::string_view text) {
    if (text.empty() || text.size() > 64 || text.front() == '-') return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

// A colon is not allowed in a catalogue id, so the "us:" form can't be mistaken for one.
bool is_app_param(std::string_view app) {
    if (app.starts_with("us:")) return is_uuid(app.substr(3));
    return is_app_id(app);
}

// The search text as the works' `search_text` column holds it: lower case, without the
// characters a like pattern would read as its own.
std::string list_search_text(std::string_view q) {
    // The wildcards go before the trim and the cut, so spaces they were hiding are trimmed and
    // they don't use up the 50 characters: "% Ab_c " becomes "abc". Text made only of wildcards
    // ends up empty, which means no search at all.
    std::string lowered = unicode_lower(q);
    std::erase_if(lowered, [](char c) { return c == '%' || c == '\\' || c == '_'; });
    return first_chars(trim_unicode_space(lowered), kListMaxSearchChars);
}

// One ordered read of the paged plan: an optional `due_at` condition and its order.
struct DueSegment {
    const char* op = nullptr;
    std::string value;
    const char* order;
};

// Segments are read in the returned order and must not overlap, or a work would appear twice
// across pages. The due choice has no effect on closed works, which always form one segment
// without a `due_at` condition.
std::vector<DueSegment> segment_plan(const WorkListQuery& query, std::int64_t now_ms) {
    if (query.status != "todo") return {{nullptr, "", "closed_at.desc"}};
    const std::string boundary =
        format_rfc3339_millis(SysTime(std::chrono::milliseconds(now_ms + kFocusWindowMs)));
    // There is no lower bound, so overdue works count as focus too. A work due exactly at the
    // boundary belongs here, as "later" uses a strict "gt".
    if (query.due == "focus") return {{"lte", boundary, "due_at.asc"}};
    if (query.due == "later") return {{"gt", boundary, "due_at.asc"}};
    if (query.due == "none") return {{"is", "null", "updated_at.desc"}};
    // A null `due_at` satisfies no comparison, so the "gte" bound keeps undated works out of the
    // first segment and leaves them to the second.
    return {{"gte", "1970-01-01T00:00:00.000Z", "due_at.asc"}, {"is", "null", "updated_at.desc"}};
}

// Holds the conditions shared by all segments, with no select, order or limit, so that it serves
// for counting as well as reading.
GatewayQuery paged_base_query(const RequestContext& context, const WorkListQuery& query) {
    GatewayQuery base = scope_filter(context);
    base.query_filter("status", "eq", query.status);
    apply_owner_filter(base, context, query.owner);
    // The "%" signs added here are the pattern's only wildcards, because the search text has had
    // its own removed; the match is therefore a plain "contains".
    if (!query.search.empty()) base.query_filter("search_text", "like", "%" + query.search + "%");
    if (query.app == "generic") {
        base.query_filter("app_id", "is", "null");
    } else if (query.app != "all") {
        base.query_filter("app_id", "eq", query.app);
    }
    return base;
}

struct ListedRows {
    std::vector<nlohmann::json> rows;
    bool has_more = false;
};

// Treats the segments as one continuous list: `skip` is what remains of the offset, and each
// segment supplies rows until the page is full.
ApiResult<ListedRows> read_paged(const RequestContext& context, const WorkListQuery& query,
                                 std::int64_t now_ms) {
    const GatewayQuery base = paged_base_query(context, query);
    const std::vector<DueSegment> plan = segment_plan(query, now_ms);
    // One row beyond the page shows whether more follow: with a limit of 50, 51 rows are asked
    // for, and if the 51st arrives it is cut off again and `has_more` is set.
    const std::uint64_t want = query.limit + 1;
    std::uint64_t skip = query.offset;
    ListedRows listed;
    for (std::size_t i = 0; i < plan.size() && listed.rows.size() < want; ++i) {
        GatewayQuery segment = base;
        if (plan[i].op != nullptr) segment.query_filter("due_at", plan[i].op, plan[i].value);
        // Only a page that starts past the first row of a segment followed by another needs to
        // know where that segment ends.
        if (i + 1 < plan.size() && skip > 0) {
            auto count = gateway_select_with_total(*context.tables, context.access_token, "works",
                                                   segment);
            if (!count) return refuse(map_gateway_error(std::move(count.error())));
            // The whole segment lies before the page. With 60 dated works, offset 70 passes over
            // them and reads the undated ones from 10. Offset 40 stays here instead, reads the
            // last 20 dated works, and takes up to 31 undated ones from 0.
            if (skip >= *count) {
                skip -= *count;
                continue;
            }
        }
        segment.query_param("select", kWorkColumns)
            .query_order(plan[i].order)
            .query_param_number("limit", want - listed.rows.size())
            .query_param_number("offset", skip);
        auto rows = select_or_reply(context, "works", segment);
        if (!rows) return refuse(std::move(rows.error()));
        for (auto& row : *rows) listed.rows.push_back(std::move(row));
        // The offset has been used up in this segment, so the next one is read from its first row.
        skip = 0;
    }
    listed.has_more = listed.rows.size() > query.limit;
    if (listed.has_more) listed.rows.resize(query.limit);
    return listed;
}

// One read is enough here because the sort below puts dated and undated works in order together,
// which the gateway order of a paged read needs two segments for.
ApiResult<ListedRows> read_full_todo(const RequestContext& context) {
    GatewayQuery query = scope_filter(context);
    query.query_param("select", kWorkColumns)
        .query_filter("status", "eq", "todo")
        .query_order("id.asc")
        .query_param_number("limit", 1000);
    auto rows = select_or_reply(context, "works", query);
    if (!rows) return refuse(std::move(rows.error()));
    std::stable_sort(rows->begin(), rows->end(), compare_works_by_due);
    return ListedRows{std::move(*rows), false};
}

// Items without a text id are left out, so positions in the result need not match positions in
// `items`.
std::vector<std::string> text_ids(const std::vector<nlohmann::json>& items) {
    std::vector<std::string> ids;
    for (const auto& item : items)
        if (auto id = json_text(json_member(item, "id"))) ids.push_back(std::move(*id));
    return ids;
}

}  // namespace

ApiResult<OwnerFilter> parse_owner_filter(const ApiRequest& request) {
    auto owner = query_param(request, "owner");
    if (!owner || *owner == "all") return OwnerFilter{};
    if (*owner == "me") return OwnerFilter{OwnerFilter::Kind::me, ""};
    if (*owner == "unassigned") return OwnerFilter{OwnerFilter::Kind::unassigned, ""};
    if (is_uuid(*owner)) return OwnerFilter{OwnerFilter::Kind::member, *owner};
    return refuse(list_bad_request("负责人只能是 me、unassigned 或成员编号"));
}

// Changes `query` in place and returns the same object for chaining. The personal space leaves
// before the switch, so even "unassigned" narrows nothing there.
GatewayQuery& apply_owner_filter(GatewayQuery& query, const RequestContext& context,
                                 const OwnerFilter& owner) {
    if (context.is_personal) return query;
    switch (owner.kind) {
        case OwnerFilter::Kind::none: break;
        case OwnerFilter::Kind::me: query.query_filter("owner_profile_id", "eq", context.profile_id); break;
        case OwnerFilter::Kind::unassigned: query.query_filter("owner_profile_id", "is", "null"); break;
        case OwnerFilter::Kind::member: query.query_filter("owner_profile_id", "eq", owner.member_id); break;
    }
    return query;
}

ApiResult<WorkListQuery> parse_work_list_query(const ApiRequest& request) {
    WorkListQuery query;
    if (auto status = query_param(request, "status")) {
        if (*status != "todo" && *status != "done" && *status != "dismissed")
            return refuse(list_bad_request("状态只能是 todo、done、dismissed"));
        query.status = *status;
    }
    if (auto due = query_param(request, "due")) {
        if (*due != "all" && *due != "focus" && *due != "later" && *due != "none")
            return refuse(list_bad_request("截止只能是 all、focus、later、none"));
        query.due = *due;
    }
    if (auto app = query_param(request, "app")) {
        if (*app != "all" && *app != "generic" && !is_app_param(*app))
            return refuse(list_bad_request("来源不对"));
        query.app = *app;
    }
    auto owner = parse_owner_filter(request);
    if (!owner) return refuse(std::move(owner.error()));
    query.owner = *owner;
    if (auto q = query_param(request, "q")) query.search = list_search_text(*q);
    // A number too large is capped, but text that is no number starts over at 0: "20000" gives
    // 10000, "abc" or a value past 64 bits gives 0.
    if (auto offset = query_param(request, "offset"))
        query.offset = std::min(unsigned_param(*offset).value_or(0), kMaxOffset);
    const auto limit = query_param(request, "limit");
    if (limit) {
        // Here unreadable text falls back to the largest page, and so does 0, which keeps the
        // limit at 1 or more: "0" and "abc" both give 50, "7" gives 7.
        const std::uint64_t asked = unsigned_param(*limit).value_or(kMaxLimit);
        query.limit = asked == 0 ? kMaxLimit : std::min(asked, kMaxLimit);
    }
    query.paged = !(query.status == "todo" && !limit && query.due == "all" &&
                    query.search.empty() && query.app == "all" &&
                    query.owner.kind == OwnerFilter::Kind::none);
    query.defer_summaries = query_param(request, "summaries") == "later";
    return query;
}

// Must stay a strict weak ordering, as `std::stable_sort` requires: two rows that tie on
// everything have to compare false both ways.
bool compare_works_by_due(const nlohmann::json& a, const nlohmann::json& b) {
    const auto due_a = json_time_millis(json_member(a, "due_at"));
    const auto due_b = json_time_millis(json_member(b, "due_at"));
    // Reached with a result only when exactly one of the two has a due time; that one goes first.
    if (due_a.has_value() != due_b.has_value()) return due_a.has_value();
    if (due_a) {
        if (*due_a != *due_b) return *due_a < *due_b;
    } else {
        // A missing or unreadable change time counts as 0, so such a work sorts behind undated
        // works changed after 1970.
        const auto changed_a = json_time_millis(json_member(a, "updated_at")).value_or(0);
        const auto changed_b = json_time_millis(json_member(b, "updated_at")).value_or(0);
        if (changed_a != changed_b) return changed_a > changed_b;
    }
    const auto id_a = json_text(json_member(a, "id"));
    const auto id_b = json_text(json_member(b, "id"));
    // Two rows that both lack an id give false here, so they count as equal and keep the order
    // they were read in.
    if (!id_a || !id_b) return !id_a && id_b;
    return *id_a < *id_b;
}

// Joins links to mails in memory in two steps: collect the mail ids of all links, fetch those
// mails once, then walk the links again to pick a winner for each work. Works without a usable
// summary have no entry in the map.
ApiResult<std::map<std::string, std::string>> load_work_mail_summaries(
    const RequestContext& context, std::span<const std::string> work_ids) {
    std::map<std::string, std::string> summaries;
    GatewayQuery link_query = scope_filter(context);
    link_query.query_param("select", "work_id,email_id").query_param_number("limit", 1000);
    auto links = gateway_get_by_ids(context, "work_emails", "work_id", work_ids, link_query);
    if (!links) return refuse(std::move(links.error()));
    std::vector<std::string> mail_ids;
    for (const auto& link : *links)
        if (auto mail = json_text(json_member(link, "email_id"))) mail_ids.push_back(std::move(*mail));
    GatewayQuery mail_query = scope_filter(context);
    mail_query.query_param("select", "id,ai_summary,received_at")
        .query_filter("deleted_at", "is", "null")
        .query_param_number("limit", 1000);
    auto mails = gateway_get_by_ids(context, "email_messages", "id", mail_ids, mail_query);
    if (!mails) return refuse(std::move(mails.error()));
    // Holds pointers into `*mails`, so that vector must neither change nor go away while the links
    // are walked. A mail linked to several works is stored once and found for each of them.
    std::map<std::string, const nlohmann::json*> by_id;
    for (const auto& mail : *mails)
        if (const auto& id = json_member(mail, "id"); id.is_string())
            by_id[id.get<std::string>()] = &mail;

    // Receive time of the mail whose summary currently stands in `summaries`; the two maps are
    // always written together.
    std::map<std::string, std::int64_t> received_of;
    for (const auto& link : *links) {
        const auto work = json_text(json_member(link, "work_id"));
        const auto mail_id = json_text(json_member(link, "email_id"));
        if (!work || !mail_id) continue;
        auto found = by_id.find(*mail_id);
        // The link's mail was not returned, for instance because it is deleted, so an older mail
        // of the work may supply the summary.
        if (found == by_id.end()) continue;
        const auto& summary = json_member(*found->second, "ai_summary");
        // Mails without summary text are passed over before the times are compared, so a newer
        // mail that has none doesn't hide an older one that does.
        if (!summary.is_string()) continue;
        const std::string_view text = trim_unicode_space(summary.get_ref<const std::string&>());
        if (text.empty()) continue;
        const std::int64_t received =
            json_time_millis(json_member(*found->second, "received_at")).value_or(0);
        auto known = received_of.find(*work);
        // Links arriving with times 100, 300 and 200 store the first, replace it with the second
        // and skip the third. The strict "<" lets an equal time replace the stored one.
        if (known != received_of.end() && received < known->second) continue;
        received_of[*work] = received;
        summaries[*work] = first_chars(text, kListMaxSummaryChars);
    }
    return summaries;
}

ApiReply list_works(const AppState& state, const ApiRequest& request,
                    const std::function<SysTime()>& now) {
    auto parsed = parse_work_list_query(request);
    if (!parsed) return std::move(parsed.error());
    // Refers into `parsed`, which must therefore outlive every use of `query`.
    const WorkListQuery& query = *parsed;
    TimingSpan span("工作列表");
    auto built = gateway_request_context(state);
    if (!built) return std::move(built.error());
    const RequestContext& context = *built;
    record_stage_timing(span, "连接");
    // Read once, so the 72-hour boundary and everything computed for the items rest on the same
    // moment.
    const std::int64_t now_ms = unix_millis(now());

    auto listed = query.paged ? read_paged(context, query, now_ms) : read_full_todo(context);
    if (!listed) return std::move(listed.error());
    const std::vector<nlohmann::json>& rows = listed->rows;
    record_stage_timing(span, fmt::format("读 {} 项（status={} due={}）", rows.size(),
                                          query.status, query.due));

    std::vector<nlohmann::json> items;
    items.reserve(rows.size());
    // One item per row in the same order; the scene step below receives both lists.
    for (const auto& row : rows) items.push_back(work_row_to_item(row, now_ms));
    fill_owner_names(context, items);
    fill_app_names(context, items);
    record_stage_timing(span, "插件名");
    // Takes the raw rows as well as the items, so `rows`, a reference into `listed`, has to stay
    // intact until here.
    present_scene_works(state, context, rows, items, request.lang, now_ms);
    record_stage_timing(span, "插件显示文字");

    if (!query.defer_summaries && !items.empty()) {
        auto summaries = load_work_mail_summaries(context, text_ids(items));
        // Summaries are an extra on the page: a failed read is logged and the works are still
        // returned, without the summaries read here.
        if (!summaries) {
            log_line(fmt::format("[WORKS] 读邮件摘要失败：{}", summaries.error().message));
        } else {
            for (auto& item : items) {
                const auto id = json_text(json_member(item, "id"));
                if (!id) continue;
                // Works with no entry keep whatever `work_row_to_item` and the steps after it put
                // in the item.
                if (auto it = summaries->find(*id); it != summaries->end()) item["summary"] = it->second;
            }
        }
        record_stage_timing(span, "邮件摘要");
    }

    nlohmann::json body = nlohmann::json::object();
    body["status"] = query.status;
    body["items"] = std::move(items);
    body["hasMore"] = listed->has_more;
    return ApiReply::json(body);
}

ApiReply get_work_summaries(const AppState& state, const ApiRequest& request) {
    // Only ids can name a work, so other pieces never reach a gateway filter.
    const auto text = query_param(request, "ids");
    const std::vector<std::string> ids =
        text ? parse_uuid_list(*text, ',', kMaxSummaryIds) : std::vector<std::string>{};
    // An absent `ids` and one without a single UUID are treated alike: an empty 200, not a 400.
    if (ids.empty()) return ApiReply::json({{"summaries", nlohmann::json::object()}});
    auto built = gateway_request_context(state);
    if (!built) return std::move(built.error());
    auto summaries = load_work_mail_summaries(*built, ids);
    // The summaries are the whole answer here, so a failed read becomes the reply.
    if (!summaries) return std::move(summaries.error());
    return ApiReply::json({{"summaries", *summaries}});
}

}  // namespace corvane
