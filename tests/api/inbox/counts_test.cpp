#include "api/inbox/counts.h"

#include "mail/sync_status.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/migrations.h"
#include "api/inbox/feed.h"
#include "api/inbox/items.h"
#include "api/team_assign/rules.h"
#include "support/gateway_world.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using nlohmann::json;

// A group is a key plus the label keys that count toward it, so the parent p also collects mails
// that carry its child c.
TEST(FacetEntries, CountsRowsAndOrder) {
    const std::vector<LabelGroup> groups = {{"p", {"p", "c"}}, {"c", {"c"}}, {"q", {"q"}}};
    // Figures in the reply count only when they are whole and not negative: 3 stays 3, while -1
    // and 2.5 become 0 instead of wrapping or rounding. The untagged figure adds no entry of its
    // own, so three groups give three entries.
    auto from_reply = facet_entries_from_counts(
        groups, 0, {{"counts", {{"p", 3}, {"c", -1}, {"q", 2.5}}}, {"untagged", 1}});
    ASSERT_EQ(from_reply.size(), 3u);
    EXPECT_EQ(from_reply[0].count, 3u);
    EXPECT_EQ(from_reply[1].count, 0u);
    EXPECT_EQ(from_reply[2].count, 0u);
    EXPECT_EQ(from_reply[2].position, 2u);
    // A reply without any counts still gives the group an entry, at 0.
    EXPECT_EQ(facet_entries_from_counts(groups, 0, json::object())[0].count, 0u);

    // Labels are trimmed, blanks are skipped and a repeat within one row is ignored. The first row
    // is therefore c once and adds 1 to both c and p, the second adds 1 to each again, and the
    // third adds nothing: p 2, c 2, q 0.
    const std::vector<json> rows = {{{"ai_labels", {"c", " c ", ""}}},
                                    {{"ai_labels", {"p", "c"}}},
                                    {{"ai_labels", {"", " "}}}};
    auto from_rows = facet_entries_from_rows(groups, 0, rows);
    EXPECT_EQ(from_rows[0].count, 2u);  // the parent and child row counts once
    EXPECT_EQ(from_rows[1].count, 2u);
    EXPECT_EQ(from_rows[2].count, 0u);

    // Higher counts come first and equal counts fall back to position. The two 7s give b (1)
    // before c (2); the two 5s give a before __none__, whose position places it behind real labels
    // of the same count.
    std::vector<FacetEntry> entries = {
        {"a", 5, 0}, {"b", 7, 1}, {"__none__", 5, kUntaggedPosition}, {"c", 7, 2}};
    label_facet_order(entries);
    std::vector<std::string> keys;
    for (const auto& e : entries) keys.push_back(e.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"b", "c", "a", "__none__"}));
    // The same tie with __none__ first in the input, so its last place has to come from the
    // position and not from the input order.
    std::vector<FacetEntry> ties = {{"__none__", 7, kUntaggedPosition}, {"x", 7, 0}, {"y", 7, 1}};
    label_facet_order(ties);
    EXPECT_EQ(ties.back().key, "__none__");
    EXPECT_EQ(facet_entry_json("k", 4), json({{"label", "k"}, {"count", 4}}));
}

TEST(FacetSets, TrimmingAndVariantObjects) {
    // Filter names are matched whole. The three merge filters with .eq go, while the .neq form and
    // the name that merely ends in conversation_hidden.eq stay, in their old order.
    const FilterVariant set = {{"is_merged_email.eq", "false"},
                               {"is_merged_email.neq", "true"},
                               {"x_conversation_hidden.eq", "1"},
                               {"conversation_hidden.eq", "false"},
                               {"mail_workflow_is_merged.eq", "false"},
                               {"labels_text.like", "%,a,%"}};
    EXPECT_EQ(spec_set_without_merge_filters(set),
              (FilterVariant{{"is_merged_email.neq", "true"},
                             {"x_conversation_hidden.eq", "1"},
                             {"labels_text.like", "%,a,%"}}));
    EXPECT_EQ(spec_set_without_label_text_filter(set).size(), 5u);
    // A variant may hold one name twice, but a JSON object can't, so the later value wins.
    EXPECT_EQ(spec_set_json({{"label_viewers_text.like", "%,a,%"}, {"label_viewers_text.like", "%,b,%"}}),
              json({{"label_viewers_text.like", "%,b,%"}}));
}

// A mailbox is stale when its last sync is more than 7200 seconds old. An error status counts as a
// problem only when this run also recorded a failure for that mailbox.
TEST(MailboxHealth, StaleAfterTwoHoursAndErrors) {
    test_support::TempDir dir;
    auto path = run_migrations(dir.path() / "quillnest.db");
    ASSERT_TRUE(path);
    auto db = open_database(*path);
    ASSERT_TRUE(db);
    const SysTime now = *parse_rfc3339("2026-03-01T12:00:00.000Z");
    auto ago = [&](int seconds) { return format_rfc3339_millis(now - std::chrono::seconds(seconds)); };
    struct Row {
        const char* id;
        const char* email;
        const char* status;
        std::optional<std::string> last_synced;
        std::string created;
        const char* team;
    };
    // Ages sit around the limit: 7199 and exactly 7200 seconds are still fine, 7201 is stale.
    // Without a sync time the creation time is used, so m5 is stale at 8000 seconds. An unreadable
    // time does not fall back that way: m6 is stale although it was created one second ago.
    const std::vector<Row> rows = {
        {"m1", "a@x", "connected", ago(7199), ago(99999), "t"},
        {"m2", "b@x", "connected", ago(7200), ago(99999), "t"},
        {"m3", "c@x", "syncing", ago(7201), ago(99999), "t"},
        {"m4", "d@x", "error", ago(60), ago(99999), "t"},
        {"m5", "e@x", "connected", std::nullopt, ago(8000), "t"},
        {"m6", "f@x", "connected", "not a time", ago(1), "t"},
        {"m7", "g@x", "paused", ago(99999), ago(99999), "t"},
        {"m8", "h@x", "pending", std::nullopt, ago(99999), "t"},
        {"m9", "i@x", "error", ago(1), ago(1), "other"},
        // An error the mirror still holds from an earlier run, not tried again in this one.
        {"m10", "j@x", "error", ago(60), ago(99999), "t"},
    };
    // The registry is reached through a function and not through the database, so its records must
    // be set apart from the rows. m10 has an error row but a false record, which keeps it off the
    // problem list.
    sync_failures_this_run().record("m4", true);
    sync_failures_this_run().record("m9", true);
    sync_failures_this_run().record("m10", false);
    for (const auto& r : rows) {
        // ?5 is used twice, so created_at and updated_at get the same time.
        auto stmt = db->prepare(
            "INSERT INTO mailbox_connections (id, email, status, last_synced_at, created_at, "
            "updated_at, team_id) VALUES (?1, ?2, ?3, ?4, ?5, ?5, ?6)");
        ASSERT_TRUE(stmt);
        ASSERT_TRUE(stmt->bind_all(r.id, r.email, r.status, r.last_synced, r.created, r.team));
        ASSERT_TRUE(stmt->run());
    }
    RequestContext context;
    context.team_id = "t";
    auto health = mailbox_health(*db, context, now);
    ASSERT_TRUE(health) << health.error().full_text();
    // Nine of the ten rows belong to team t. The paused m7 and the pending m8 are not counted,
    // which leaves seven.
    EXPECT_EQ((*health)["mailboxCount"], 7);
    EXPECT_EQ((*health)["ok"], false);
    EXPECT_EQ((*health)["checkedAt"], "2026-03-01T12:00:00.000Z");
    std::vector<std::pair<std::string, std::string>> problems;
    for (const auto& p : (*health)["problems"]) problems.emplace_back(p["mailboxId"], p["reason"]);
    EXPECT_EQ(problems, (std::vector<std::pair<std::string, std::string>>{
                            {"m3", "超过 2 小时没有同步成功"},
                            {"m4", "同步出错"},
                            {"m5", "超过 2 小时没有同步成功"},
                            {"m6", "超过 2 小时没有同步成功"}}));
    // Index 2 is m5: the reply keeps its missing sync time as null and does not show the creation
    // time that was used to judge it.
    EXPECT_TRUE((*health)["problems"][2]["lastSyncedAt"].is_null());
    // The English page reads the reasons in English.
    auto english = mailbox_health(*db, context, now, "en");
    ASSERT_TRUE(english);
    EXPECT_EQ((*english)["problems"][0]["reason"], "no successful sync for over 2 hours");
    EXPECT_EQ((*english)["problems"][1]["reason"], "sync failed");
    // Once this run's pass of m4 succeeds, the error it still shows is no longer named.
    sync_failures_this_run().record("m4", false);
    auto passed = mailbox_health(*db, context, now);
    ASSERT_TRUE(passed);
    EXPECT_EQ((*passed)["problems"].size(), 3u);
    for (const auto& p : (*passed)["problems"]) EXPECT_NE(p["mailboxId"], "m4");
    // A team without mailboxes is reported as healthy with a count of 0, not as an error.
    context.team_id = "none";
    auto empty = mailbox_health(*db, context, now);
    ASSERT_TRUE(empty);
    EXPECT_EQ((*empty)["ok"], true);
    EXPECT_EQ((*empty)["mailboxCount"], 0);
}

// Mails of the seeded team in the stand-in's feed views, with labels p (children c1, c2), a label
// only another member may see, and one conversation of three mails shown as one entry.
class InboxCounts : public test_support::GatewayWorld {
protected:
    void SetUp() override {
        GatewayWorld::SetUp();
        context = request_context();
        const std::string parent = new_uuid_v4();
        json p = label("p", 0);
        p["id"] = parent;
        json c1 = label("c1", 1), c2 = label("c2", 2), hidden = label("hush", 3);
        c1["parent_id"] = parent;
        c2["parent_id"] = parent;
        hidden["visibility"] = "members";
        // A fresh id that belongs to nobody else in the test, so the caller is not among the
        // viewers of this label.
        hidden["visible_profile_ids"] = {new_uuid_v4()};
        standin->control("POST", "rows/email_labels", {p, c1, c2, hidden});
        auto fetched = fetch_team_labels(context);
        ASSERT_TRUE(fetched);
        catalogue = *fetched;
    }

    // Stores one mail as two rows, the message and its feed row, joined by the returned id. The
    // counter gives the default arrival minute and the provider id: the third mail is p2, received
    // at 10:02. As it fills the minutes field, defaults are valid times for the first sixty mails.
    std::string mail(json labels, json feed = json::object(), std::string received = "") {
        const std::string id = new_uuid_v4();
        if (received.empty()) received = fmt::format("2026-03-01T10:{:02}:00.000Z", seeded);
        standin->control("POST", "rows/email_messages",
                         json::array({{{"id", id},
                                       {"organization_id", organization_id},
                                       {"team_id", team_id},
                                       {"mailbox_id", "mb"},
                                       {"provider_message_id", fmt::format("p{}", seeded++)},
                                       {"received_at", received},
                                       {"processing_status", "completed"},
                                       {"ai_labels", labels}}}));
        // Set last, so the feed row always points to the message just stored, whatever the caller
        // passed.
        feed["email_id"] = id;
        standin->control("POST", "rows/inbox_feed_rows", json::array({feed}));
        return id;
    }

    InboxQuery query_of(std::map<std::string, std::string> params) { return parse_inbox_query(params); }
    std::vector<FilterVariant> variants_of(const InboxQuery& q) {
        return build_filter_variants(q, inbox_scope(context), catalogue, true, true);
    }

    RequestContext context;
    std::vector<EmailLabel> catalogue;
    int seeded = 0;
};

// Row mode leaves out the hidden and the merged mail of the conversation, while mail mode counts
// them. Of six mails, four are rows. Under p the rows are the first three mails, and the two
// folded ones bring the mail total to five.
TEST_F(InboxCounts, RowsAndMailsTotalsAndTheLabelGroupPath) {
    mail({"p"});
    mail({"c1", "p"});  // two keys of the group: one mail
    mail({"c2"}, {{"conversation_id", "conv"}});
    mail({"c2"}, {{"conversation_id", "conv"}, {"conversation_hidden", true}});
    mail({"c2"}, {{"conversation_id", "conv"}, {"is_merged_email", true}});
    mail(json::array());
    struct Case {
        std::map<std::string, std::string> params;
        CountMode mode;
        std::uint64_t count;
    };
    for (const auto& c : std::vector<Case>{{{{"tab", "all"}}, CountMode::rows, 4},
                                           {{{"tab", "all"}}, CountMode::mails, 6},
                                           {{{"tab", "all"}, {"label", "p"}}, CountMode::rows, 3},
                                           {{{"tab", "all"}, {"label", "p"}}, CountMode::mails, 5},
                                           {{{"tab", "all"}, {"label", "c1"}}, CountMode::rows, 1},
                                           {{{"tab", "all"}, {"label", "__none__"}}, CountMode::rows, 1}}) {
        // Cleared for each case, so the single call expected below belongs to this case alone.
        standin->control("DELETE", "requests");
        const InboxQuery q = query_of(c.params);
        auto count = count_inbox_rows(context, q, catalogue, variants_of(q), c.mode);
        ASSERT_TRUE(count) << count.error().message;
        EXPECT_EQ(*count, c.count) << c.params.size() << int(c.mode);
        // A label with children is counted through the label group call, which counts a mail once
        // even if it matches several keys. Adding up p, c1 and c2 separately would count the
        // second mail twice.
        if (q.label == "p") {
            auto calls = standin->requests("*rpc/count_inbox_label_facet_counts");
            ASSERT_EQ(calls.size(), 1u);
            const json& body = calls[0]["body"];
            EXPECT_EQ(body["p_label_groups"],
                      json::parse(R"([{"label":"p","matchKeys":["p","c1","c2"]}])"));
            // The group already does the label matching, so the text filter on labels must not be
            // sent as well.
            for (const auto& variant : body["p_variants"]) EXPECT_FALSE(variant.contains("labels_text.like"));
            EXPECT_EQ(body["p_variants"].size(), 2u);  // the two visibility alternatives
        }
    }
}

// Another tab, or a search on the right tab, gets an empty list and a total of 0 as a successful
// answer.
TEST_F(InboxCounts, ReasonCountsOnlyOnThePlainTriageTab) {
    mail({"p"}, {{"effective_display_state", "triaging"}});
    auto empty = inbox_reason_counts(context, query_of({{"tab", "todo"}}), catalogue);
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, json({{"reasonCounts", json::array()}, {"suggestedTotal", 0}}));
    auto searched = inbox_reason_counts(context, query_of({{"tab", "triaging"}, {"q", "x"}}), catalogue);
    ASSERT_TRUE(searched);
    EXPECT_EQ((*searched)["reasonCounts"], json::array());
    auto counts = inbox_reason_counts(context, query_of({{"tab", "triaging"}}), catalogue);
    ASSERT_TRUE(counts) << counts.error().message;
    std::vector<std::string> keys;
    for (const auto& entry : (*counts)["reasonCounts"]) keys.push_back(entry["key"]);
    // The order of the keys is part of the answer, and reasons are listed even when no mail was
    // seeded for them.
    EXPECT_EQ(keys, (std::vector<std::string>{"suggested", "needs_human", "analyzing", "failed"}));
    EXPECT_EQ((*counts)["reasonCounts"][1]["count"], 1);  // completed without action type
}

// The parent mail repeats p with a trailing space and still counts once; with the c1 mail that
// makes p 2. The mail labelled hush appears nowhere, not even under __none__, because it does have
// a label.
TEST_F(InboxCounts, FacetsOfVisibleLabelsAndTheIdsPath) {
    const std::string only_child = mail({"c1"});
    const std::string parent = mail({"p", "p "});
    const std::string untagged = mail(json::array());
    mail({"hush"});
    auto facets = inbox_label_facets(context, query_of({{"tab", "all"}}), catalogue);
    ASSERT_TRUE(facets) << facets.error().message;
    std::vector<std::pair<std::string, std::uint64_t>> got;
    for (const auto& e : *facets) got.emplace_back(e.key, e.count);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::uint64_t>>{
                       {"p", 2}, {"c1", 1}, {"__none__", 1}, {"c2", 0}}));
    // The hidden label's key must not even be sent in the groups.
    auto sent = standin->requests("*rpc/count_inbox_label_facet_counts");
    EXPECT_EQ(sent.back()["body"]["p_label_groups"].dump().find("hush"), std::string::npos);

    // With explicit ids the counts are worked out from rows that are read from the feed, and they
    // must agree with the counted path above.
    auto by_ids = inbox_label_facets(
        context, query_of({{"ids", only_child + "," + parent + "," + untagged}}), catalogue);
    ASSERT_TRUE(by_ids);
    got.clear();
    for (const auto& e : *by_ids) got.emplace_back(e.key, e.count);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::uint64_t>>{
                       {"p", 2}, {"c1", 1}, {"__none__", 1}, {"c2", 0}}));
    auto read = standin->requests("*inbox_mail_workflow_feed");
    bool capped = false;
    // Query parameters are recorded as name and value pairs; the read must carry a limit of 500.
    for (const auto& p : read.back()["query"]) capped |= p[0] == "limit" && p[1] == "500";
    EXPECT_TRUE(capped);
}

// A mail the caller may not see gives a successful null, the same as an id that can't exist, so
// the caller learns neither its run id nor that it exists.
TEST_F(InboxCounts, FocusOnAHiddenMailIsNull) {
    const std::string seen = mail({"p"}, {{"run_id", "r1"}});
    const std::string hidden = mail({"hush"}, {{"run_id", "secret-run"}});
    auto focus = locate_focus_mail(context, seen, catalogue);
    ASSERT_TRUE(focus);
    EXPECT_EQ(*focus, json({{"emailId", seen}, {"runId", "r1"}}));
    auto none = locate_focus_mail(context, hidden, catalogue);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->is_null());
    standin->control("DELETE", "requests");
    // One character short, one too long, and the right length with letters that are not
    // hexadecimal. Each is turned down before any feed read.
    for (std::string bad : {seen.substr(1), seen + "a", std::string(36, 'g')}) {
        auto malformed = locate_focus_mail(context, bad, catalogue);
        ASSERT_TRUE(malformed);
        EXPECT_TRUE(malformed->is_null());
    }
    EXPECT_TRUE(standin->requests("*inbox_mail_workflow_feed").empty());
}

// To-dos are counted over what the caller may see: mails one, two and four make 3, of which the
// first two are assigned to the caller.
TEST_F(InboxCounts, StatsCountTheCallersToDosAndTheWeekFromMonday) {
    const json mine = {{"effective_display_state", "todo"},
                       {"mail_workflow_assignee_profile_id", profile_id},
                       {"mail_workflow_run_type", "assignment"}};
    mail({"p"}, mine);
    mail(json::array(), mine);
    mail({"hush"}, mine);  // hidden from the caller by the visibility alternatives
    mail({"p"}, {{"effective_display_state", "todo"}});
    mail({"p"}, {{"effective_display_state", "done"}, {"has_run", false},
                 {"state_changed_at", "2026-03-23T16:30:00.000Z"}});  // Tuesday 00:30 in Shanghai
    mail({"p"}, {{"effective_display_state", "done"}, {"has_run", false},
                 {"state_changed_at", "2026-03-22T15:00:00.000Z"}});  // Sunday before
    // Tuesday 2026-03-24 12:00 in Shanghai: the week began Monday 2026-03-23 00:00 (+08:00).
    auto stats = inbox_stats(context, catalogue, "Asia/Shanghai", *parse_rfc3339("2026-03-24T04:00:00Z"));
    ASSERT_TRUE(stats) << stats.error().message;
    EXPECT_EQ((*stats)["todo"], 3);
    EXPECT_EQ((*stats)["mine"], 2);
    // The week starts at 2026-03-22T16:00Z. The change at 16:30Z on the 23rd falls inside it; the
    // one at 15:00Z on the 22nd is an hour too early.
    EXPECT_EQ((*stats)["weekDone"], 1);
    EXPECT_EQ((*stats)["overdue"], 0);
    EXPECT_EQ((*stats)["unassigned"], 0);
    // Counted the stand-in's own way: the caller's assigned to-dos it may see.
    GatewayQuery own = scope_filter(context);
    own.query_filter("mail_workflow_assignee_profile_id", "eq", profile_id)
        .query_filter("label_viewers_text", "is", "null")
        .query_param("select", "email_id");
    auto total = gateway_select_with_total(*context.tables, token, kInboxLabelFeedView, own);
    ASSERT_TRUE(total);
    EXPECT_EQ(*total, 2u);
}

TEST_F(InboxCounts, ReadMarksAndBriefRules) {
    const std::string a = new_uuid_v4(), b = new_uuid_v4();
    standin->control("POST", "rows/email_read_states",
                     json::array({{{"email_message_id", a}, {"profile_id", profile_id}, {"is_read", true}},
                                  {{"email_message_id", b}, {"profile_id", new_uuid_v4()}, {"is_read", true}}}));
    standin->control("DELETE", "requests");
    // An empty id list is answered without a request.
    auto none = load_read_states(context, {});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_TRUE(standin->requests("*email_read_states").empty());
    auto marks = load_read_states(context, {a, b, a});
    ASSERT_TRUE(marks);
    // The repeated id gives one entry. Mail b was read by someone else, so it has no entry at all
    // instead of a false one; callers must treat absence as unread.
    EXPECT_EQ(*marks, (std::unordered_map<std::string, bool>{{a, true}}));

    standin->control("POST", "rows/team_work_assign_rules",
                     json::array({{{"organization_id", organization_id}, {"team_id", team_id},
                                   {"name", "Second"}, {"priority", 2}, {"label_keys", {"p"}}},
                                  {{"organization_id", organization_id}, {"team_id", team_id},
                                   {"name", "First"}, {"priority", 1}, {"enabled", false}}}));
    // Rules come back by priority, not in stored order, and a disabled rule stays in the list with
    // its flag.
    auto rules = team_assign_rules_or_empty(context);
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0]["name"], "First");
    EXPECT_EQ(rules[0]["enabled"], false);
    EXPECT_EQ(rules[1]["labelKeys"], json({"p"}));
    EXPECT_EQ(rules[1].size(), 4u);
    // A personal context has no team rules, so the answer is empty without asking the gateway.
    context.is_personal = true;
    standin->control("DELETE", "requests");
    EXPECT_TRUE(team_assign_rules_or_empty(context).empty());
    EXPECT_TRUE(standin->requests("*team_work_assign_rules").empty());
}

// Members are the hidden mails of a conversation that the caller may see. The hush mail fails on
// its label and the last mail on not being hidden, which leaves one.
TEST_F(InboxCounts, ConversationMembersOfHeadRowsWithVisibleLabels) {
    const std::string head = mail({"p"}, {{"conversation_id", "cv"}, {"conversation_latest_at", "t"}});
    const std::string member = mail({"p"}, {{"conversation_id", "cv"}, {"conversation_hidden", true}});
    mail({"hush"}, {{"conversation_id", "cv"}, {"conversation_hidden", true}});
    mail({"p"}, {{"conversation_id", "cv"}});  // visible itself, not a hidden member
    // Only a row with conversation_latest_at is a head whose members are looked up; the null in
    // the second row keeps "other" out of the result.
    std::vector<json> rows = {{{"email_id", head}, {"conversation_id", "cv"}, {"conversation_latest_at", "t"}},
                              {{"email_id", "x"}, {"conversation_id", "other"}, {"conversation_latest_at", nullptr}}};
    auto members = load_conversation_members(context, rows, catalogue);
    ASSERT_TRUE(members) << members.error().message;
    ASSERT_EQ(members->size(), 1u);
    ASSERT_EQ(members->at("cv").size(), 1u);
    EXPECT_EQ(members->at("cv")[0]["email_id"], member);
    auto entries = list_entries_json(rows, *members, InboxLocalAdditions{});
    // The head itself counts: one head and one member make 2.
    EXPECT_EQ(entries[0]["conversation"]["emailCount"], 2);
    EXPECT_EQ(entries[1]["relatedEmails"], json::array());
    standin->control("DELETE", "requests");
    // With no head among the rows there is nothing to ask for, so no feed request may go out.
    auto none = load_conversation_members(context, {rows[1]}, catalogue);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_TRUE(standin->requests("*inbox_mail_workflow_feed").empty());
}

// A local midnight must use the offset in force on that Monday, not the one in force now.
TEST(WeekStart, MondayAndSundayInADaylightSavingWeek) {
    // Berlin moves its clocks forward on Sunday 2026-03-29.
    struct Case {
        const char* now;
        const char* monday;
    };
    // The first moment is Monday noon at +02:00, so the week began that day at 22:00Z the evening
    // before. The second is Sunday 22:00 at +02:00, but its Monday, the 23rd, still had +01:00 and
    // began at 23:00Z.
    for (const auto& c : std::vector<Case>{{"2026-03-30T10:00:00Z", "2026-03-29T22:00:00.000Z"},
                                           {"2026-03-29T20:00:00Z", "2026-03-22T23:00:00.000Z"}}) {
        auto today = local_date_in_zone("Europe/Berlin", *parse_rfc3339(c.now));
        ASSERT_TRUE(today);
        // weekday_of gives 0 for Monday and 6 for Sunday, so its negative is the number of days to
        // step back to Monday.
        EXPECT_EQ(local_day_start_utc("Europe/Berlin", *today, -weekday_of(*today)), c.monday) << c.now;
    }
}

}  // namespace
}  // namespace corvane
