/*
 * Checks how a tidy request's steps and scope are read, stored and turned into back-end filters,
 * and which mailboxes a scope selects. Body and query inputs run through the same two parsers:
 * read_query first turns the query into a JSON object and hands it to read_body, which stops at
 * the first refusal. A fixed clock makes the time limits exact. The filter tests compare complete
 * parameter lists, order included, for an empty scope and for one with its options set. The
 * mailbox tests fill an in-memory registry and need no server.
 */
#include "api/tidy/scope.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gateway/request_context.h"
#include "mail/sync_services.h"

namespace corvane {
namespace {

using json = nlohmann::json;
using Pairs = std::vector<std::pair<std::string, std::string>>;
using Query = std::map<std::string, std::string>;

// The time limits are counted back from this instant, so the expected values do not depend on the
// day the tests run.
const SysTime kScopeNow = *parse_rfc3339("2026-12-19T05:00:00.000Z");
const TidyClock kClock = [] { return kScopeNow; };
const std::string kIdA = "0b5c3a52-7a4e-4c1e-9d1f-3e2a1b0c9d8e";
const std::string kIdB = "6f1d2e3c-4b5a-4968-8776-5a4b3c2d1e0f";
// The same id as kIdA in capitals, to show that ids are neither folded to one case nor merged
// across cases.
const std::string kUpper = "0B5C3A52-7A4E-4C1E-9D1F-3E2A1B0C9D8E";

// The refusals all have status 400, so the tests tell them apart by these texts.
constexpr const char* kNoStep = "请至少勾选一项整理内容";
constexpr const char* kBadMailbox = "邮箱编号不对";
constexpr const char* kBadDays = "时间范围只能选最近 30 天、最近 90 天或全部";

// What one input gives: the steps, then the scope, the first refusal ending the read.
struct ScopeRead {
    // Stays filled when the scope is refused afterwards, since the steps are read first.
    std::optional<std::vector<std::string>> steps;
    std::optional<TidyScope> scope;
    std::string refusal;  // empty when both were read
};

// Reads in the order the tests rely on: steps, then scope. A body without "steps" passes null to
// the parser, which refuses it like an empty list.
ScopeRead read_body(const json& body) {
    ScopeRead read;
    auto steps = parse_tidy_steps(body.contains("steps") ? body["steps"] : json());
    if (!steps) {
        EXPECT_EQ(steps.error().status, 400);
        read.refusal = steps.error().message;
        return read;
    }
    read.steps = *steps;
    auto scope = parse_tidy_scope(body, kClock);
    if (!scope) {
        EXPECT_EQ(scope.error().status, 400);
        // A scope refusal carries a message but no machine-readable code.
        EXPECT_FALSE(scope.error().code);
        read.refusal = scope.error().message;
        return read;
    }
    read.scope = *scope;
    return read;
}

// Goes through the body's readers, so a rule checked for one form is checked for the other as
// well.
ScopeRead read_query(const Query& query) { return read_body(tidy_query_object(query)); }

// Counts days as 86,400 seconds each and not as calendar days, in the millisecond form that the
// scope keeps.
std::optional<std::string> scope_days_ago(int days) {
    return format_rfc3339_millis(kScopeNow - std::chrono::seconds(days * 86'400));
}

TEST(TidyReaders, StepsInBodyAndQuery) {
    using Steps = std::vector<std::string>;
    struct Case {
        json body;
        Query query;
        std::optional<Steps> steps;  // none: refused
    };
    // Each row pairs a body with a query that must give the same result. Steps come out once each
    // and in running order: "group,relabel" becomes relabel, group. Elements that are not strings
    // and blank parts between commas are skipped, a nested array is not opened, and names must
    // match in case. If no step is left, the request is refused.
    const Case cases[] = {
        {{{"steps", {"group", "group"}}}, {{"steps", "group,group"}}, Steps{"group"}},
        {{{"steps", {"group", "relabel"}}}, {{"steps", " group , relabel "}}, Steps{"relabel", "group"}},
        {{{"steps", {"analyze", "relabel", "group"}}}, {{"steps", "analyze,,relabel,group,"}},
         Steps{"relabel", "analyze", "group"}},
        {{{"steps", {"GROUP"}}}, {{"steps", "GROUP,Relabel"}}, std::nullopt},
        {{{"steps", {1, true, nullptr, json::object(), "analyze"}}}, {{"steps", "analyze"}},
         Steps{"analyze"}},
        {{{"steps", {1, json::array({"group"})}}}, {{"steps", ","}}, std::nullopt},
        {{{"steps", "group"}}, {{"steps", "  "}}, std::nullopt},
        {{{"steps", {"sort"}}}, {{"steps", "sort"}}, std::nullopt},
        {json::object(), {}, std::nullopt},
        {{{"steps", json::array()}}, {{"step", "group"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.dump());
        // Both forms are held to the same expectation, so a difference between body and query
        // fails the row.
        for (const ScopeRead& read : {read_body(c.body), read_query(c.query)}) {
            if (c.steps) {
                EXPECT_EQ(read.steps, c.steps);
            } else {
                EXPECT_EQ(read.refusal, kNoStep);
            }
        }
    }
}

TEST(TidyReaders, MailboxIdsInBodyAndQuery) {
    using Ids = std::vector<std::string>;
    struct Case {
        const char* name;
        json ids;           // the body's "mailboxIds"
        std::string query;  // the query's "mailboxIds"
        std::optional<Ids> kept;  // none: refused with the mailbox message
    };
    // One character short of the 36 an id has.
    const std::string short_id = kIdA.substr(0, 35);
    std::string moved_hyphen = kIdA;
    // Swaps the first hyphen with the digit after it: "0b5c3a52-7a4e" becomes "0b5c3a527-a4e". The
    // length is still 36, so a check of the length alone would let it pass.
    std::swap(moved_hyphen[8], moved_hyphen[9]);
    // One malformed id refuses the whole list, even beside a good one, whereas an element that is
    // not a string is skipped. Blanks around an id are trimmed, the full-width space included, and
    // a repeated id keeps its first place. A missing or unusable list gives an empty one, which
    // puts no mailbox condition in the filters.
    const Case cases[] = {
        {"blanks around", {"  " + kIdA + "\t", "\u3000" + kIdB}, " " + kIdA + " , " + kIdB,
         Ids{kIdA, kIdB}},
        {"twice", {kIdA, kIdB, kIdA}, kIdA + "," + kIdB + "," + kIdA, Ids{kIdA, kIdB}},
        {"35 characters", {kIdA, short_id}, kIdA + "," + short_id, std::nullopt},
        {"hyphen moved", {moved_hyphen}, moved_hyphen, std::nullopt},
        {"a number element", {7, kIdA}, kIdA, Ids{kIdA}},
        {"upper case", {kUpper, kIdA}, kUpper + "," + kIdA, Ids{kUpper, kIdA}},
        {"missing", nullptr, "", Ids{}},
        {"not an array", kIdA, ",,", Ids{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json body = {{"steps", {"group"}}};
        // A null in the table means the key is left out of the body, and an empty query text means
        // the same for the query.
        if (!c.ids.is_null()) body["mailboxIds"] = c.ids;
        Query query = {{"steps", "group"}};
        if (!c.query.empty()) query["mailboxIds"] = c.query;
        for (const ScopeRead& read : {read_body(body), read_query(query)}) {
            if (c.kept) {
                ASSERT_TRUE(read.scope) << read.refusal;
                EXPECT_EQ(read.scope->mailbox_ids, *c.kept);
            } else {
                EXPECT_EQ(read.refusal, kBadMailbox);
            }
        }
    }
}

TEST(TidyReaders, DaysInBody) {
    struct Case {
        json days;  // discarded: left out
        std::optional<std::string> since;
        bool refused;
    };
    // Only the integers 30 and 90 set a limit; null, "all" and a missing key mean no limit. The
    // type counts as well as the value: 30.0 and the text "30" are refused in a body, although a
    // query, which has only text, accepts "30".
    const Case cases[] = {
        {30, scope_days_ago(30), false},
        {90, scope_days_ago(90), false},
        {nullptr, std::nullopt, false},
        {json::value_t::discarded, std::nullopt, false},
        {"all", std::nullopt, false},
        {60, std::nullopt, true},
        {-30, std::nullopt, true},
        {30.0, std::nullopt, true},
        {"30", std::nullopt, true},
        {true, std::nullopt, true},
        {json::array({30}), std::nullopt, true},
        {json::object(), std::nullopt, true},
    };
    // Pins the helper itself to a written date, 30 days before 19 December, so that the cases do
    // not compare the parser with an unchecked calculation.
    EXPECT_EQ(*scope_days_ago(30), "2026-11-19T05:00:00.000Z");
    // 90 x 86,400 = 7,776,000 seconds.
    EXPECT_EQ(kScopeNow - *parse_rfc3339(*scope_days_ago(90)), std::chrono::seconds(7'776'000));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.days.dump());
        json body = {{"steps", {"relabel"}}};
        // A discarded value stands for an absent key, which has to be told apart from the explicit
        // null in the row above it.
        if (!c.days.is_discarded()) body["days"] = c.days;
        const ScopeRead read = read_body(body);
        if (c.refused) {
            EXPECT_EQ(read.refusal, kBadDays);
        } else {
            ASSERT_TRUE(read.scope) << read.refusal;
            EXPECT_EQ(read.scope->since, c.since);
        }
    }
}

TEST(TidyReaders, DaysInQuery) {
    struct Case {
        std::optional<std::string> days;  // none: no key
        std::optional<std::string> since;
        bool refused;
    };
    // The text is trimmed and read as a whole number, so "+30" and "030" both mean 30, while "3.0"
    // and a lone "+" are no numbers. The value of twenty nines does not fit in 64 bits and is
    // refused instead of wrapping round. Empty text counts as no limit, and "all" must be in lower
    // case.
    const Case cases[] = {
        {"30", scope_days_ago(30), false},
        {"+30", scope_days_ago(30), false},
        {"030", scope_days_ago(30), false},
        {" 90 ", scope_days_ago(90), false},
        {"all", std::nullopt, false},
        {"", std::nullopt, false},
        {std::nullopt, std::nullopt, false},
        {"3.0", std::nullopt, true},
        {"+", std::nullopt, true},
        {"-30", std::nullopt, true},
        {"60", std::nullopt, true},
        {"thirty", std::nullopt, true},
        {"99999999999999999999", std::nullopt, true},
        {"ALL", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.days.value_or("<none>"));
        Query query = {{"steps", "relabel"}};
        if (c.days) query["days"] = *c.days;
        const ScopeRead read = read_query(query);
        if (c.refused) {
            EXPECT_EQ(read.refusal, kBadDays);
        } else {
            ASSERT_TRUE(read.scope) << read.refusal;
            EXPECT_EQ(read.scope->since, c.since);
        }
    }
}

TEST(TidyReaders, UntaggedOnlyAndTheOrderOfRefusals) {
    const json base = {{"steps", {"relabel"}}};
    struct Untagged {
        json body;
        std::optional<std::string> query;
        bool on;
    };
    const Untagged untagged[] = {
        {true, "true", true},      {"true", "1", false},  {1, std::nullopt, false},
        {false, "false", false},   {nullptr, "TRUE", false}, {json::array({true}), "yes", false},
    };
    // Only the JSON value true switches the option on. Other values, such as 1 or the text "true",
    // are read as off and do not refuse the request, unlike a wrong "days".
    for (const Untagged& c : untagged) {
        SCOPED_TRACE(c.body.dump());
        json body = base;
        body["untaggedOnly"] = c.body;
        const ScopeRead from_body = read_body(body);
        ASSERT_TRUE(from_body.scope);
        EXPECT_EQ(from_body.scope->untagged_only, c.on);
    }
    // A query has no booleans, so "true" and "1" both switch the option on after trimming; "TRUE"
    // does not.
    EXPECT_TRUE(read_query({{"steps", "relabel"}, {"untaggedOnly", "true"}}).scope->untagged_only);
    EXPECT_TRUE(read_query({{"steps", "relabel"}, {"untaggedOnly", " 1 "}}).scope->untagged_only);
    EXPECT_FALSE(read_query({{"steps", "relabel"}, {"untaggedOnly", "TRUE"}}).scope->untagged_only);
    EXPECT_FALSE(read_query({{"steps", "relabel"}}).scope->untagged_only);

    // Steps before mailboxes, mailboxes before days.
    EXPECT_EQ(read_body({{"steps", {"x"}}, {"mailboxIds", {"bad"}}, {"days", 7}}).refusal, kNoStep);
    // The steps are good here, so the mailbox refusal shows ahead of the equally wrong days.
    EXPECT_EQ(read_body({{"steps", {"group"}}, {"mailboxIds", {"bad"}}, {"days", 7}}).refusal,
              kBadMailbox);
    EXPECT_EQ(read_body({{"steps", {"group"}}, {"mailboxIds", {kIdA}}, {"days", 7}}).refusal, kBadDays);
    EXPECT_EQ(read_query({{"mailboxIds", "bad"}, {"days", "7"}}).refusal, kNoStep);
    EXPECT_EQ(read_query({{"steps", "group"}, {"mailboxIds", "bad"}, {"days", "7"}}).refusal,
              kBadMailbox);
}

TEST(TidyScopeForm, StoredFormAndItsDamagedReadings) {
    const TidyScope scope{{kUpper, kIdA}, "2026-11-19T05:00:00.000Z", true};
    // The text is compared exactly: the JSON library writes object keys in alphabetical order,
    // while the ids keep the order and case they had in the scope.
    const json stored = tidy_scope_to_json(scope);
    EXPECT_EQ(stored.dump(), R"({"mailboxIds":[")" + kUpper + R"(",")" + kIdA +
                                 R"("],"since":"2026-11-19T05:00:00.000Z","untaggedOnly":true})");
    const TidyScope back = tidy_scope_from_json(stored);
    EXPECT_EQ(back.mailbox_ids, scope.mailbox_ids);
    EXPECT_EQ(back.since, scope.since);
    EXPECT_TRUE(back.untagged_only);
    // An empty scope still writes all three keys, with null for the missing limit.
    EXPECT_EQ(tidy_scope_to_json({}).dump(), R"({"mailboxIds":[],"since":null,"untaggedOnly":false})");

    // A stored scope that cannot be read falls back field by field to the defaults and does not
    // throw. An empty "since" counts as no limit, and 1 or "true" does not count as true, as in a
    // request body.
    const json damaged[] = {
        {{"since", ""}, {"untaggedOnly", 1}},
        {{"since", 5}, {"mailboxIds", "x"}, {"untaggedOnly", "true"}},
        json::array(),
        "text",
    };
    for (const json& value : damaged) {
        const TidyScope read = tidy_scope_from_json(value);
        EXPECT_TRUE(read.mailbox_ids.empty()) << value.dump();
        EXPECT_FALSE(read.since) << value.dump();
        EXPECT_FALSE(read.untagged_only) << value.dump();
    }
    // Elements that are not strings are dropped and the rest keep their order.
    EXPECT_EQ(tidy_scope_from_json({{"mailboxIds", {1, "a", nullptr, "b"}}}).mailbox_ids,
              (std::vector<std::string>{"a", "b"}));
}

TEST(TidyFilters, EachFilterWithAndWithoutItsOptions) {
    RequestContext context;
    context.organization_id = "org";
    context.team_id = "team";
    const std::string since = "2026-11-19T05:00:00.000Z";
    const TidyScope plain;
    // Sets each option, so the cases show both what an option adds and which filters pass it over.
    const TidyScope full{{kIdA, kIdB}, since, true};
    const std::vector<std::string> local = {kIdB};  // the active list, already narrowed

    // Leads every expected list: whatever the scope says, a filter stays within the organisation
    // and team and leaves out deleted mail.
    const Pairs space = {{"organization_id.eq", "org"}, {"team_id.eq", "team"}, {"deleted_at.is", "null"}};
    const Pairs range = {{"received_at.gte", since}, {"mailbox_id.in", kIdA + "," + kIdB}};
    const Pairs untagged = {{"ai_labels.eq", "[]"}};
    const Pairs relabel = {{"processing_status.eq", "completed"}, {"labels_edited_at.is", "null"}};
    const Pairs analysis = {{"ai_processed_at.is", "null"},
                            {"processing_status.in", "failed,ignored,pending"}};
    // For analysis the untagged option adds two conditions, as the step's own filter says nothing
    // about edited labels; relabel already has that one and adds only the empty label list.
    const Pairs analysis_untagged = {{"ai_labels.eq", "[]"}, {"labels_edited_at.is", "null"}};
    const Pairs group = {{"handling_state.eq", "open"}, {"state_actor_type.neq", "user"}};
    const Pairs manual = {{"processing_status.eq", "completed"}, {"labels_edited_at.is", "not.null"}};
    const Pairs waiting = {{"processing_status.eq", "pending"}, {"labels_edited_at.is", "null"}};
    // The local list replaces the scope's own mailbox condition, so "mailbox_id.in" moves last.
    const Pairs local_in = {{"mailbox_id.in", kIdB}};
    const Pairs since_only = {{"received_at.gte", since}};
    // Joins the parts in the order given, which matters because the lists are compared pair by
    // pair.
    const auto join = [](std::initializer_list<Pairs> parts) {
        Pairs all;
        for (const Pairs& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };

    struct Case {
        const char* name;
        // Wraps builders with different arguments in one shape, so each row can be run with both
        // scopes.
        std::function<GatewayQuery(const TidyScope&)> build;
        Pairs plain, full;
    };
    // The group filter ignores the untagged option, so its full list has no label condition. The
    // three filters with a local list take only the time limit from the scope's range: their
    // mailbox condition holds kIdB alone, not kIdA and kIdB, and stands last.
    const Case cases[] = {
        {"untagged scope", [&](const TidyScope& s) { return tidy_untagged_scope_filter(context, s); },
         space, join({space, range, untagged})},
        {"relabel", [&](const TidyScope& s) { return build_tidy_relabel_filter(context, s); },
         join({space, relabel}), join({space, range, relabel, untagged})},
        {"analysis", [&](const TidyScope& s) { return build_tidy_analysis_filter(context, s); },
         join({space, analysis}), join({space, range, analysis, analysis_untagged})},
        {"group", [&](const TidyScope& s) { return build_tidy_group_filter(context, s); },
         join({space, group}), join({space, range, group})},
        {"manual",
         [&](const TidyScope& s) { return tidy_manual_filter(tidy_untagged_scope_filter(context, s)); },
         join({space, manual}), join({space, range, untagged, manual})},
        {"waiting", [&](const TidyScope& s) { return tidy_waiting_filter(context, s); },
         join({space, waiting}), join({space, range, waiting, untagged})},
        {"local group", [&](const TidyScope& s) { return tidy_local_group_filter(context, s, local); },
         join({space, group, local_in}), join({space, since_only, group, local_in})},
        {"relabel and group",
         [&](const TidyScope& s) { return tidy_relabel_group_filter(context, s, local); },
         join({space, relabel, group, local_in}),
         join({space, since_only, relabel, untagged, group, local_in})},
        {"analysis and group",
         [&](const TidyScope& s) { return tidy_analysis_group_filter(context, s, local); },
         join({space, analysis, group, local_in}),
         join({space, since_only, analysis, analysis_untagged, group, local_in})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.build(plain).params, c.plain);
        EXPECT_EQ(c.build(full).params, c.full);
    }
}

// By default gives an entry that can be used; a test spoils one thing at a time through the
// status, the password or the settings.
MailAccountRow registry_row(std::string id, std::string status, std::optional<std::string> password,
                            bool readable = true) {
    json settings = json{{"host", "imap.corvane.test"},     {"port", 993},     {"secure", true},
                         {"smtpHost", "smtp.corvane.test"}, {"smtpPort", 465}, {"smtpSecurity", "tls"}};
    // A plain text where an object belongs makes the settings unreadable.
    if (!readable) settings = "not settings";
    return MailAccountRow{id, id + "@corvane.test", std::move(status), std::move(password),
                          std::move(settings)};
}

TEST(TidyMailboxes, SelectionsLeaveOutPausedAndUnusableEntriesAndSortById) {
    AppState state;
    // Of the six entries, m1 is paused, m3 has no password and m0 has unreadable settings. m2
    // counts as active although its status is empty. The order is deliberately unsorted, so that
    // sorting and registry order give different results.
    state.mail_accounts->set_mail_accounts(
        "key", {registry_row("m4", "active", "pw"), registry_row("m1", "paused", "pw"),
                registry_row("m3", "active", std::nullopt), registry_row("m0", "active", "pw", false),
                registry_row("m2", "", "pw"), registry_row("M5", "active", "pw")});
    const auto ids_of = [](const std::vector<MailAccount>& accounts) {
        std::vector<std::string> ids;
        for (const MailAccount& a : accounts) ids.push_back(a.id);
        return ids;
    };
    using Ids = std::vector<std::string>;
    // The sort compares bytes, and capitals come before small letters, so M5 stands ahead of m2.
    EXPECT_EQ(ids_of(select_tidy_mail_accounts(state, {})), (Ids{"M5", "m2", "m4"}));
    // The scope's own order does not matter, and m9, which the registry does not hold, is passed
    // over without an error.
    EXPECT_EQ(ids_of(select_tidy_mail_accounts(state, {{"m4", "m1", "m3", "m9", "m2"}, {}, false})),
              (Ids{"m2", "m4"}));
    // Ids match by case, so m5 does not find M5. A scope whose ids all miss selects nothing; it
    // does not fall back to every mailbox as an empty list would.
    EXPECT_TRUE(select_tidy_mail_accounts(state, {{"m5"}, {}, false}).empty());
    // The active list keeps the registry's order; the counts narrow it by the scope.
    EXPECT_EQ(collect_active_mailbox_configs(state.mail_accounts->snapshot_mail_account_index()),
              (Ids{"m4", "m2", "M5"}));
    state.mail_accounts->clear_mail_accounts();
    EXPECT_TRUE(select_tidy_mail_accounts(state, {}).empty());
}

}  // namespace
}  // namespace corvane
