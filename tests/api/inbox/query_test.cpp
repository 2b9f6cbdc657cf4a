/*
 * Checks the path from raw inbox parameters to filter variants. query_parse hands a string map to
 * the parser, and the resulting InboxQuery goes with a fixed scope, a label catalogue and two
 * flags into build_filter_variants, which returns a list of ordered key/value sets. Several tests
 * run tables of cases through that path and then read single conditions back with value_of or
 * count the variants. The last test calls the set helpers directly, with no query. The tests share
 * only constants, so they can run in any order.
 */
#include "api/inbox/query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

// The first value is the profile id, which turns up again in the owner and label-viewer
// conditions. The organisation and team ids need not be UUIDs here, because the expected
// conditions carry them unchanged.
const InboxScope kScope{"11111111-1111-4111-8111-111111111111", "org-1", "team-1"};
constexpr const char* kUuidA = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
// Upper case on purpose: an id that was lowercased on the way would no longer equal this constant.
constexpr const char* kUuidB = "BBBBBBBB-BBBB-4BBB-8BBB-BBBBBBBBBBBB";

InboxQuery query_parse(std::map<std::string, std::string> params) {
    return parse_inbox_query(params);
}

// Returns the first match, so a repeated key would show only its earlier value. The "<absent>"
// result lets a table row state that a condition must be missing, in the same column as the
// ordinary values.
std::string value_of(const FilterVariant& set, const std::string& key) {
    for (const auto& spec : set)
        if (spec.key == key) return spec.value;
    return "<absent>";
}

// With members set, the label is visible only to "someone", who is not the profile in kScope. One
// such label in a catalogue is enough to make the resolver split its variants by visibility.
EmailLabel query_label(std::string key, std::optional<std::string> parent = std::nullopt,
                       bool members = false) {
    EmailLabel l;
    l.key = std::move(key);
    // Copies from l.key, because the key parameter has already been moved from.
    l.name = l.key;
    l.parent_key = std::move(parent);
    if (members) {
        l.visibility = "members";
        l.visible_profile_ids = {"someone"};
    }
    return l;
}

// Bad input never raises an error here. A number that can't be read gives the default (limit 50,
// offset 0), while a readable limit is clamped to 10..500: "x" gives 50 but "0" gives 10. An
// offset too large for 64 bits counts as unreadable and gives 0, whereas the largest 64-bit value
// passes through.
TEST(InboxQueryGrammar, MalformedValuesFallBack) {
    struct Case {
        std::map<std::string, std::string> params;
        std::string tab;
        std::optional<std::string> owner;
        std::uint64_t offset, limit;
    };
    const std::vector<Case> cases = {
        {{}, "todo", std::nullopt, 0, 50},
        {{{"tab", "mine"}, {"owner", "abc"}}, "todo", "abc", 0, 50},
        {{{"tab", "mine"}}, "todo", "me", 0, 50},
        {{{"tab", "ALL"}}, "todo", std::nullopt, 0, 50},
        {{{"tab", " done "}}, "done", std::nullopt, 0, 50},
        {{{"limit", "0"}}, "todo", std::nullopt, 0, 10},
        {{{"limit", "5"}}, "todo", std::nullopt, 0, 10},
        {{{"limit", "x"}}, "todo", std::nullopt, 0, 50},
        {{{"limit", "  "}}, "todo", std::nullopt, 0, 50},
        {{{"limit", "9999"}}, "todo", std::nullopt, 0, 500},
        {{{"limit", "+20"}, {"offset", "+7"}}, "todo", std::nullopt, 7, 20},
        {{{"offset", "-1"}}, "todo", std::nullopt, 0, 50},
        {{{"offset", "99999999999999999999999"}}, "todo", std::nullopt, 0, 50},
        {{{"offset", "18446744073709551615"}}, "todo", std::nullopt, 18446744073709551615ull, 50},
    };
    for (const auto& c : cases) {
        InboxQuery q = query_parse(c.params);
        EXPECT_EQ(q.tab, c.tab);
        EXPECT_EQ(q.owner, c.owner);
        EXPECT_EQ(q.offset, c.offset);
        EXPECT_EQ(q.limit, c.limit);
    }
}

TEST(InboxQueryGrammar, SearchIdsFlagsReasonAndDates) {
    // The LIKE wildcards are removed rather than escaped, and the rest is lowercased.
    EXPECT_EQ(query_parse({{"q", "100%_Done"}}).q, "100done");
    EXPECT_EQ(query_parse({{"q", std::string(100, 'x')}}).q, std::string(80, 'x'));
    EXPECT_EQ(query_parse({{"q", std::string(90, 'e') + "\xC3\x89"}}).q.size(), 80u);  // characters
    EXPECT_EQ(query_parse({{"q", "%_%"}}).q, "");
    // Trimming has to follow the removal of wildcards and backslashes. Trimmed first, this text
    // has no outer spaces to lose, and " a " would be left over.
    EXPECT_EQ(query_parse({{"q", "% a \\"}}).q, "a");

    std::string many;
    // The same id 600 times: the 500 that remain show the cap and also that duplicates are kept.
    for (int i = 0; i < 600; ++i) many += std::string(kUuidA) + ",";
    EXPECT_EQ(query_parse({{"ids", many}}).ids.size(), 500u);
    EXPECT_TRUE(query_parse({{"ids", "x,y"}}).ids.empty());

    EXPECT_TRUE(query_parse({{"important", "1"}}).important);
    EXPECT_FALSE(query_parse({{"important", "true"}}).important);
    EXPECT_TRUE(query_parse({{"filter", "failed"}}).failed_only);
    EXPECT_TRUE(query_parse({{"archived", "1"}}).archived);
    EXPECT_TRUE(query_parse({{"sort", "deadline"}}).sort_by_deadline);
    EXPECT_EQ(query_parse({{"reason", "needs_human"}}).reason, find_inbox_reason("needs_human"));
    // An unknown reason leaves a null pointer, so code that reads the reason must test for it.
    EXPECT_EQ(query_parse({{"reason", "other"}}).reason, nullptr);
    EXPECT_EQ(query_parse({{"from", "2026-04-01"}}).from, (CalendarDate{2026, 4, 1}));
    EXPECT_FALSE(query_parse({{"from", "2026-4-1x"}}).from);
    // The date must exist in the calendar, not just have the right shape; 30 February leaves the
    // field unset.
    EXPECT_FALSE(query_parse({{"to", "2026-02-30"}}).to);
    // This default zone decides the date bounds tested further down. 2026-04-01 starts at
    // 2026-03-31T16:00Z in Shanghai (UTC+8), and a "to" of the same day ends before
    // 2026-04-01T16:00Z, so the last day is included in full.
    EXPECT_EQ(query_parse({}).time_zone, "Asia/Shanghai");
}

TEST(InboxQueryGrammar, UuidListsKeepValidPiecesAsWritten) {
    // Splits into three pieces: an invalid word, a valid id with spaces round it, and an empty
    // piece after the last comma. Only the id survives, trimmed.
    const std::string text = std::string("nope, ") + kUuidA + " ,";
    EXPECT_EQ(parse_uuid_list(text, ',', 500), std::vector<std::string>{kUuidA});
    EXPECT_EQ(parse_uuid_list(kUuidB, ',', 500), std::vector<std::string>{kUuidB});
    EXPECT_EQ(parse_uuid_list(std::string(kUuidA) + "," + kUuidA, ',', 1).size(), 1u);
}

TEST(InboxResolver, DefaultQueryAndMembersOnlyCatalogue) {
    InboxQuery q = query_parse({});
    auto plain = build_filter_variants(q, kScope, {}, true, true);
    ASSERT_EQ(plain.size(), 1u);
    // Compares the whole variant, so the order of the conditions is fixed as well as their
    // content. With an empty catalogue there is no condition on label viewers.
    EXPECT_EQ(plain[0], (FilterVariant{{"organization_id.eq", "org-1"},
                                       {"team_id.eq", "team-1"},
                                       {"is_merged_email.eq", "false"},
                                       {"mail_workflow_is_merged.eq", "false"},
                                       {"conversation_hidden.eq", "false"},
                                       {"effective_display_state.in",
                                        "todo,unassigned,in_progress,overdue"}}));
    // A single members-only label doubles the variants: one for mail with no viewer list, one for
    // mail whose list holds this profile. The commas in the pattern make the id match as a whole
    // entry, not as part of a longer one.
    auto split =
        build_filter_variants(q, kScope, {query_label("a", std::nullopt, true)}, true, true);
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(split[0].back(), (FilterSpec{"label_viewers_text.is", "null"}));
    EXPECT_EQ(split[1].back(),
              (FilterSpec{"label_viewers_text.like", "%,11111111-1111-4111-8111-111111111111,%"}));
}

// An empty catalogue keeps every case at one variant. A search or an id list lifts the tab's state
// condition, but a search that is empty once its wildcards are gone ("%_") does not. A malformed
// flow, owner or mailbox id keeps its condition and compares with the nil UUID, so bad input can't
// widen the result.
TEST(InboxResolver, ConditionsOfOneVariant) {
    struct Case {
        std::map<std::string, std::string> params;
        std::string key;
        std::string value;
    };
    // Level and the important flag intersect: P1 with important leaves "high", while P2 with
    // important has nothing in common and gives "none", as does the unknown P9. Label text loses
    // "%" and ",", so "bi%ll,s" is matched as "bills" and "%," adds no condition.
    const std::vector<Case> cases = {
        {{{"tab", "done"}}, "effective_display_state.in", "done,cancelled"},
        {{{"tab", "triaging"}}, "effective_display_state.eq", "triaging"},
        {{{"tab", "no_action"}}, "effective_display_state.eq", "no_action"},
        {{{"tab", "all"}}, "effective_display_state.in", "<absent>"},
        {{{"q", "Hello"}}, "thread_search_text.like", "%hello%"},
        {{{"q", "Hello"}}, "effective_display_state.in", "<absent>"},
        {{{"q", "%_"}}, "effective_display_state.in", "todo,unassigned,in_progress,overdue"},
        {{{"filter", "failed"}}, "processing_status.eq", "failed"},
        {{{"ids", kUuidA}, {"filter", "failed"}}, "email_id.in", kUuidA},
        {{{"ids", kUuidA}}, "effective_display_state.in", "<absent>"},
        {{{"archived", "1"}}, "history_archived.eq", "true"},
        {{{"flow", "none"}}, "mail_workflow_run_id.is", "null"},
        {{{"flow", kUuidA}}, "mail_workflow_id.eq", kUuidA},
        {{{"flow", "x'); drop"}}, "mail_workflow_id.eq", "00000000-0000-0000-0000-000000000000"},
        {{{"owner", "unassigned"}}, "mail_workflow_status.eq", "pending"},
        {{{"owner", "me"}}, "mail_workflow_assignee_profile_id.eq", kScope.profile_id},
        {{{"owner", "me"}}, "mail_workflow_run_type.eq", "assignment"},
        {{{"owner", "abc"}}, "mail_workflow_assignee_profile_id.eq",
         "00000000-0000-0000-0000-000000000000"},
        {{{"mailboxId", "m1"}}, "mailbox_id.eq", "00000000-0000-0000-0000-000000000000"},
        {{{"mailboxId", kUuidB}}, "mailbox_id.eq", kUuidB},
        {{{"level", "P0"}}, "importance.in", "urgent"},
        {{{"level", "P1"}, {"important", "1"}}, "importance.in", "high"},
        {{{"level", "P2"}, {"important", "1"}}, "importance.in", "none"},
        {{{"level", "P9"}}, "importance.in", "none"},
        {{{"important", "1"}}, "importance.in", "urgent,high"},
        {{{"label", "__none__"}}, "labels_text.eq", ",,"},
        {{{"label", "%,"}}, "labels_text.like", "<absent>"},
        {{{"label", "bi%ll,s"}}, "labels_text.like", "%,bills,%"},
        {{{"from", "2026-04-01"}, {"to", "2026-04-01"}}, "received_at.gte",
         "2026-03-31T16:00:00.000Z"},
        {{{"from", "2026-04-01"}, {"to", "2026-04-01"}}, "received_at.lt",
         "2026-04-01T16:00:00.000Z"},
    };
    for (const auto& c : cases) {
        auto variants = build_filter_variants(query_parse(c.params), kScope, {}, true, true);
        ASSERT_EQ(variants.size(), 1u) << c.key;
        // The message reads the first parameter when a check fails, so a case in this table needs
        // at least one parameter.
        EXPECT_EQ(value_of(variants[0], c.key), c.value) << c.key << " " << c.params.begin()->second;
    }
}

TEST(InboxResolver, EveryKeyTheEngineBuildsHoldsOnePoint) {
    // A key split at its first or its last point then gives the same query.
    const std::vector<std::map<std::string, std::string>> queries = {
        {{"tab", "triaging"}, {"reason", "needs_human"}, {"level", "P1"}},
        {{"q", "x"}, {"ids", kUuidA}, {"filter", "failed"}, {"archived", "1"}},
        {{"flow", "none"}, {"owner", "unassigned"}, {"mailboxId", kUuidA}, {"label", "__none__"}},
        {{"owner", "me"}, {"label", "p"}, {"from", "2026-01-01"}, {"to", "2026-01-02"},
         {"important", "1"}},
    };
    // A parent, its sublabel and a members-only label together bring in the keys from label
    // expansion and from both visibility variants.
    const std::vector<EmailLabel> catalogue = {query_label("p"), query_label("c", "p"),
                                               query_label("m", {}, true)};
    for (const auto& params : queries) {
        for (const auto& variant :
             build_filter_variants(query_parse(params), kScope, catalogue, true, true))
            for (const auto& spec : variant)
                EXPECT_EQ(std::count(spec.key.begin(), spec.key.end(), '.'), 1) << spec.key;
    }
}

// The count is label keys times visibility variants times reason groups. For label "p" with the
// full catalogue that is 3 (p, c1, c2) x 2 x 4 = 24.
TEST(InboxResolver, VariantsMultiplyLabelsVisibilityAndReasonGroups) {
    const std::vector<EmailLabel> catalogue = {query_label("p"), query_label("c1", "p"),
                                               query_label("c2", "p"), query_label("m", {}, true)};
    struct Case {
        std::map<std::string, std::string> params;
        std::vector<EmailLabel> catalogue;
        bool expand, reason;
        std::size_t count;
    };
    // Reason groups multiply only on the triaging tab, with no search and with the last flag on;
    // otherwise that factor is 1. With the expand flag off, "p" stands for itself alone, which
    // leaves 1 x 2.
    const std::vector<Case> cases = {
        {{{"label", "p"}},
         {query_label("p"), query_label("c1", "p"), query_label("c2", "p")},
         true,
         true,
         3},
        {{{"label", "c1"}}, catalogue, true, true, 2},
        {{{"label", "p"}}, catalogue, false, true, 2},
        {{{"label", "__none__"}}, catalogue, true, true, 2},
        {{{"tab", "triaging"}, {"reason", "needs_human"}}, {}, true, true, 4},
        {{{"tab", "triaging"}, {"reason", "needs_human"}}, catalogue, true, true, 8},
        {{{"tab", "triaging"}, {"reason", "needs_human"}}, catalogue, true, false, 2},
        {{{"tab", "todo"}, {"reason", "needs_human"}}, {}, true, true, 1},
        {{{"tab", "triaging"}, {"reason", "needs_human"}, {"q", "x"}}, {}, true, true, 1},
        {{{"tab", "triaging"}, {"reason", "needs_human"}, {"label", "p"}},
         catalogue,
         true,
         true,
         24},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            build_filter_variants(query_parse(c.params), kScope, c.catalogue, c.expand, c.reason)
                .size(),
            c.count)
            << c.params.begin()->second;
    }
    // Order: label key, then visibility, then reason group.
    auto variants = build_filter_variants(
        query_parse({{"tab", "triaging"}, {"reason", "needs_human"}, {"label", "p"}}), kScope,
        catalogue, true, true);
    // The index is label * 8 + visibility * 4 + group. So 4 is the first label's second visibility
    // variant, 8 is the first variant of c1, and 23 = 2 * 8 + 1 * 4 + 3 is the very last one.
    EXPECT_EQ(value_of(variants[0], "labels_text.like"), "%,p,%");
    EXPECT_EQ(value_of(variants[0], "label_viewers_text.is"), "null");
    EXPECT_EQ(value_of(variants[0], "action_type.is"), "null");
    EXPECT_EQ(value_of(variants[1], "action_type.in"), "fyi,noise");
    EXPECT_EQ(value_of(variants[4], "label_viewers_text.like"),
              "%,11111111-1111-4111-8111-111111111111,%");
    EXPECT_EQ(value_of(variants[8], "labels_text.like"), "%,c1,%");
    EXPECT_EQ(value_of(variants[23], "labels_text.like"), "%,c2,%");
    EXPECT_EQ(value_of(variants[23], "processing_status.eq"), "ignored");
}

TEST(InboxResolver, AReasonNeverWidensTheLevel) {
    struct Case {
        std::map<std::string, std::string> params;
        std::size_t group;
        std::string importance;
    };
    // Where a reason group has its own importance list, the result is what that list and the
    // requested level share. "suggested" alone gives "medium,low"; P3 narrows it to "low", and
    // important shares nothing with it, hence "none". The first needs_human group has no list of
    // its own, so P1 stays "high".
    const std::vector<Case> cases = {
        {{{"level", "P2"}, {"reason", "needs_human"}}, 1, "none"},
        {{{"level", "P1"}, {"reason", "needs_human"}}, 1, "high"},
        {{{"important", "1"}, {"reason", "suggested"}}, 0, "none"},
        {{{"level", "P3"}, {"reason", "suggested"}}, 0, "low"},
        {{{"reason", "suggested"}}, 0, "medium,low"},
        {{{"level", "P1"}, {"reason", "needs_human"}}, 0, "high"},  // the level itself stays
    };
    // Takes a copy because the tab is added to the parameters; without the triaging tab the reason
    // would not split into groups.
    for (auto c : cases) {
        c.params["tab"] = "triaging";
        auto variants = build_filter_variants(query_parse(c.params), kScope, {}, true, true);
        ASSERT_LT(c.group, variants.size());
        EXPECT_EQ(value_of(variants[c.group], "importance.in"), c.importance)
            << c.params.begin()->second;
    }
}

TEST(InboxFilterSets, CrossingSplittingAndLaying) {
    const FilterVariant a{{"x.eq", "1"}}, b{{"y.eq", "2"}};
    const std::vector<FilterVariant> sets{a, b};
    const std::vector<FilterVariant> variants{{{"v.eq", "1"}}, {{"v.eq", "2"}}, {{"x.eq", "9"}}};
    // The variants run fastest, so index 3 is the second set with the first variant. When both
    // sides hold the same key, the variant's value replaces the set's: x.eq 1 crossed with x.eq 9
    // leaves one pair, not two that contradict each other.
    auto crossed = cross_spec_sets_with_variants(sets, variants);
    ASSERT_EQ(crossed.size(), 6u);
    EXPECT_EQ(crossed[0], (FilterVariant{{"x.eq", "1"}, {"v.eq", "1"}}));
    EXPECT_EQ(crossed[2], (FilterVariant{{"x.eq", "9"}}));
    EXPECT_EQ(crossed[3], (FilterVariant{{"y.eq", "2"}, {"v.eq", "1"}}));
    // Crossing with no variants gives no sets at all, rather than the original sets unchanged.
    EXPECT_TRUE(cross_spec_sets_with_variants(sets, {}).empty());

    FilterVariant held{{"label_viewers_text.like", "%,old,%"}, {"team_id.eq", "t"}};
    // The old pair is removed and the new one appended, so the key moves to the end and still
    // occurs once.
    lay_filter_pair(held, "label_viewers_text.like", "%,new,%");
    EXPECT_EQ(held, (FilterVariant{{"team_id.eq", "t"}, {"label_viewers_text.like", "%,new,%"}}));

    const std::vector<std::pair<std::string, std::string>> alternatives{
        {"label_viewers_text.is", "null"}, {"label_viewers_text.like", "%,p,%"}};
    const std::vector<FilterVariant> three{a, b, {{"z.eq", "3"}}};
    // Each set yields one copy per alternative, side by side: index 4 = 2 * 2 + 0 is the third set
    // with the first alternative.
    auto split = split_spec_sets_by_alternatives(three, alternatives);
    ASSERT_EQ(split.size(), 6u);
    EXPECT_EQ(split[0].front(), a.front());
    EXPECT_EQ(split[1], (FilterVariant{{"x.eq", "1"}, {"label_viewers_text.like", "%,p,%"}}));
    EXPECT_EQ(split[4].front(), (FilterSpec{"z.eq", "3"}));

    const std::vector<EmailLabel> catalogue = {query_label("p"), query_label("c", "p"),
                                               query_label("q")};
    // The label itself comes first, then its children. The lookup goes downwards only, so "c" does
    // not bring in its parent.
    EXPECT_EQ(label_and_sublabel_keys("p", catalogue), (std::vector<std::string>{"p", "c"}));
    EXPECT_EQ(label_and_sublabel_keys("c", catalogue), (std::vector<std::string>{"c"}));
}

}  // namespace
}  // namespace corvane
