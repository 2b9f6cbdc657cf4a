/*
 * Answers an inbox page request by running remote reads in waves, each wave fed by the ids the one
 * before it found: feed rows, then conversation members and work links, then read marks, then
 * mails known only through a work. The local database then adds previews, addresses, mailbox
 * entries and health. Rows become items, items are folded by work, and last the state reasons are
 * translated. A failed read ends the request with its error, except in the chain of work links,
 * whose failure leaves an empty work map and unfolded items. The jobs of the first wave share the
 * handler's locals by reference, and their results are found by position.
 */
#include "api/inbox/list.h"

#include <fmt/format.h>

#include <algorithm>

#include "api/emails/reason_text.h"
#include "api/inbox/counts.h"
#include "api/inbox/feed.h"
#include "api/inbox/items.h"
#include "api/inbox/query.h"
#include "api/inbox/read_blocks.h"
#include "api/labels/visibility.h"
#include "api/remote/parallel_reads.h"
#include "gateway/request_context.h"
#include "api/shell/shell.h"
#include "api/shell/shell_cache.h"
#include "api/team_assign/rules.h"
#include "api/works/work_records.h"
#include "base/json_fields.h"
#include "base/timing.h"

namespace corvane {

namespace {

// The work ids of a map, ascending, each once.
std::vector<std::string> sorted_distinct_texts(const WorkMap& map) {
    // The set's ascending order is part of the result: complete_work_links runs a binary search
    // over a list made here.
    std::set<std::string> ids;
    for (const auto& [mail, work] : map) ids.insert(work);
    return {ids.begin(), ids.end()};
}

// The people the inbox offers as owners (the team feedback dialog's rule owner, the batch
// reassign): the caller first, with their open count, then in a team space every other active
// member of the team, whom work can be handed to as well.
ApiResult<nlohmann::json> inbox_members(const RequestContext& context, const nlohmann::json& stats) {
    // The caller's open count is the "mine" figure of the stats, and 0 when that is missing or not
    // a number: "mine" 7 gives 7, null gives 0.
    nlohmann::json members = nlohmann::json::array(
        {{{"id", context.profile_id},
          {"name", context.display_name},
          {"assignable", true},
          {"openCount", json_member(stats, "mine").is_number() ? json_member(stats, "mine") : nlohmann::json(0)},
          {"overdueCount", 0}}});
    // A personal space stops here with one entry, so the team read and its possible failure
    // concern team spaces alone.
    if (context.is_personal) return members;
    auto team = active_team_member_options(context);
    if (!team) return refuse(std::move(team.error()));
    for (const nlohmann::json& person : *team) {
        // The caller already heads the list; without this skip their own team row would list them
        // twice.
        if (json_member(person, "id") == context.profile_id) continue;
        members.push_back({{"id", json_member(person, "id")},
                           {"name", json_member(person, "name")},
                           {"assignable", true},
                           {"openCount", 0},
                           {"overdueCount", 0}});
    }
    return members;
}

// The member rows of every conversation, in map order.
std::vector<nlohmann::json> member_rows_of(const MemberMap& members) {
    std::vector<nlohmann::json> rows;
    for (const auto& [conversation, list] : members) rows.insert(rows.end(), list.begin(), list.end());
    return rows;
}

// Links of the page, its members and its works merged, then the mails of works met only
// through the members; any failure in the chain fails it all.
ApiResult<WorkMap> complete_work_links(const RequestContext& context, ApiResult<WorkMap> page_links,
                                       ApiResult<WorkMap> member_links, ApiResult<WorkMap> work_mails,
                                       const std::vector<std::string>& work_ids_read) {
    // The three outcomes arrive unchecked, so a failure of an earlier wave surfaces here. The
    // handler passes the result to owning_works_or_empty, which turns the error into an empty map.
    if (!page_links) return page_links;
    if (!member_links) return member_links;
    if (!work_mails) return work_mails;
    WorkMap merged = std::move(*page_links);
    // On the same mail the later source wins: m1 → w1 from the page and m1 → w2 from the work
    // mails leaves m1 → w2.
    for (auto& [mail, work] : *member_links) merged.insert_or_assign(mail, std::move(work));
    for (auto& [mail, work] : *work_mails) merged.insert_or_assign(mail, std::move(work));
    std::vector<std::string> remaining;
    // work_ids_read must be ascending for the binary search. If w1 and w3 were read and the
    // members bring in w2, only w2 remains to be fetched.
    for (const std::string& work : sorted_distinct_texts(merged))
        if (!std::binary_search(work_ids_read.begin(), work_ids_read.end(), work))
            remaining.push_back(work);
    // One further round, asked by work id. With no new work the gateway is not called again.
    if (!remaining.empty()) {
        auto more = load_work_ids_for_emails(context, "work_id", remaining);
        if (!more) return more;
        for (auto& [mail, work] : *more) merged.insert_or_assign(mail, std::move(work));
    }
    return merged;
}

// One of the seven read tasks: timed as a sub-step of the next stage.
ParallelJob<nlohmann::json> timed_read_task(TimingSpan& span, std::string_view name,
                                            std::function<ApiResult<nlohmann::json>()> read) {
    // The job keeps a reference to the span and a view of the name, so the span must outlive the
    // job and the name must be text that stays in place, such as a string literal. The read itself
    // is moved into the job.
    return [&span, name, read = std::move(read)]() -> ApiResult<nlohmann::json> {
        throw_if_failing_for_tests(name);
        return timed_step(span, name, read);
    };
}

nlohmann::json rows_json(std::vector<nlohmann::json> rows) {
    nlohmann::json array = nlohmann::json::array();
    for (auto& row : rows) array.push_back(std::move(row));
    return array;
}

nlohmann::json inbox_tabs() {
    nlohmann::json tabs = nlohmann::json::array();
    for (auto [key, label] : {std::pair{"all", "全部"}, {"todo", "待办"}, {"triaging", "待判定"},
                              {"no_action", "无需处理"}, {"done", "已完成"}})
        tabs.push_back({{"key", key}, {"label", label}});
    return tabs;
}

nlohmann::json level_labels() {
    return {{"P0", {{"name", "立即"}, {"color", "rose"}}},
            {"P1", {{"name", "当天"}, {"color", "orange"}}},
            {"P2", {{"name", "3 天内"}, {"color", "sky"}}},
            {"P3", {{"name", "1 周内"}, {"color", "slate"}}}};
}

// The program's own handling reasons of the listed items and the mails under them in the page's
// language, as the detail gives them: the English page showed the Chinese reason of a mail until
// its detail came.
void translate_state_reasons(std::vector<nlohmann::json>& items, std::string_view lang) {
    // Changes the item in place. An item without the key is left alone, since indexing it
    // unguarded would add a null "stateReason".
    auto translate = [&](nlohmann::json& item) {
        if (item.is_object() && item.contains("stateReason"))
            item["stateReason"] = handling_reason_json(item["stateReason"], lang);
    };
    for (auto& item : items) {
        translate(item);
        // Goes one level down: the related mails are translated, but a "relatedEmails" list inside
        // one of them is not visited.
        if (!item.is_object() || !item.contains("relatedEmails") || !item["relatedEmails"].is_array()) continue;
        for (auto& related : item["relatedEmails"]) translate(related);
    }
}

}  // namespace

bool role_can_act(const RequestContext& context) {
    return context.role == "member" || context.role == "team_admin";
}

ApiError inbox_results_incomplete() { return api_error_with_status(500, "收件箱查询结果不全"); }

Result<std::vector<nlohmann::json>> mailbox_entries(Db& db, const RequestContext& context) {
    // The second parameter is 1 in a personal space and 0 in a team space, so the branch for rows
    // without a team can match only in the former. Mailboxes whose removal has started are left
    // out as well, and so is a row with a NULL status, because the comparison is then not true.
    auto stmt = db.prepare(
        "SELECT id, email FROM mailbox_connections WHERE status != 'pending' AND "
        "removal_started_at IS NULL AND (team_id = ?1 OR (team_id IS NULL AND ?2)) ORDER BY email");
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto bound = stmt->bind(1, std::string_view(context.team_id)); !bound)
        return fail(std::move(bound.error()));
    if (auto bound = stmt->bind(2, std::int64_t(context.is_personal ? 1 : 0)); !bound)
        return fail(std::move(bound.error()));
    std::vector<nlohmann::json> entries;
    for (;;) {
        auto step = stmt->step();
        if (!step) return fail(std::move(step.error()));
        // This is the only successful way out of the loop; an empty table gives an empty list, not
        // an error.
        if (*step == Stmt::Step::done) return entries;
        // A mailbox row without its id or address is a broken mirror, not an empty entry.
        auto id = stmt->column_optional_text(0);
        auto email = stmt->column_optional_text(1);
        if (!id || !email) return fail("mailbox_connections 里有没有 id 或地址的行");
        entries.push_back({{"id", std::move(*id)}, {"email", std::move(*email)}});
    }
}

std::vector<std::string> missing_work_mail_ids(const std::map<std::string, std::string>& work_mails,
                                               const std::set<std::string>& listed) {
    std::vector<std::string> missing;
    // The map's keys are unique, so a mail comes out at most once even when its work holds many
    // others.
    for (const auto& [mail, work] : work_mails)
        if (!listed.contains(mail)) missing.push_back(mail);
    return missing;
}

ApiReply list_inbox(const AppState& state, const ApiRequest& request,
                    const std::function<SysTime()>& now) {
    TimingSpan span("收件箱列表");
    auto built = gateway_request_context(state);
    if (!built) return std::move(built.error());
    const RequestContext& context = *built;
    record_stage_timing(span, "连接");

    InboxQuery query = parse_inbox_query(request);

    // Both reads have finished by the time their outcomes are checked; if both failed, the time
    // zone's error is the one returned.
    auto [zone, read_catalogue] = read_labels_and_time_zone(context);
    if (!zone) return std::move(zone.error());
    if (!read_catalogue) return std::move(read_catalogue.error());
    const std::vector<EmailLabel>& catalogue = *read_catalogue;
    // Must be set before the jobs start, because the stats job reads the zone from the query.
    query.time_zone = *zone;
    record_stage_timing(span, "时区和分类目录");

    const InboxScope scope = inbox_scope(context);
    // Built once and shared by the page read and both totals, so the three work from the same
    // filters.
    const std::vector<FilterVariant> variants =
        build_filter_variants(query, scope, catalogue, true, true);
    // The stats get this one instant. The clock is read again for the mailbox health and for
    // "serverNow", so those can be slightly later.
    const SysTime started_at = now();
    std::vector<ParallelJob<nlohmann::json>> tasks;
    // The order of the pushes fixes the indexes used below: 0 the rows, 1 the row total, 2 the
    // mail total, 3 the label counts, 4 the reason counts, 5 the stats, 6 the rules. A new job
    // goes at the end, or every index after it has to move.
    tasks.push_back(timed_read_task(span, "列表", [&]() -> ApiResult<nlohmann::json> {
        auto rows = select_feed_page(context, variants, query, kFeedRowColumns);
        if (!rows) return refuse(std::move(rows.error()));
        return rows_json(std::move(*rows));
    }));
    for (const auto& count_read : {std::pair{"总数", CountMode::rows}, {"邮件总数", CountMode::mails}}) {
        // A named copy: clang 14, which builds the fuzz targets, cannot capture a structured binding.
        const CountMode mode = count_read.second;
        // The mode is captured by value because the loop's variables are gone by the time the jobs
        // run. The name may be passed as a view since it points at a string literal.
        tasks.push_back(timed_read_task(span, count_read.first, [&, mode]() -> ApiResult<nlohmann::json> {
            auto count = count_inbox_rows(context, query, catalogue, variants, mode);
            if (!count) return refuse(std::move(count.error()));
            return *count;
        }));
    }
    tasks.push_back(timed_read_task(span, "分类计数", [&]() -> ApiResult<nlohmann::json> {
        auto facets = inbox_label_facets(context, query, catalogue);
        if (!facets) return refuse(std::move(facets.error()));
        nlohmann::json entries = nlohmann::json::array();
        for (const FacetEntry& entry : *facets) entries.push_back(facet_entry_json(entry.key, entry.count));
        return entries;
    }));
    tasks.push_back(timed_read_task(span, "原因计数", [&] {
        return inbox_reason_counts(context, query, catalogue);
    }));
    tasks.push_back(timed_read_task(span, "统计", [&] {
        return inbox_stats(context, catalogue, query.time_zone, started_at);
    }));
    // The rules have no error branch here: the callee hands back a plain list.
    tasks.push_back(timed_read_task(span, "规则", [&]() -> ApiResult<nlohmann::json> {
        return rows_json(team_assign_rules_or_empty(context));
    }));
    // The jobs refer to the context, query, catalogue, variants and start time of this function,
    // so these must stay alive and unchanged until the call returns.
    auto results = run_parallel_reads(std::move(tasks));
    if (!results) return std::move(results.error());
    // The indexes 0 to 6 are used without further checks, so the count is tested first. Adding or
    // removing a job means changing this number too.
    if (results->size() != 7) return inbox_results_incomplete();
    record_stage_timing(span, fmt::format("并发 {} 个筛选", variants.size()));
    std::vector<nlohmann::json>& read = *results;

    std::vector<nlohmann::json> page;
    if (read[0].is_array()) page.assign(read[0].begin(), read[0].end());
    const std::vector<std::string> page_ids = email_ids_of_rows(page);

    // Only the members are checked straight away. An error in the page links stays in its variable
    // until complete_work_links takes it.
    auto [read_members, page_links] =
        read_conversations_and_work_links(context, page_ids, page, catalogue);
    if (!read_members) return std::move(read_members.error());
    const MemberMap& members = *read_members;
    record_stage_timing(span, fmt::format("会话子邮件 {} 组和所属工作", members.size()));

    const std::vector<nlohmann::json> member_rows = member_rows_of(members);
    const std::vector<std::string> member_ids = email_ids_of_rows(member_rows);
    // Failed page links give no work ids to ask for, and the request still goes on to read the
    // marks, which it cannot do without.
    const std::vector<std::string> work_ids =
        page_links ? sorted_distinct_texts(*page_links) : std::vector<std::string>{};
    // Read marks are needed for the page's mails and for the hidden members rolled into them, so
    // both id lists go into one read.
    std::vector<std::string> marked_ids = page_ids;
    marked_ids.insert(marked_ids.end(), member_ids.begin(), member_ids.end());
    auto [member_links, work_mails, states] =
        read_states_and_work_mails(context, member_ids, work_ids, marked_ids);
    if (!states) return std::move(states.error());
    ReadMarks read_marks = std::move(*states);
    // The three link outcomes are moved from here and must not be read afterwards. work_ids is the
    // sorted list the callee's search depends on.
    const WorkMap works = owning_works_or_empty(complete_work_links(
        context, std::move(page_links), std::move(member_links), std::move(work_mails), work_ids));
    record_stage_timing(span, fmt::format("关联工作 {} 封和已读状态", works.size()));

    // With page mails a and b, member c, and a work holding a, c and d, only d is missing and has
    // to be fetched.
    std::set<std::string> listed(page_ids.begin(), page_ids.end());
    listed.insert(member_ids.begin(), member_ids.end());
    const std::vector<std::string> missing = missing_work_mail_ids(works, listed);
    std::vector<nlohmann::json> extra_rows;
    if (!missing.empty()) {
        auto [rows, extra_states] = read_missing_work_mails(context, missing);
        if (!rows) return std::move(rows.error());
        if (!extra_states) return std::move(extra_states.error());
        // The read above is given ids but no catalogue, so label visibility for this caller is
        // applied here, before any of these rows can become an item.
        extra_rows = retain_rows_with_visible_labels(std::move(*rows), catalogue, context.profile_id);
        for (auto& [mail, is_read] : *extra_states) read_marks.insert_or_assign(mail, is_read);
    }
    record_stage_timing(span, fmt::format("补工作里的 {} 封", extra_rows.size()));

    auto db = open_database(*state.db_path);
    if (!db) return internal_error_reply(db.error());
    // The order matters later: when a mail occurs in more than one of the three groups, its first
    // row is used, so the page's row comes before a member's or an extra one.
    std::vector<nlohmann::json> local_rows = page;
    local_rows.insert(local_rows.end(), member_rows.begin(), member_rows.end());
    local_rows.insert(local_rows.end(), extra_rows.begin(), extra_rows.end());
    auto additions = load_inbox_local_additions(*db, std::move(read_marks), local_rows);
    if (!additions) return std::move(additions.error());
    record_stage_timing(span, fmt::format("本机预览 {} 封", local_rows.size()));

    std::vector<nlohmann::json> items = list_entries_json(page, members, *additions);
    if (!works.empty()) {
        // Collects the items of each work from all rows at hand, page rows included. Rows without
        // a text id and mails that belong to no work are passed over.
        std::map<std::string, std::vector<nlohmann::json>> extras;
        std::map<std::string, std::set<std::string>> extra_ids;
        for (const auto& row : local_rows) {
            const auto& id = json_member(row, "email_id");
            if (!id.is_string()) continue;
            auto work = works.find(id.get<std::string>());
            if (work == works.end()) continue;
            // The insert reports false for an id already seen in this work, so a mail that is both
            // on the page and among the members is added once.
            if (!extra_ids[work->second].insert(id.get<std::string>()).second) continue;
            extras[work->second].push_back(inbox_item_json(row, *additions));
        }
        items = attach_related_emails(std::move(items), works, extras);
    }
    // Has to follow the folding, so that the mails put under a head are translated along with the
    // head.
    translate_state_reasons(items, request.lang);
    record_stage_timing(span, "拼列表");

    nlohmann::json focus = nullptr;
    // Without the parameter "focus" stays null. With it, a failed lookup fails the whole request.
    if (auto it = request.query.find("focus"); it != request.query.end()) {
        auto found = locate_focus_mail(context, it->second, catalogue);
        if (!found) return std::move(found.error());
        focus = std::move(*found);
    }
    record_stage_timing(span, "定位");

    auto mailboxes = mailbox_entries(*db, context);
    if (!mailboxes) return api_internal_error(mailboxes.error());
    auto health = mailbox_health(*db, context, now(), request.lang);
    if (!health) return api_internal_error(health.error());
    auto account = cached_or_fetched_account(state);
    if (!account) return std::move(account.error());
    // The addresses are looked up for the account's spaces, not just for the space this request
    // runs in.
    auto account_emails =
        list_local_mailbox_emails(*db, account_space_ids(*account, effective_active_space(*account)));
    if (!account_emails) return api_internal_error(account_emails.error());

    // Read before the owners are built, because the caller's open count comes out of it.
    const nlohmann::json& stats = read[5];
    auto owners = inbox_members(context, stats);
    if (!owners) return std::move(owners.error());
    const nlohmann::json& reasons = read[4];
    // "enabled", "unassignedOpen" and "teamType" are fixed values here, not results of a read.
    // "labels" holds what this profile may see, while the reads above were given the full
    // catalogue.
    nlohmann::json meta = {
        {"tabs", inbox_tabs()},
        {"accountEmails", std::move(*account_emails)},
        {"enabled", false},
        {"flows", read[6]},
        {"mailboxes", rows_json(std::move(*mailboxes))},
        {"labels", filter_labels_visible_to_profile(catalogue, context.profile_id)},
        {"untaggedLabel", {{"key", kUntaggedLabel}, {"name", "未分类"}}},
        {"members", std::move(*owners)},
        {"unassignedOpen", {{"open", 0}, {"overdue", 0}}},
        {"currentProfileId", context.profile_id},
        {"canAct", role_can_act(context)},
        {"canManageTeam", context.role == "team_admin"},
        {"teamType", "general"},
        {"levelLabels", level_labels()},
    };
    const bool all_scope = !query.q.empty() || query.failed_only || !query.ids.empty();
    // "nextOffset" counts feed rows, not the items left after folding: offset 50 with 20 rows
    // gives 70 even if folding leaves 17 items. Counting items would make the next page repeat
    // rows. The sum saturates instead of wrapping around.
    nlohmann::json answer = {
        {"items", rows_json(std::move(items))},
        {"total", read[1]},
        {"emailTotal", read[2]},
        {"nextOffset", saturating_add(query.offset, page.size())},
        {"offset", query.offset},
        {"limit", query.limit},
        {"sort", query.sort_by_deadline ? "deadline" : "received"},
        {"searchScope", all_scope ? "all" : "tab"},
        {"labelCounts", read[3]},
        {"labelCountsCapped", false},
        {"reasonCounts", json_member(reasons, "reasonCounts")},
        {"suggestedTotal", json_member(reasons, "suggestedTotal")},
        {"tab", query.tab},
        {"filter", query.failed_only ? nlohmann::json("failed") : nlohmann::json(nullptr)},
        {"stats", stats},
        {"focus", std::move(focus)},
        {"syncHealth", std::move(*health)},
        {"meta", std::move(meta)},
        {"serverNow", format_rfc3339_millis(now())},
    };
    return ApiReply::json(answer);
}

}  // namespace corvane
